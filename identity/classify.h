// Deciding what a device is from its evidence, by the rule table identity/rules.txt
// (carried inside the executable). The table's rules are ordered and the first one
// whose conditions all hold decides; stronger evidence comes first.
//
//   identity::Identity id = identity::Classify(evidence);
//   id.DeviceKind;    // Kind::kPrinter
//   id.Model;         // "HP LaserJet Pro M404" (empty: unknown)
//   id.IdentifiedBy;  // {"mdns:_ipp._tcp"}
//
// The table's format, one rule a line ('#' starts a comment):
//   kind KIND CONDITION...   the device is KIND when every CONDITION holds
//   model SOURCE             its model is the text SOURCE names (first one found)
//   friendly SOURCE          its own name for itself, likewise
// A condition is SOURCE:PATTERN, or !SOURCE:PATTERN for one that must not hold.
// Patterns compare without regard to ASCII case; '*' stands for any text, spaces
// included (a pattern itself holds no space). The sources, strongest first:
//   upnp:NAME          a device of its UPnP description has type urn:...:device:NAME:v
//   upnp-model:P       ... its modelName matches P
//   upnp-maker:P       ... its manufacturer matches P
//   mdns:TYPE          it offers the DNS-SD service TYPE ("_ipp._tcp")
//   txt:KEY=P          a TXT record of one of its services has KEY with a value matching P
//   port:N             TCP port N is open
//   title:P server:P realm:P   the title, Server header or realm of one of its pages
//   netbios:ROLE       workstation, server, domain-controller or master-browser
//   ttl:N              its echo reply's TTL started as N (32, 64, 128 or 255)
//   name:P             its hostname matches P
//   gateway:yes        it is the gateway of the scanned interface's default route
//   vendor:P           its vendor matches P
// A rule's strength is that of its strongest condition, and the rules of the table
// never get stronger going down. A kind rule needs a condition other than vendor and
// gateway: neither decides a kind alone.
// Model sources: upnp:modelName, txt:KEY (a value in parentheses loses them).
// Friendly sources: upnp:friendlyName, txt:KEY, instance:TYPE (the service's instance
// name; a "ID@" in front and a " [...]" behind are dropped).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "identity/evidence.h"
#include "identity/kind.h"

namespace identity {

struct Identity {
  Kind DeviceKind = Kind::kUnknown;
  std::string Model{};                      // empty: unknown
  std::string FriendlyName{};               // empty: unknown
  std::vector<std::string> IdentifiedBy{};  // the deciding rule's conditions, as written

  bool operator==(const Identity&) const = default;
};

// Classifies by the embedded rule table. Thread-safe (the table is parsed once).
Identity Classify(const Evidence& evidence);

namespace detail {

enum class Source {
  kUpnpType,
  kUpnpModel,
  kUpnpMaker,
  kMdnsType,
  kTxt,
  kPort,
  kTitle,
  kServer,
  kRealm,
  kNetbios,
  kTtl,
  kName,
  kGateway,
  kVendor,
  kInstance,          // friendly names only
  kUpnpModelName,     // model only: upnp:modelName
  kUpnpFriendlyName,  // friendly only: upnp:friendlyName
};

struct Condition {
  Source From{};
  std::string Key{};      // the TXT key, for txt:
  std::string Pattern{};  // lower case
  bool Negated = false;
  std::string Text{};  // as written, without '!'
};

struct KindRule {
  Kind Decides{};
  std::vector<Condition> Conditions{};
  int Line = 0;
};

struct TextRule {
  Condition Where{};  // From and Key (and Pattern, for instance:) name where the text is
  int Line = 0;
};

struct RuleTable {
  std::vector<KindRule> Kinds{};
  std::vector<TextRule> Models{};
  std::vector<TextRule> Friendly{};
};

// The table in `text`, or what is wrong with it ("line 7: unknown source 'foo'").
std::expected<RuleTable, base::Error> ParseRules(std::string_view text);

// The embedded table's text.
std::string_view EmbeddedRulesText();

// The embedded table, parsed on first use; empty when it does not parse.
const RuleTable& EmbeddedRules();

// Whether `text` matches `pattern` (lower case, '*' for any text), ASCII case aside.
bool MatchesPattern(std::string_view pattern, std::string_view text);

struct Verdict {
  Identity Result{};
  int KindLine = 0;  // the line of the deciding kind rule; 0 when none matched
};

Verdict Decide(const RuleTable& table, const Evidence& evidence);

}  // namespace detail
}  // namespace identity
