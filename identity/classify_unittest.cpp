#include "identity/classify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "identity/evidence.h"
#include "identity/kind.h"

namespace identity {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

Evidence Upnp(std::string type, std::string model = "", std::string maker = "") {
  return {.Upnp = {{.DeviceType = "urn:schemas-upnp-org:device:" + std::move(type) + ":1",
                    .Manufacturer = std::move(maker),
                    .ModelName = std::move(model)}}};
}
Evidence Mdns(std::string type) { return {.Services = {{.Type = std::move(type)}}}; }
Evidence Txt(std::string type, std::string key, std::string value) {
  return {.Services = {{.Type = std::move(type), .Txt = {{std::move(key), std::move(value)}}}}};
}
Evidence Ports(std::initializer_list<std::uint16_t> ports) { return {.OpenPorts = ports}; }
Evidence Title(std::string title) {
  return {.Pages = {{.Port = 80, .Status = 200, .Title = std::move(title)}}};
}
Evidence Realm(std::string realm) {
  return {.Pages = {{.Port = 80, .Status = 401, .Realm = std::move(realm)}}};
}
Evidence Netbios(NetbiosRole role) { return {.NetbiosRoles = {role}}; }
Evidence Ttl(std::uint8_t ttl) { return {.EchoTtl = ttl}; }
Evidence Name(std::string name) { return {.Hostname = std::move(name)}; }
Evidence Gateway(Evidence e) {
  e.IsGateway = true;
  return e;
}
Evidence Vendor(Evidence e, std::string vendor) {
  e.Vendor = std::move(vendor);
  return e;
}

struct Case {
  Evidence Given;
  Kind Want;
  std::string DecidedBy;  // the first entry of IdentifiedBy
};

// One case at least for every kind rule of the table (RulesTest.EveryKindRuleHasACase).
std::vector<Case> Cases() {
  return {
      {Upnp("InternetGatewayDevice"), Kind::kRouter, "upnp:InternetGatewayDevice"},
      {Upnp("WANDevice"), Kind::kRouter, "upnp:WANDevice"},
      {Upnp("WANConnectionDevice"), Kind::kRouter, "upnp:WANConnectionDevice"},
      {Upnp("WLANAccessPointDevice"), Kind::kNetwork, "upnp:WLANAccessPointDevice"},
      {Upnp("Printer"), Kind::kPrinter, "upnp:Printer"},
      {Upnp("DigitalSecurityCamera"), Kind::kCamera, "upnp:DigitalSecurityCamera"},
      {Upnp("ZonePlayer", "Sonos One", "Sonos, Inc."), Kind::kSpeaker, "upnp:ZonePlayer"},
      {Upnp("MediaRenderer", "Xbox One"), Kind::kConsole, "upnp-model:Xbox*"},
      {Upnp("MediaServer", "Windows Media Player Sharing"), Kind::kComputer, "upnp:MediaServer"},
      {Upnp("MediaRenderer", "Samsung TV UE55"), Kind::kTv, "upnp:MediaRenderer"},
      {{.Upnp = {{.DeviceType = "urn:dial-multiscreen-org:device:dial:1"}}},
       Kind::kTv,
       "upnp:dial"},
      {Upnp("MediaServer", "Windows Media Connect compatible (MiniDLNA)"), Kind::kNas,
       "upnp:MediaServer"},
      {Txt("_device-info._tcp", "model", "Xserve"), Kind::kNas, "txt:model=Xserve*"},
      {Txt("_airplay._tcp", "model", "AppleTV11,1"), Kind::kTv, "txt:model=AppleTV*"},
      {Txt("_raop._tcp", "am", "AppleTV11,1"), Kind::kTv, "txt:am=AppleTV*"},
      {Txt("_airplay._tcp", "model", "AudioAccessory5,1"), Kind::kSpeaker,
       "txt:model=AudioAccessory*"},
      {Txt("_device-info._tcp", "model", "MacBookPro18,1"), Kind::kComputer, "txt:model=Mac*"},
      {Txt("_device-info._tcp", "model", "iMac21,1"), Kind::kComputer, "txt:model=iMac*"},
      {Txt("_device-info._tcp", "model", "iPad13,4"), Kind::kTablet, "txt:model=iPad*"},
      {Txt("_device-info._tcp", "model", "iPhone14,2"), Kind::kPhone, "txt:model=iPhone*"},
      {Txt("_companion-link._tcp", "rpMd", "iPad8,1"), Kind::kTablet, "txt:rpMd=iPad*"},
      {Txt("_companion-link._tcp", "rpMd", "iPhone13,2"), Kind::kPhone, "txt:rpMd=iPhone*"},
      {Txt("_companion-link._tcp", "rpMd", "AppleTV6,2"), Kind::kTv, "txt:rpMd=AppleTV*"},
      {Txt("_companion-link._tcp", "rpMd", "Macmini9,1"), Kind::kComputer, "txt:rpMd=Mac*"},
      {Txt("_googlecast._tcp", "md", "Google Home"), Kind::kSpeaker, "txt:md=Google*Home*"},
      {Txt("_googlecast._tcp", "md", "Google Nest Mini"), Kind::kSpeaker,
       "txt:md=Google*Nest*Mini*"},
      {Txt("_googlecast._tcp", "md", "Nest Audio"), Kind::kSpeaker, "txt:md=Nest*Audio*"},
      {Txt("_googlecast._tcp", "md", "Chromecast Audio"), Kind::kSpeaker,
       "txt:md=Chromecast*Audio*"},
      {Txt("_googlecast._tcp", "md", "Chromecast Ultra"), Kind::kTv, "txt:md=Chromecast*"},
      {Mdns("_ipp._tcp"), Kind::kPrinter, "mdns:_ipp._tcp"},
      {Mdns("_ipps._tcp"), Kind::kPrinter, "mdns:_ipps._tcp"},
      {Mdns("_printer._tcp"), Kind::kPrinter, "mdns:_printer._tcp"},
      {Mdns("_pdl-datastream._tcp"), Kind::kPrinter, "mdns:_pdl-datastream._tcp"},
      {Mdns("_uscan._tcp"), Kind::kPrinter, "mdns:_uscan._tcp"},
      {Mdns("_googlecast._tcp"), Kind::kTv, "mdns:_googlecast._tcp"},
      {Mdns("_sonos._tcp"), Kind::kSpeaker, "mdns:_sonos._tcp"},
      {Mdns("_airplay._tcp"), Kind::kTv, "mdns:_airplay._tcp"},
      {Mdns("_raop._tcp"), Kind::kSpeaker, "mdns:_raop._tcp"},
      {Mdns("_apple-mobdev2._tcp"), Kind::kPhone, "mdns:_apple-mobdev2._tcp"},
      {Mdns("_hap._tcp"), Kind::kIot, "mdns:_hap._tcp"},
      {Mdns("_hue._tcp"), Kind::kIot, "mdns:_hue._tcp"},
      {Mdns("_matter._tcp"), Kind::kIot, "mdns:_matter._tcp"},
      {Mdns("_workstation._tcp"), Kind::kComputer, "mdns:_workstation._tcp"},
      {Mdns("_adisk._tcp"), Kind::kNas, "mdns:_adisk._tcp"},
      {Mdns("_afpovertcp._tcp"), Kind::kNas, "mdns:_afpovertcp._tcp"},
      {Mdns("_smb._tcp"), Kind::kNas, "mdns:_smb._tcp"},
      {Mdns("_rfb._tcp"), Kind::kComputer, "mdns:_rfb._tcp"},
      {Mdns("_ssh._tcp"), Kind::kComputer, "mdns:_ssh._tcp"},
      {Mdns("_sftp-ssh._tcp"), Kind::kComputer, "mdns:_sftp-ssh._tcp"},
      {Mdns("_spotify-connect._tcp"), Kind::kSpeaker, "mdns:_spotify-connect._tcp"},
      {Mdns("_rtsp._tcp"), Kind::kCamera, "mdns:_rtsp._tcp"},
      {Gateway(Ports({53, 80})), Kind::kRouter, "port:53"},
      {Title("OpenWrt - LuCI"), Kind::kRouter, "title:*OpenWrt*"},
      {Title("LuCI - Lua Configuration Interface"), Kind::kRouter, "title:*LuCI*"},
      {Title("RouterOS router configuration page"), Kind::kRouter, "title:*RouterOS*"},
      {Title("TP-LINK Wireless Router WR841N"), Kind::kRouter, "title:*router*"},
      {Realm("NETGEAR Router R7000"), Kind::kRouter, "realm:*router*"},
      {Title("GS308E Managed Switch"), Kind::kNetwork, "title:*switch*"},
      {Title("Wireless Access Point"), Kind::kNetwork, "title:*access*point*"},
      {Title("Synology DiskStation"), Kind::kNas, "title:*DiskStation*"},
      {Title("QNAP Turbo NAS"), Kind::kNas, "title:*QNAP*"},
      {Title("TrueNAS"), Kind::kNas, "title:*TrueNAS*"},
      {Title("openmediavault Workbench"), Kind::kNas, "title:*openmediavault*"},
      {Title("HP LaserJet Pro M404"), Kind::kPrinter, "title:*LaserJet*"},
      {Title("HP OfficeJet 8010 series"), Kind::kPrinter, "title:*OfficeJet*"},
      {Title("Printer Status"), Kind::kPrinter, "title:*printer*"},
      {Title("Network Camera"), Kind::kCamera, "title:*camera*"},
      {Realm("IP Camera"), Kind::kCamera, "realm:*camera*"},
      {Ports({80, 9100}), Kind::kPrinter, "port:9100"},
      {Ports({515}), Kind::kPrinter, "port:515"},
      {Ports({1400}), Kind::kSpeaker, "port:1400"},
      {Ports({8008, 8009}), Kind::kTv, "port:8008"},
      {Ports({62078}), Kind::kPhone, "port:62078"},
      {Ports({80, 554}), Kind::kCamera, "port:554"},
      {Ports({22, 5000, 5001}), Kind::kNas, "port:5000"},
      {Ports({135, 445, 3389}), Kind::kComputer, "port:3389"},
      {Ports({135, 139, 445}), Kind::kComputer, "port:135"},
      {Ports({5357}), Kind::kComputer, "port:5357"},
      {Ports({5900}), Kind::kComputer, "port:5900"},
      {Ports({548}), Kind::kNas, "port:548"},
      {Ports({631}), Kind::kPrinter, "port:631"},
      {Vendor(Ports({80}), "Espressif Inc."), Kind::kIot, "vendor:Espressif*"},
      {Gateway(Ports({80})), Kind::kRouter, "port:80"},
      {Gateway(Ports({443})), Kind::kRouter, "port:443"},
      {Ports({22}), Kind::kComputer, "port:22"},
      {Ports({23}), Kind::kNetwork, "port:23"},
      {Netbios(NetbiosRole::kDomainController), Kind::kComputer, "netbios:domain-controller"},
      {Netbios(NetbiosRole::kFileServer), Kind::kComputer, "netbios:server"},
      {Netbios(NetbiosRole::kWorkstation), Kind::kComputer, "netbios:workstation"},
      {Gateway(Ttl(254)), Kind::kRouter, "ttl:255"},
      {Ttl(250), Kind::kNetwork, "ttl:255"},
      {Ttl(127), Kind::kComputer, "ttl:128"},
      {Vendor(Ttl(64), "Espressif Inc."), Kind::kIot, "vendor:Espressif*"},
      {Name("iPhone"), Kind::kPhone, "name:iPhone*"},
      {Name("Annas-iPhone.local"), Kind::kPhone, "name:*-iPhone*"},
      {Name("iPad"), Kind::kTablet, "name:iPad*"},
      {Name("Toms-iPad.local"), Kind::kTablet, "name:*-iPad*"},
      {Name("Annas-MacBook-Air.local"), Kind::kComputer, "name:*MacBook*"},
      {Name("Office-iMac.local"), Kind::kComputer, "name:*-iMac*"},
      {Name("Studio-Mac-mini"), Kind::kComputer, "name:*Mac-mini*"},
      {Name("Galaxy-Tab-S7"), Kind::kTablet, "name:Galaxy-Tab*"},
      {Name("Galaxy-S21"), Kind::kPhone, "name:Galaxy-*"},
      {Name("android-1a2b3c4d5e6f7a8b"), Kind::kPhone, "name:android-*"},
      {Name("Pixel-Tablet"), Kind::kTablet, "name:Pixel-Tablet*"},
      {Name("pixel-7.lan"), Kind::kPhone, "name:Pixel-*"},
      {Name("DESKTOP-4J2KQ9L"), Kind::kComputer, "name:DESKTOP-*"},
      {Name("LAPTOP-8H3MN2P"), Kind::kComputer, "name:LAPTOP-*"},
      {Name("PS4-123"), Kind::kConsole, "name:PS4-*"},
      {Name("PS5-456"), Kind::kConsole, "name:PS5-*"},
      {Name("XboxOne"), Kind::kConsole, "name:Xbox*"},
      {Name("Nintendo Switch"), Kind::kConsole, "name:Nintendo*"},
      {Name("NPI8C7A2B"), Kind::kPrinter, "name:NPI*"},
      {Name("BRN001BA9C0FFEE"), Kind::kPrinter, "name:BRN*"},
      {Name("BRW105BAD1E2F3A"), Kind::kPrinter, "name:BRW*"},
      {Name("EPSON3A4B5C"), Kind::kPrinter, "name:EPSON*"},
      {Name("Living-Room-Chromecast"), Kind::kTv, "name:*Chromecast*"},
      {Name("Roku-Ultra"), Kind::kTv, "name:*Roku*"},
      {Name("LGwebOSTV.lan"), Kind::kTv, "name:LGwebOSTV*"},
      {Name("SonosZP"), Kind::kSpeaker, "name:Sonos*"},
      {Name("home-DiskStation.lan"), Kind::kNas, "name:*DiskStation*"},
      {Name("router.lan"), Kind::kRouter, "name:router*"},
      {Name("ESP_3C71BF"), Kind::kIot, "name:ESP_*"},
      {Name("esp32-a1b2c3"), Kind::kIot, "name:esp32-*"},
      {Name("shellyplug-s-7A1B2C"), Kind::kIot, "name:shelly*"},
      {Name("tasmota-1A2B3C-4567"), Kind::kIot, "name:tasmota-*"},
      {Name("wled-kitchen"), Kind::kIot, "name:wled-*"},
  };
}

TEST(RulesTest, EmbeddedTableIsWellFormed) {
  const auto table = detail::ParseRules(detail::EmbeddedRulesText());
  ASSERT_TRUE(table.has_value()) << table.error().Message();
  EXPECT_GT(table->Kinds.size(), 50U);
  EXPECT_FALSE(table->Models.empty());
  EXPECT_FALSE(table->Friendly.empty());
  EXPECT_EQ(detail::EmbeddedRules().Kinds.size(), table->Kinds.size());
}

TEST(RulesTest, EachCaseIsDecidedByItsRule) {
  for (const Case& c : Cases()) {
    const Identity id = Classify(c.Given);
    EXPECT_EQ(KindName(id.DeviceKind), KindName(c.Want)) << c.DecidedBy;
    ASSERT_FALSE(id.IdentifiedBy.empty()) << c.DecidedBy;
    EXPECT_EQ(id.IdentifiedBy.front(), c.DecidedBy);
  }
}

TEST(RulesTest, EveryKindRuleHasACase) {
  std::set<int> decided;
  for (const Case& c : Cases())
    decided.insert(detail::Decide(detail::EmbeddedRules(), c.Given).KindLine);
  for (const detail::KindRule& rule : detail::EmbeddedRules().Kinds) {
    EXPECT_TRUE(decided.contains(rule.Line))
        << "no case is decided by the rule on line " << rule.Line << " of identity/rules.txt";
  }
}

TEST(ClassifyTest, VendorOrGatewayAloneDecidesNothing) {
  EXPECT_EQ(Classify(Vendor({}, "Espressif Inc.")).DeviceKind, Kind::kUnknown);
  EXPECT_EQ(Classify(Vendor({}, "Apple, Inc.")).DeviceKind, Kind::kUnknown);
  EXPECT_EQ(Classify(Gateway({})).DeviceKind, Kind::kUnknown);
  EXPECT_EQ(Classify(Gateway(Ttl(64))).DeviceKind, Kind::kUnknown);
  EXPECT_THAT(Classify({}).IdentifiedBy, IsEmpty());
}

TEST(ClassifyTest, StrongerEvidenceWins) {
  // A printer that also answers SSH and names itself like a phone.
  Evidence printer = Mdns("_ipp._tcp");
  printer.OpenPorts = {22, 80, 631};
  printer.Hostname = "iPhone-printer";
  EXPECT_EQ(Classify(printer).DeviceKind, Kind::kPrinter);

  // A router's UPnP description outranks the NAS-like ports it also has open.
  Evidence router = Upnp("InternetGatewayDevice", "RT-AX58U", "ASUSTeK");
  router.OpenPorts = {5000, 5001};
  router.IsGateway = true;
  EXPECT_EQ(Classify(router).DeviceKind, Kind::kRouter);

  // The gateway is a router once its evidence agrees, and says so.
  const Identity gateway = Classify(Gateway(Ports({53, 80})));
  EXPECT_THAT(gateway.IdentifiedBy, ElementsAre("port:53", "gateway"));
  // Not the gateway: an open DNS port alone says nothing.
  EXPECT_EQ(Classify(Ports({53})).DeviceKind, Kind::kUnknown);
}

TEST(ClassifyTest, ModelAndFriendlyNameComeFromWhatTheDeviceAdvertises) {
  Evidence cast{
      .Services = {
          {.Type = "_googlecast._tcp",
           .Instance = "Chromecast-Ultra-3f1a0c557b5e",
           .Port = 8009,
           .Txt = {{"id", "3f1a0c55"}, {"md", "Chromecast Ultra"}, {"fn", "Living Room TV"}}}}};
  Identity id = Classify(cast);
  EXPECT_EQ(id.DeviceKind, Kind::kTv);
  EXPECT_EQ(id.Model, "Chromecast Ultra");
  EXPECT_EQ(id.FriendlyName, "Living Room TV");

  Evidence printer{.Services = {{.Type = "_ipp._tcp",
                                 .Instance = "HP LaserJet Pro M404 [A1B2C3]",
                                 .Txt = {{"product", "(HP LaserJet Pro M404)"}}}}};
  id = Classify(printer);
  EXPECT_EQ(id.Model, "HP LaserJet Pro M404");
  EXPECT_EQ(id.FriendlyName, "HP LaserJet Pro M404");

  Evidence speaker{.Services = {{.Type = "_raop._tcp", .Instance = "A1B2C3D4E5F6@Kitchen"}}};
  EXPECT_EQ(Classify(speaker).FriendlyName, "Kitchen");

  // UPnP's own fields come before DNS-SD's.
  Evidence both = Upnp("MediaServer", "ReadyDATA", "NETGEAR");
  both.Upnp[0].FriendlyName = "Storage";
  both.Services = cast.Services;
  id = Classify(both);
  EXPECT_EQ(id.Model, "ReadyDATA");
  EXPECT_EQ(id.FriendlyName, "Storage");

  EXPECT_EQ(Classify(Ports({22})).Model, "");
  EXPECT_EQ(Classify(Ports({22})).FriendlyName, "");
}

TEST(ClassifyTest, NegatedConditionsAndTxtKeysIgnoreCase) {
  const auto table = detail::ParseRules(
      "kind tv mdns:_airplay._tcp !txt:model=Mac*\n"
      "kind computer mdns:_airplay._tcp\n");
  ASSERT_TRUE(table.has_value()) << table.error().Message();
  EXPECT_EQ(detail::Decide(*table, Txt("_airplay._tcp", "MODEL", "AppleTV5,3")).Result.DeviceKind,
            Kind::kTv);
  const auto mac = detail::Decide(*table, Txt("_airplay._tcp", "Model", "MacBookAir10,1"));
  EXPECT_EQ(mac.Result.DeviceKind, Kind::kComputer);
  EXPECT_EQ(mac.KindLine, 2);
  EXPECT_THAT(mac.Result.IdentifiedBy, ElementsAre("mdns:_airplay._tcp"));
}

TEST(ParseRulesTest, RejectsMalformedTables) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"kind fridge port:22", "line 1: unknown kind 'fridge'"},
      {"kind unknown port:22", "unknown kind 'unknown'"},
      {"kind router", "needs a kind and a condition"},
      {"kind router colour:red", "unknown source 'colour'"},
      {"kind router port", "not SOURCE:PATTERN"},
      {"kind router port:0", "names no port"},
      {"kind router port:65536", "names no port"},
      {"kind router port:8o", "names no port"},
      {"kind router ttl:100", "not 32, 64, 128 or 255"},
      {"kind router netbios:printer", "unknown NetBIOS role"},
      {"kind router gateway:no port:53", "gateway takes only 'yes'"},
      {"kind router txt:md", "not txt:KEY=PATTERN"},
      {"kind iot vendor:Espressif*", "other than the vendor or the gateway"},
      {"kind router gateway:yes vendor:Cisco*", "other than the vendor or the gateway"},
      {"kind iot port:80 !mdns:_hap._tcp\n# weaker first\nkind iot !port:80 mdns:_hap._tcp",
       "line 3: stronger evidence"},
      {"kind phone name:iPhone*\nkind printer port:9100", "line 2: stronger evidence"},
      {"model upnp:friendlyName", "no model source"},
      {"friendly upnp:modelName", "no friendly source"},
      {"model txt:md extra", "exactly one source"},
      {"colour red", "unknown rule 'colour'"},
  };
  for (const auto& [text, message] : bad) {
    const auto table = detail::ParseRules(text);
    ASSERT_FALSE(table.has_value()) << text;
    EXPECT_THAT(table.error().Message(), HasSubstr(message)) << text;
  }
  const auto ok = detail::ParseRules("# only a comment\n\n  kind tv port:8008 # the cast port\n");
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(ok->Kinds.size(), 1U);
  EXPECT_EQ(ok->Kinds[0].Line, 3);
}

TEST(PatternTest, StarsAndCase) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"*", "", true},
      {"*", "anything", true},
      {"abc", "ABC", true},
      {"abc", "abcd", false},
      {"a*c", "abxxc", true},
      {"a*c", "abxxcd", false},
      {"*router*", "TP-LINK Wireless Router WR841N", true},
      {"windows*media*", "Windows Media Player Sharing", true},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "xxaxxbxxc", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& [pattern, text, want] : cases) {
    EXPECT_EQ(detail::MatchesPattern(pattern, text), want) << pattern << " ~ " << text;
  }
}

}  // namespace
}  // namespace identity
