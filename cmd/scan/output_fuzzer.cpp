// Fuzz target for what bvx-scan prints: device and interface records with names and
// vendors of any bytes (see fuzz/device_records.h for the input) go through the tables,
// the watch lines and both exports.
//   - Tables and watch lines: clean text (base::IsCleanName) but the line feed ending
//     each line, one line per record.
//   - JSON export: parses back to the live devices, each text as base::CleanName shows it.
//   - CSV export: reads back (RFC 4180) field by field: a header and one row of four
//     fields per live device, each field the value as base::CleanName shows it, and no
//     field that a spreadsheet would take for a formula.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clean_name.h"
#include "cmd/scan/output.h"
#include "fuzz/device_records.h"
#include "fuzz/fuzz_check.h"
#include "gui/page/json.h"

namespace {

using Row = std::vector<std::string>;

// A strict RFC 4180 reader (line feeds or CR LF between records). Nullopt when the text
// is not well-formed CSV: a quote inside an unquoted field, text after a closing quote,
// or an unterminated quoted field.
std::optional<std::vector<Row>> ReadCsv(std::string_view text) {
  std::vector<Row> rows;
  Row row;
  std::string field;
  std::size_t i = 0;
  for (;;) {
    if (i < text.size() && text[i] == '"') {
      for (++i;; ++i) {
        if (i == text.size()) return std::nullopt;
        if (text[i] != '"') {
          field += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        if (text[i] == '"') return std::nullopt;
        field += text[i++];
      }
    }
    row.push_back(std::move(field));
    field.clear();
    if (i == text.size()) {
      rows.push_back(std::move(row));
      return rows;
    }
    if (text[i] == ',') {
      ++i;
      continue;
    }
    if (text[i] == '\r') {
      if (i + 1 == text.size() || text[i + 1] != '\n') return std::nullopt;
      ++i;
    }
    if (text[i] != '\n') return std::nullopt;
    ++i;
    rows.push_back(std::move(row));
    row.clear();
    if (i == text.size()) return rows;  // a line break may end the last record
  }
}

// What spreadsheets run as a formula when a cell starts with it. The lone "-" is the
// placeholder for a missing value and stays.
bool StartsLikeFormula(std::string_view field) {
  if (field.empty() || field == "-") return false;
  return std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

// The texts of a record with its names cleaned (base::CleanName), as every output shows them.
page::DeviceTexts CleanTexts(service::DeviceInfo d) {
  d.Hostname = base::CleanName(d.Hostname);
  d.Vendor = base::CleanName(d.Vendor);
  d.Iface = base::CleanName(d.Iface);
  d.Model = base::CleanName(d.Model);
  d.FriendlyName = base::CleanName(d.FriendlyName);
  return page::TextsOf(d);
}

// A text as an output carries it (in CSV, a formula-like value may be guarded by a
// leading apostrophe).
void CheckCarried(const std::string& carried, const std::string& shown, bool csv = false) {
  BVX_FUZZ_CHECK(carried == shown || (csv && StartsLikeFormula(shown) && carried == "'" + shown));
}

// Text for a terminal: `lines` clean lines (base::IsCleanName: no control character,
// valid UTF-8), each ending in a line feed.
void CheckForTerminal(const std::string& text, std::size_t lines) {
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    BVX_FUZZ_CHECK(base::IsCleanName(std::string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  BVX_FUZZ_CHECK(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) == lines);
  BVX_FUZZ_CHECK(lines == 0 || text.back() == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto records =
      fuzz::ParseRecords(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto& devices = records.Devices;
  std::vector<service::DeviceInfo> live;
  std::copy_if(devices.begin(), devices.end(), std::back_inserter(live),
               [](const service::DeviceInfo& d) { return !d.IsGone; });

  CheckForTerminal(scancmd::DeviceTable(devices), devices.size() + 1);
  CheckForTerminal(scancmd::InterfaceTable(records.Interfaces), records.Interfaces.size() + 1);
  const auto changed = static_cast<std::size_t>(
      std::count_if(devices.begin(), devices.end(),
                    [](const service::DeviceInfo& d) { return d.IsNew || d.IsGone; }));
  CheckForTerminal(scancmd::Changes(devices), changed);

  const auto json = page::JSON::parse(scancmd::ExportJSON(devices), nullptr,
                                      /*allow_exceptions=*/false);
  BVX_FUZZ_CHECK(json.is_array() && json.size() == live.size());
  for (std::size_t i = 0; i < live.size(); ++i) {
    const auto& j = json[i];
    BVX_FUZZ_CHECK(j.is_object() && j.at("ip").is_string() && j.at("mac").is_string() &&
                   j.at("hostname").is_string() && j.at("vendor").is_string());
    const page::DeviceTexts texts = CleanTexts(live[i]);
    CheckCarried(j.at("ip").get<std::string>(), texts.IP);
    CheckCarried(j.at("mac").get<std::string>(), texts.MAC);
    CheckCarried(j.at("hostname").get<std::string>(), texts.Hostname);
    CheckCarried(j.at("vendor").get<std::string>(), texts.Vendor);
    CheckCarried(j.at("kind").get<std::string>(), texts.Kind);
    CheckCarried(j.at("model").get<std::string>(), texts.Model);
    CheckCarried(j.at("friendlyName").get<std::string>(), texts.FriendlyName);
    BVX_FUZZ_CHECK(j.at("services").size() == live[i].Services.size());
    for (std::size_t s = 0; s < live[i].Services.size(); ++s) {
      CheckCarried(j.at("services")[s].get<std::string>(), base::CleanName(live[i].Services[s]));
    }
  }

  const auto csv = ReadCsv(scancmd::ExportCSV(devices));
  BVX_FUZZ_CHECK(csv.has_value());
  BVX_FUZZ_CHECK(csv->size() == live.size() + 1);
  BVX_FUZZ_CHECK((csv->front() == Row{"IP", "MAC", "Hostname", "Vendor"}));
  for (std::size_t i = 0; i < live.size(); ++i) {
    const Row& row = (*csv)[i + 1];
    BVX_FUZZ_CHECK(row.size() == 4);
    for (const auto& field : row) BVX_FUZZ_CHECK(!StartsLikeFormula(field));
    const page::DeviceTexts texts = CleanTexts(live[i]);
    CheckCarried(row[0], texts.IP, /*csv=*/true);
    CheckCarried(row[1], texts.MAC, /*csv=*/true);
    CheckCarried(row[2], texts.Hostname, /*csv=*/true);
    CheckCarried(row[3], texts.Vendor, /*csv=*/true);
  }
  return 0;
}
