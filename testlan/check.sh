# shellcheck shell=bash
# check and checks_passed: the ok/FAIL lines of the test LAN's shell checks. Sourced, not
# run; counts the failures in $failures.
#
#   source "$here/check.sh"
#   check "host 2 answers ping" answers_ping "$p.2"
#   checks_passed  # prints the count; fails when any check failed (the script's status)

failures=0

# check WHAT COMMAND [ARGS...]: runs the command and prints "ok - WHAT" or "FAIL - WHAT".
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok - $what"
  else
    echo "FAIL - $what"
    failures=$((failures + 1))
  fi
}

# Prints how many checks failed; succeeds only when none did.
checks_passed() {
  echo "$failures failure(s)"
  ((failures == 0))
}
