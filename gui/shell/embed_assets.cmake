# Writes OUTPUT, a C++ source defining `std::span<const shell::Asset> shell::SYMBOL`
# with the contents of FILES (a ;-list), each served under its file name.
set(body "")
set(entries "")
set(index 0)
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  get_filename_component(ext ${file} LAST_EXT)
  if(ext STREQUAL ".html")
    set(mime "text/html")
  elseif(ext STREQUAL ".css")
    set(mime "text/css")
  elseif(ext STREQUAL ".js" OR ext STREQUAL ".mjs")
    set(mime "text/javascript")
  elseif(ext STREQUAL ".json")
    set(mime "application/json")
  elseif(ext STREQUAL ".svg")
    set(mime "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(mime "image/png")
  else()
    set(mime "application/octet-stream")
  endif()
  file(READ ${file} hex HEX)
  file(SIZE ${file} size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "constexpr char kData${index}[] = {${bytes} 0};\n")
  string(APPEND entries "    {\"${name}\", \"${mime}\", {kData${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Generated at build time from the embedded files. Do not edit.
#include \"gui/shell/assets.h\"

namespace shell {
namespace {
${body}
constexpr Asset kTable[] = {
${entries}};
}  // namespace
extern const std::span<const Asset> ${SYMBOL};
const std::span<const Asset> ${SYMBOL}(kTable);
}  // namespace shell
")
# Only touch the output when it changes, so dependants do not rebuild needlessly.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
endif()
if(NOT previous STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
