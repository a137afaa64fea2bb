// A session with a hub encoding: windows-1252 and windows-1251 byte for byte
// on the hub's side and valid UTF-8 on the web side, both ways; characters
// the hub's encoding lacks; bytes invalid in it; the lock that stays raw;
// and the bytes passing unconverted without an encoding.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hub/NmdcSession.h"
#include "platform/TextEncoding.h"
#include "tests/support/HubEventRecord.h"
#include "text/LockToKey.h"
#include "text/Utf8.h"

using namespace tolvane;

namespace {

using Ev = HubEventRecord;
using platform::TextEncoding;

const std::string kTag = " <Tolvane V:1,M:A,H:1/0/0,S:5>$ $10  $$0$|";
const std::string kFffd = "\xef\xbf\xbd";

std::string fromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

std::unique_ptr<TextEncoding> encodingOf(const char* name) {
  auto encoding = TextEncoding::open(name);
  EXPECT_NE(encoding, nullptr) << name;
  return encoding;
}

// The events of the bytes, wire traces left out; every text must be UTF-8.
std::vector<Ev> eventsOf(NmdcSession& session, const std::string& bytes) {
  EXPECT_TRUE(session.receive(bytes));
  const std::vector<Ev> events = takeEventsSkippingWire(session);
  for (const Ev& e : events) {
    EXPECT_TRUE(isValidUtf8(e.first)) << e;
    EXPECT_TRUE(isValidUtf8(e.second)) << e;
  }
  return events;
}

std::string takeOutput(NmdcSession& session) {
  std::string output;
  output.swap(session.output());
  return output;
}

struct RoundTripCase {
  const char* encoding;
  std::string ownNick;     // UTF-8, as the web user asked for it
  std::string ownHubNick;  // the same in the hub's encoding
  std::string otherNick;   // UTF-8
  std::string otherHubNick;
  std::string text;        // UTF-8, every character held by the encoding
  std::string hubText;     // escaped, in the hub's encoding
  std::string webEscaped;  // escaped, in UTF-8: where the hub's text is not unescaped
};

const RoundTripCase kRoundTrips[] = {
    {"CP1252", "Zo\xc3\xab", "Zo\xeb", "Ren\xc3\xa9", "Ren\xe9",
     "caf\xc3\xa9 \xe2\x82\xac"
     "5 | \xe2\x80\x9cna\xc3\xafve\xe2\x80\x9d & $",
     "caf\xe9 \x80"
     "5 &#124; \x93na\xefve\x94 &amp; &#36;",
     "caf\xc3\xa9 \xe2\x82\xac"
     "5 &#124; \xe2\x80\x9cna\xc3\xafve\xe2\x80\x9d &amp; &#36;"},
    {"CP1251", "\xd0\x97\xd0\xbe\xd1\x8f", "\xc7\xee\xff", "\xd0\x9f\xd1\x91\xd1\x82\xd1\x80",
     "\xcf\xb8\xf2\xf0", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 | \xe2\x84\x96 5",
     "\xcf\xf0\xe8\xe2\xe5\xf2 &#124; \xb9 5",
     "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 &#124; \xe2\x84\x96 5"},
};

TEST(HubEncodingTest, TextRoundTripsBothWays) {
  for (const RoundTripCase& c : kRoundTrips) {
    SCOPED_TRACE(c.encoding);
    auto encoding = encodingOf(c.encoding);
    NmdcSession session(c.ownNick, 0, {}, encoding.get());

    // The login under the nick in the hub's encoding; the notice in UTF-8.
    eventsOf(session, "$Lock abc|");
    EXPECT_EQ(takeOutput(session), "$Supports NoGetINFO UserIP2|$Key " + lockToKey("abc") +
                                       "|$ValidateNick " + c.ownHubNick + "|");
    EXPECT_EQ(eventsOf(session, "$Hello " + c.ownHubNick + "|"),
              std::vector<Ev>{notice("Joined the hub as '" + c.ownNick + "'.")});
    EXPECT_EQ(takeOutput(session),
              "$Version 1,0091|$GetNickList|$MyINFO $ALL " + c.ownHubNick + kTag);

    // Web side to hub side, byte for byte.
    session.say(c.text);
    session.sendPrivate(c.otherNick, c.text);
    EXPECT_EQ(takeOutput(session), "<" + c.ownHubNick + "> " + c.hubText +
                                       "|$To: " + c.otherHubNick + " From: " + c.ownHubNick +
                                       " $<" + c.ownHubNick + "> " + c.hubText + "|");

    // Hub side to web side: the same texts come back as they were sent.
    EXPECT_EQ(eventsOf(session, "<" + c.otherHubNick + "> " + c.hubText + "|$To: " + c.ownHubNick +
                                    " From: " + c.otherHubNick + " $<" + c.otherHubNick + "> " +
                                    c.hubText + "|$HubName " + c.hubText + "|" + c.hubText + "|"),
              (std::vector<Ev>{chat(c.otherNick, c.text),
                               {HubEventType::Private, c.otherNick, c.text},
                               notice("Now talking on '" + c.webEscaped + "'."),
                               {HubEventType::HubName, "", c.webEscaped},
                               notice(c.webEscaped)}));

    // The roster holds the nicks as the events show them, in UTF-8.
    EXPECT_EQ(eventsOf(session, "$MyINFO $ALL " + c.otherHubNick + " " + c.hubText +
                                    "$ $LAN(T3)\x01$$5$|$Hello " + c.otherHubNick + "|$NickList " +
                                    c.otherHubNick + "$$|$Quit " + c.otherHubNick + "|"),
              (std::vector<Ev>{{HubEventType::Join, c.otherNick, ""},
                               {HubEventType::Update, c.otherNick, ""},
                               trace("Got a nicklist."),
                               {HubEventType::Update, c.otherNick, ""},
                               {HubEventType::Quit, c.otherNick, ""}}));
    EXPECT_EQ(session.roster().size(), 0u);
    eventsOf(session, "$MyINFO $ALL " + c.otherHubNick + " " + c.hubText + "$ $c$$5$|");
    ASSERT_EQ(session.roster().count(c.otherNick), 1u);
    // Its information stays in the hub's bytes: nothing reads its fields.
    EXPECT_EQ(session.roster().info(c.otherNick),
              "$ALL " + c.otherHubNick + " " + c.hubText + "$ $c$$5$");

    // The password goes in the hub's encoding as well.
    eventsOf(session, "$GetPass|");
    EXPECT_TRUE(session.sendPassword(c.otherNick));
    EXPECT_EQ(takeOutput(session), "$MyPass " + c.otherHubNick + "|");
  }
}

TEST(HubEncodingTest, CharactersTheHubsEncodingLacksAreTransliteratedOrQuestionMarks) {
  auto cp1252 = encodingOf("CP1252");
  NmdcSession session("bob", 0, {}, cp1252.get());
  // CJK and emoji have no transliteration into windows-1252.
  session.say("\xe4\xb8\xad ok \xf0\x9f\x98\x80");
  EXPECT_EQ(takeOutput(session), "<bob> ? ok ?|");
  session.sendPrivate("\xe4\xb8\xad", "x");
  EXPECT_EQ(takeOutput(session), "$To: ? From: bob $<bob> x|");
  // A nick the hub's encoding cannot hold goes with its stand-in, and the
  // hub's greeting of that stand-in is the own login.
  NmdcSession han(
      "\xe4\xb8\xad"
      "bob",
      0, {}, cp1252.get());
  eventsOf(han, "$Lock a|");
  EXPECT_EQ(takeOutput(han),
            "$Supports NoGetINFO UserIP2|$Key " + lockToKey("a") + "|$ValidateNick ?bob|");
  EXPECT_EQ(eventsOf(han, "$Hello ?bob|"), std::vector<Ev>{notice("Joined the hub as '\xe4\xb8\xad"
                                                                  "bob'.")});
}

TEST(HubEncodingTest, BytesInvalidInTheHubsEncodingBecomeReplacementCharacters) {
  auto cp1252 = encodingOf("CP1252");
  auto utf8 = encodingOf("UTF-8");
  NmdcSession western("alice", 0, {}, cp1252.get());
  EXPECT_EQ(eventsOf(western, "<b\x81> a\x81z|\x9d|"),
            (std::vector<Ev>{chat("b" + kFffd, "a" + kFffd + "z"), notice(kFffd)}));
  NmdcSession unicode("alice", 0, {}, utf8.get());
  EXPECT_EQ(eventsOf(unicode, "<bob> caf\xc3\xa9 \xff|<b\xc0\xaf> x|$HubName \xe2\x82|"),
            (std::vector<Ev>{chat("bob", "caf\xc3\xa9 " + kFffd),
                             chat("b" + kFffd + kFffd, "x"),
                             notice("Now talking on '" + kFffd + kFffd + "'."),
                             {HubEventType::HubName, "", kFffd + kFffd}}));
}

// The key is worked out from the lock's raw bytes, and goes out raw: a real
// hub's pair (its key holds bytes above 127) and a lock with such bytes.
TEST(HubEncodingTest, TheLockAndKeyStayRawBytes) {
  auto cp1251 = encodingOf("CP1251");
  const struct {
    std::string lock;
    std::string key;
  } cases[] = {
      {"EXTENDEDPROTOCOL1xraq??2ZH7skdU2eYW9lK_E1kGnix",
       fromHex("15d1c011b0a010104120d1b1b1c0c030d794a03101e42f2544434e303030252fd08621f74481f013"
               "7675c3e0e6557241a147a5c2927011")},
      {fromHex("455854454e44454450524f544f434f4c5f5c74795f6e58334d51794d3f5e4e56394a596c55724d6049"
               "32766e6978"),
       fromHex("15d1c011b0a010104120d1b1b1c0c030313082d0621363b6e7c1824327160181f63731539372f3d29"
               "2b744817011")},
      // Keys worked out by hand (see the lock-to-key tests).
      {"\x80\xff", "\xaf\xf7"},
      {"A\xc2", "/%DCN124%/8"},
  };
  for (const auto& c : cases) {
    NmdcSession session("alice", 0, {}, cp1251.get());
    ASSERT_TRUE(session.receive("$Lock " + c.lock + " Pk=x|"));
    EXPECT_EQ(takeOutput(session),
              "$Supports NoGetINFO UserIP2|$Key " + c.key + "|$ValidateNick alice|");
  }
  // Converted, such a lock would give another key.
  EXPECT_NE(lockToKey(cp1251->toUtf8("\x80\xff")), "\xaf\xf7");
}

TEST(HubEncodingTest, WithoutAnEncodingBytesPassUnconverted) {
  NmdcSession session("Zo\xeb", 0);
  ASSERT_TRUE(session.receive("<Ren\xe9> caf\xe9 \x81|"));
  EXPECT_EQ(takeEventsSkippingWire(session), std::vector<Ev>{chat("Ren\xe9", "caf\xe9 \x81")});
  session.say("caf\xc3\xa9");
  session.sendPrivate("Ren\xe9", "\xff");
  EXPECT_EQ(takeOutput(session), "<Zo\xeb> caf\xc3\xa9|$To: Ren\xe9 From: Zo\xeb $<Zo\xeb> \xff|");
}

}  // namespace
