#include "identity/classify.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "base/trim.h"
#include "identity/internal/text.h"

// Bounds of the embedded rule table (rules.S).
extern "C" const char
    bvx_identity_rules_begin[];  // NOLINT(readability-identifier-naming): named by rules.S
extern "C" const char bvx_identity_rules_end[];  // NOLINT(readability-identifier-naming)

namespace identity::detail {
namespace {

constexpr int kWeakest = 5;

// How strong a condition of this source is: 0 strongest. Gateway and vendor are hints.
int StrengthOf(Source source) {
  switch (source) {
    case Source::kUpnpType:
    case Source::kUpnpModel:
    case Source::kUpnpMaker:
      return 0;
    case Source::kMdnsType:
    case Source::kTxt:
      return 1;
    case Source::kPort:
    case Source::kTitle:
    case Source::kServer:
    case Source::kRealm:
      return 2;
    case Source::kNetbios:
    case Source::kTtl:
      return 3;
    case Source::kName:
      return 4;
    default:
      return kWeakest;
  }
}

constexpr std::array<std::pair<std::string_view, Source>, 14> kConditionSources{{
    {"upnp", Source::kUpnpType},
    {"upnp-model", Source::kUpnpModel},
    {"upnp-maker", Source::kUpnpMaker},
    {"mdns", Source::kMdnsType},
    {"txt", Source::kTxt},
    {"port", Source::kPort},
    {"title", Source::kTitle},
    {"server", Source::kServer},
    {"realm", Source::kRealm},
    {"netbios", Source::kNetbios},
    {"ttl", Source::kTtl},
    {"name", Source::kName},
    {"gateway", Source::kGateway},
    {"vendor", Source::kVendor},
}};

constexpr std::array<std::pair<std::string_view, NetbiosRole>, 4> kRoleNames{{
    {"workstation", NetbiosRole::kWorkstation},
    {"server", NetbiosRole::kFileServer},
    {"domain-controller", NetbiosRole::kDomainController},
    {"master-browser", NetbiosRole::kMasterBrowser},
}};

std::optional<unsigned> ParseNumber(std::string_view text, unsigned max) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > max) {
    return std::nullopt;
  }
  return value;
}

base::Error LineError(int line, std::string what) {
  return base::Error("line " + std::to_string(line) + ": " + std::move(what));
}

std::expected<Condition, base::Error> ParseCondition(std::string_view token, int line) {
  Condition c;
  if (token.starts_with('!')) {
    c.Negated = true;
    token.remove_prefix(1);
  }
  c.Text = std::string(token);
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos || colon + 1 == token.size()) {
    return std::unexpected(LineError(line, "'" + c.Text + "' is not SOURCE:PATTERN"));
  }
  const std::string_view source = token.substr(0, colon);
  std::string_view pattern = token.substr(colon + 1);
  const auto* found =
      std::ranges::find(kConditionSources, source, &std::pair<std::string_view, Source>::first);
  if (found == kConditionSources.end()) {
    return std::unexpected(LineError(line, "unknown source '" + std::string(source) + "'"));
  }
  c.From = found->second;
  switch (c.From) {
    case Source::kTxt: {
      const std::size_t eq = pattern.find('=');
      if (eq == 0 || eq == std::string_view::npos || eq + 1 == pattern.size()) {
        return std::unexpected(LineError(line, "'" + c.Text + "' is not txt:KEY=PATTERN"));
      }
      c.Key = Lower(pattern.substr(0, eq));
      pattern = pattern.substr(eq + 1);
      break;
    }
    case Source::kPort:
      if (!ParseNumber(pattern, 65535)) {
        return std::unexpected(LineError(line, "'" + c.Text + "' names no port"));
      }
      break;
    case Source::kTtl:
      if (pattern != "32" && pattern != "64" && pattern != "128" && pattern != "255") {
        return std::unexpected(LineError(line, "'" + c.Text + "' is not 32, 64, 128 or 255"));
      }
      break;
    case Source::kNetbios:
      if (std::ranges::find(kRoleNames, pattern,
                            &std::pair<std::string_view, NetbiosRole>::first) == kRoleNames.end()) {
        return std::unexpected(
            LineError(line, "unknown NetBIOS role '" + std::string(pattern) + "'"));
      }
      break;
    case Source::kGateway:
      if (pattern != "yes") return std::unexpected(LineError(line, "gateway takes only 'yes'"));
      break;
    default:
      break;
  }
  c.Pattern = Lower(pattern);
  return c;
}

std::expected<TextRule, base::Error> ParseTextSource(std::string_view token, bool forModel,
                                                     int line) {
  TextRule rule{.Line = line};
  rule.Where.Text = std::string(token);
  if (token == "upnp:modelName" && forModel) {
    rule.Where.From = Source::kUpnpModelName;
  } else if (token == "upnp:friendlyName" && !forModel) {
    rule.Where.From = Source::kUpnpFriendlyName;
  } else if (token.starts_with("txt:") && token.size() > 4 &&
             token.find('=') == std::string_view::npos) {
    rule.Where.From = Source::kTxt;
    rule.Where.Key = Lower(token.substr(4));
  } else if (token.starts_with("instance:") && token.size() > 9 && !forModel) {
    rule.Where.From = Source::kInstance;
    rule.Where.Pattern = Lower(token.substr(9));
  } else {
    return std::unexpected(LineError(line, "'" + std::string(token) + "' is no " +
                                               (forModel ? "model" : "friendly") + " source"));
  }
  return rule;
}

