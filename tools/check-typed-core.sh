#!/usr/bin/env bash
# Addresses travel as nic values (nic::IPv4Address, nic::MacAddress, nic::IPv4Prefix)
# below the page binding and bvx-scan: a declaration that holds or takes an address,
# mask or subnet as text in these packages fails this check (a method that writes a
# value as text, such as String() or CIDR(), is its text form and passes). The page
# binding (gui/page) and the command line (cmd/scan) make the text; error messages may
# name addresses. Run by the unit tests (typed_core_check).
# usage: tools/check-typed-core.sh
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(nic scanner resolver service)
text='(std::string|std::string_view|const char ?\*)( ?&)? +'
names='(IP|ip|addr|Addr|address|Address|MAC|mac|Mask|mask|CIDR|cidr|Subnet|subnet)'
found=$(find "${packages[@]}" -name '*.h' -o -name '*.cpp' |
  grep -v -e '_unittest\.cpp$' -e '_lantest\.cpp$' -e '_fuzzer\.cpp$' | sort |
  xargs grep -nE "${text}${names}([^A-Za-z0-9_(]|$)" || true)
if [[ -n $found ]]; then
  echo "addresses as text below the edges (use the nic value types):" >&2
  echo "$found" >&2
  exit 1
fi
echo "typed core: ${packages[*]} hold no address as text"
