// Fuzz target for the reader of rtnetlink neighbour and link messages: the input is one
// datagram. Every entry read is an IPv4 entry whose address and hardware address are the
// bytes of a message inside the datagram, its state is one of the known ones, and reading
// the same bytes again gives the same entries, links and progress.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "scanner/internal/neighbour_table_linux.h"

namespace {

bool Contains(std::span<const std::uint8_t> haystack, std::span<const std::uint8_t> needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  constexpr std::uint32_t kSequence = 7;
  std::vector<scanner::Neighbour> entries;
  std::vector<scanner::detail::LinkMessage> links;
  const scanner::detail::RouteVisitor visit{
      .OnNeighbour = [&](const scanner::Neighbour& entry) { entries.push_back(entry); },
      .OnLink = [&](const scanner::detail::LinkMessage& link) { links.push_back(link); }};
  const auto progress = scanner::detail::ReadRouteDatagram(datagram, kSequence, visit);

  for (const scanner::Neighbour& entry : entries) {
    BVX_FUZZ_CHECK(Contains(datagram, entry.IP.Bytes()));
    if (entry.MAC) BVX_FUZZ_CHECK(Contains(datagram, entry.MAC->Bytes()));
    BVX_FUZZ_CHECK(entry.State <= scanner::NeighbourState::kPermanent);
  }

  std::vector<scanner::Neighbour> again;
  std::size_t linksAgain = 0;
  const auto progressAgain = scanner::detail::ReadRouteDatagram(
      datagram, kSequence,
      {.OnNeighbour = [&](const scanner::Neighbour& entry) { again.push_back(entry); },
       .OnLink = [&](const scanner::detail::LinkMessage&) { ++linksAgain; }});
  BVX_FUZZ_CHECK(again == entries && linksAgain == links.size() && progressAgain == progress);

  return 0;
}