std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  while (true) {
    line = base::TrimSpace(line);
    if (line.empty()) break;
    const std::size_t end = line.find_first_of(base::kAsciiSpace);
    tokens.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return tokens;
}

std::string_view DeviceTypeName(std::string_view deviceType) {
  // urn:schemas-upnp-org:device:InternetGatewayDevice:1 -> InternetGatewayDevice
  const std::size_t marker = deviceType.find(":device:");
  if (marker == std::string_view::npos) return deviceType;
  std::string_view name = deviceType.substr(marker + 8);
  return name.substr(0, name.find(':'));
}

unsigned InitialTtl(std::uint8_t ttl) {
  if (ttl <= 32) return 32;
  if (ttl <= 64) return 64;
  if (ttl <= 128) return 128;
  return 255;
}

std::optional<std::string_view> TxtValue(const DnsSdService& service, std::string_view key) {
  for (const auto& [k, v] : service.Txt) {
    if (EqualsIgnoringCase(k, key)) return v;
  }
  return std::nullopt;
}

bool Holds(const Condition& c, const Evidence& e) {
  const auto any = [](const auto& list, auto&& pred) { return std::ranges::any_of(list, pred); };
  switch (c.From) {
    case Source::kUpnpType:
      return any(e.Upnp, [&](const UpnpDevice& d) {
        return MatchesPattern(c.Pattern, DeviceTypeName(d.DeviceType));
      });
    case Source::kUpnpModel:
      return any(e.Upnp, [&](const UpnpDevice& d) {
        return !d.ModelName.empty() && MatchesPattern(c.Pattern, d.ModelName);
      });
    case Source::kUpnpMaker:
      return any(e.Upnp, [&](const UpnpDevice& d) {
        return !d.Manufacturer.empty() && MatchesPattern(c.Pattern, d.Manufacturer);
      });
    case Source::kMdnsType:
      return any(e.Services,
                 [&](const DnsSdService& s) { return MatchesPattern(c.Pattern, s.Type); });
    case Source::kTxt:
      return any(e.Services, [&](const DnsSdService& s) {
        const auto value = TxtValue(s, c.Key);
        return value && MatchesPattern(c.Pattern, *value);
      });
    case Source::kPort:
      return any(e.OpenPorts, [&](std::uint16_t p) { return std::to_string(p) == c.Pattern; });
    case Source::kTitle:
      return any(e.Pages, [&](const HttpPage& p) {
        return !p.Title.empty() && MatchesPattern(c.Pattern, p.Title);
      });
    case Source::kServer:
      return any(e.Pages, [&](const HttpPage& p) {
        return !p.Server.empty() && MatchesPattern(c.Pattern, p.Server);
      });
    case Source::kRealm:
      return any(e.Pages, [&](const HttpPage& p) {
        return !p.Realm.empty() && MatchesPattern(c.Pattern, p.Realm);
      });
    case Source::kNetbios: {
      const auto* role = std::ranges::find(kRoleNames, c.Pattern,
                                           &std::pair<std::string_view, NetbiosRole>::first);
      return role != kRoleNames.end() &&
             std::ranges::find(e.NetbiosRoles, role->second) != e.NetbiosRoles.end();
    }
    case Source::kTtl:
      return e.EchoTtl && std::to_string(InitialTtl(*e.EchoTtl)) == c.Pattern;
    case Source::kName:
      return !e.Hostname.empty() && MatchesPattern(c.Pattern, e.Hostname);
    case Source::kGateway:
      return e.IsGateway;
    case Source::kVendor:
      return !e.Vendor.empty() && MatchesPattern(c.Pattern, e.Vendor);
    default:
      return false;
  }
}

bool RuleHolds(const KindRule& rule, const Evidence& e) {
  return std::ranges::all_of(rule.Conditions,
                             [&](const Condition& c) { return Holds(c, e) != c.Negated; });
}

