# Runs BINARY with no display: it must exit 1 (a failure) and write exactly one line,
# "Error: ...", to standard error and nothing to standard output.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${BINARY}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 30)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "exit status ${status}, expected 1; stderr: ${err}")
endif()
if(NOT out STREQUAL "")
  message(FATAL_ERROR "unexpected standard output: ${out}")
endif()
if(NOT err MATCHES "^Error: [^\n]+\n$")
  message(FATAL_ERROR "standard error is not one \"Error: \" line: [${err}]")
endif()
