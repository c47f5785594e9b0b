// What bvx-scan prints: tables for people, and the page's JSON and CSV exports. Every
// text in them is shown as base::CleanName gives it (as names are captured): no control
// character, valid UTF-8, reordering and hiding characters as "⟨U+XXXX⟩".
#pragma once

#include <string>
#include <vector>

#include "memory/inventory.h"
#include "service/records.h"
#include "service/scan_observer.h"

namespace scancmd {

// NAME, ADDRESS, CIDR, MAC, WIRELESS, HOSTS; one line each, ending with a line feed.
std::string InterfaceTable(const std::vector<service::InterfaceInfo>& interfaces);

// IP, MAC, HOSTNAME, VENDOR, STATUS (online, new or gone), and LABEL while device memory
// is on, sorted by address with gone devices last. A device without a vendor shows "-", or
// "(randomized)" when its MAC is locally administered.
std::string DeviceTable(const std::vector<service::DeviceInfo>& devices);

// The live devices as the page exports them: two-space indentation, "[]" when none,
// no line feed at the end.
std::string ExportJSON(const std::vector<service::DeviceInfo>& devices);

// The page's CSV export of the live devices: "IP,MAC,Hostname,Vendor", a line feed,
// then one line per device with every value in double quotes (inner quotes doubled),
// joined by line feeds with none after the last. A value that starts with =, +, -, @,
// tab or carriage return (but the lone placeholder "-") gets a ' in front, so no
// spreadsheet takes it for a formula.
std::string ExportCSV(const std::vector<service::DeviceInfo>& devices);

// Remembered devices for --devices: MAC, LABEL, LAST IP, HOSTNAME, VENDOR, FIRST SEEN,
// LAST SEEN, WATCH, sorted by last address; names made printable as in DeviceTable.
std::string RememberedTable(const std::vector<memory::Device>& devices);
// The same as JSON (page::ToJSON of each), two-space indentation, "[]" when none.
std::string RememberedJSON(const std::vector<memory::Device>& devices);

// Watched devices of one tick (device memory) that went offline ("off") or came back
// ("back"), one line each: the address, the MAC and the label (else the hostname).
std::string WatchedLines(const std::vector<service::WatchedChange>& changes);

// The devices marked new and gone in one tick of a watch, one line each.
std::string Changes(const std::vector<service::DeviceInfo>& devices);

}  // namespace scancmd
