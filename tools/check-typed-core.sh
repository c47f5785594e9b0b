#!/usr/bin/env bash
# Addresses travel as nic values (nic::IPv4Address, nic::MacAddress, nic::IPv4Prefix)
# below the page binding and bvx-scan: a declaration that holds or takes an address,
# mask or subnet as text in these packages fails this check (a method that writes a
# value as text, such as String() or CIDR(), is its text form and passes). The page
# binding (gui/page) and the command line (cmd/scan) make the text; error messages may
# name addresses. Nor may a declaration hold one as a number or as bytes (a uint32_t
# addr, an in_addr, a byte vector called Mask): bytes become values where a packet or
# a system structure is read, inside a function, and the one structure that carries
# the system's bytes to that edge (nic::SystemAddress) is named below. Run by the unit
# tests (typed_core_check).
# usage: tools/check-typed-core.sh
set -euo pipefail
cd "$(dirname "$0")/.."
text_packages=(nic scanner resolver service)
number_packages=(nic scanner resolver service wake cmd/arp-sweep)
text='(std::string|std::string_view|const char ?\*)( ?&)? +'
number='((std::)?u?int(32|64)_t|unsigned( int| long)?|in_addr_t|(struct )?in_addr|std::array<std::uint8_t, [46]>|std::vector<std::uint8_t>)( ?&)? +'
names='(IP|ip|addr|Addr|address|Address|MAC|mac|Mask|mask|CIDR|cidr|Subnet|subnet)'
# Names that end in one of those, such as ownIP, senderIP, interfaceAddr, SourceAddress.
number_names='([A-Za-z]*(IP|Ip|Addr|Address|Mask)|ip|addr|address|mask|mac|MAC|Subnet|subnet)'
# The platform's answer before nic turns it into values: the lines of nic::SystemAddress.
edge=$(awk '/^struct SystemAddress \{/ { inside = 1 } inside { printf "^nic/nic\\.h:%d:\n", NR }
  inside && /^\};/ { exit }' nic/nic.h)

sources() {
  find "$@" -name '*.h' -o -name '*.cpp' |
    grep -v -e '_unittest\.cpp$' -e '_lantest\.cpp$' -e '_fuzzer\.cpp$' |
    sort
}
found=$(sources "${text_packages[@]}" | xargs grep -nE "${text}${names}([^A-Za-z0-9_(]|$)" || true)
numbers=$(sources "${number_packages[@]}" |
  xargs grep -nE "${number}${number_names}([^A-Za-z0-9_(]|$)" | grep -vE "${edge:-^$}" || true)
status=0
if [[ -n $found ]]; then
  echo "addresses as text below the edges (use the nic value types):" >&2
  echo "$found" >&2
  status=1
fi
if [[ -n $numbers ]]; then
  echo "addresses as numbers or bytes below the edges (use the nic value types):" >&2
  echo "$numbers" >&2
  status=1
fi
[[ $status == 0 ]] || exit 1
echo "typed core: ${text_packages[*]} hold no address as text;" \
  "${number_packages[*]} hold none as a number or bytes"
