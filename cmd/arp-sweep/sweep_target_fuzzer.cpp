// Fuzz target for bvx-arp-sweep's argument check: the input is its arguments after the
// program's name, separated by NUL bytes. Only one argument passes, unchanged, made of
// 1..15 interface-name bytes; a refusal's text holds no control byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/arp-sweep/sweep_target.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args = {"bvx-arp-sweep"};
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const auto name = arpsweep::ParseArguments(argv);
  if (!name) {
    for (char c : name.error().Message()) {
      BVX_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    }
    return 0;
  }
  BVX_FUZZ_CHECK(args.size() == 2 && *name == args[1]);
  BVX_FUZZ_CHECK(!name->empty() && name->size() <= 15 && *name != "." && *name != "..");
  for (char c : *name) {
    BVX_FUZZ_CHECK(c != '/' && c != ' ' && static_cast<unsigned char>(c) > 0x20 &&
                   static_cast<unsigned char>(c) < 0x7f);
  }
  return 0;
}