std::string WithoutParentheses(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
    text = base::TrimSpace(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

// "A1B2C3D4E5F6@Kitchen" -> "Kitchen"; "host [00:11:22:33:44:55]" -> "host".
std::string BareInstance(std::string_view name) {
  const std::size_t at = name.find('@');
  if (at != std::string_view::npos && at > 0 &&
      std::ranges::all_of(name.substr(0, at), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
      })) {
    name.remove_prefix(at + 1);
  }
  if (name.ends_with(']')) {
    const std::size_t open = name.rfind(" [");
    if (open != std::string_view::npos) name = name.substr(0, open);
  }
  return std::string(base::TrimSpace(name));
}

std::string TextFrom(const TextRule& rule, const Evidence& e) {
  switch (rule.Where.From) {
    case Source::kUpnpModelName:
      for (const UpnpDevice& d : e.Upnp) {
        if (!d.ModelName.empty()) return d.ModelName;
      }
      return {};
    case Source::kUpnpFriendlyName:
      for (const UpnpDevice& d : e.Upnp) {
        if (!d.FriendlyName.empty()) return d.FriendlyName;
      }
      return {};
    case Source::kTxt:
      for (const DnsSdService& s : e.Services) {
        const auto value = TxtValue(s, rule.Where.Key);
        if (value) {
          std::string text = WithoutParentheses(*value);
          if (!text.empty()) return text;
        }
      }
      return {};
    case Source::kInstance:
      for (const DnsSdService& s : e.Services) {
        if (!MatchesPattern(rule.Where.Pattern, s.Type)) continue;
        std::string text = BareInstance(s.Instance);
        if (!text.empty()) return text;
      }
      return {};
    default:
      return {};
  }
}

std::string FirstText(const std::vector<TextRule>& rules, const Evidence& e) {
  for (const TextRule& rule : rules) {
    std::string text = TextFrom(rule, e);
    if (!text.empty()) return text;
  }
  return {};
}

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view text) {
  // Greedy matching with one point to return to: the last '*' seen.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == LowerAscii(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::expected<RuleTable, base::Error> ParseRules(std::string_view text) {
  RuleTable table;
  int lineNumber = 0;
  int strongestSoFar = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    const std::vector<std::string_view> tokens = Tokens(line);
    if (tokens.empty()) continue;
    if (tokens[0] == "kind") {
      if (tokens.size() < 3) {
        return std::unexpected(LineError(lineNumber, "a kind rule needs a kind and a condition"));
      }
      const auto kind = ParseKind(tokens[1]);
      if (!kind || *kind == Kind::kUnknown) {
        return std::unexpected(
            LineError(lineNumber, "unknown kind '" + std::string(tokens[1]) + "'"));
      }
      KindRule rule{.Decides = *kind, .Line = lineNumber};
      int strength = kWeakest;
      for (std::size_t i = 2; i < tokens.size(); ++i) {
        auto condition = ParseCondition(tokens[i], lineNumber);
        if (!condition) return std::unexpected(condition.error());
        if (!condition->Negated) strength = std::min(strength, StrengthOf(condition->From));
        rule.Conditions.push_back(std::move(*condition));
      }
      if (strength == kWeakest) {
        return std::unexpected(
            LineError(lineNumber, "a kind needs evidence other than the vendor or the gateway"));
      }
      if (strength < strongestSoFar) {
        return std::unexpected(
            LineError(lineNumber, "stronger evidence than the rules above it: move it up"));
      }
      strongestSoFar = strength;
      table.Kinds.push_back(std::move(rule));
    } else if (tokens[0] == "model" || tokens[0] == "friendly") {
      const bool forModel = tokens[0] == "model";
      if (tokens.size() != 2) {
        return std::unexpected(LineError(
            lineNumber, "a " + std::string(tokens[0]) + " rule names exactly one source"));
      }
      auto rule = ParseTextSource(tokens[1], forModel, lineNumber);
      if (!rule) return std::unexpected(rule.error());
      (forModel ? table.Models : table.Friendly).push_back(std::move(*rule));
    } else {
      return std::unexpected(
          LineError(lineNumber, "unknown rule '" + std::string(tokens[0]) + "'"));
    }
  }
  return table;
}

std::string_view EmbeddedRulesText() {
  return {bvx_identity_rules_begin,
          static_cast<std::size_t>(bvx_identity_rules_end - bvx_identity_rules_begin)};
}

const RuleTable& EmbeddedRules() {
  static const RuleTable kTable = ParseRules(EmbeddedRulesText()).value_or(RuleTable{});
  return kTable;
}

Verdict Decide(const RuleTable& table, const Evidence& evidence) {
  Verdict verdict;
  for (const KindRule& rule : table.Kinds) {
    if (!RuleHolds(rule, evidence)) continue;
    verdict.Result.DeviceKind = rule.Decides;
    verdict.KindLine = rule.Line;
    for (const Condition& c : rule.Conditions) {
      if (!c.Negated && c.From != Source::kGateway) verdict.Result.IdentifiedBy.push_back(c.Text);
    }
    if (evidence.IsGateway && std::ranges::any_of(rule.Conditions, [](const Condition& c) {
          return c.From == Source::kGateway;
        })) {
      verdict.Result.IdentifiedBy.emplace_back("gateway");
    }
    break;
  }
  verdict.Result.Model = FirstText(table.Models, evidence);
  verdict.Result.FriendlyName = FirstText(table.Friendly, evidence);
  return verdict;
}

}  // namespace identity::detail

namespace identity {

Identity Classify(const Evidence& evidence) {
  return detail::Decide(detail::EmbeddedRules(), evidence).Result;
}

}  // namespace identity
