// The live event store alone: numbering, acknowledgements that run ahead or
// backwards, the weight it counts against the pending bounds, the body of a
// poll made from the events it shares (its size kept as they come and go),
// and send numbers: a repeat, a repeat with another request, one that runs
// backwards, and the remembered window.
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>

#include "gateway/users/LiveEvents.h"

using namespace tolvane;

namespace {

std::deque<HubEvent> chat(std::initializer_list<const char*> texts) {
  std::deque<HubEvent> events;
  for (const char* text : texts) events.push_back(HubEvent{HubEventType::Chat, "Cy", text});
  return events;
}

TEST(LiveEvents, NumbersEventsAndForgetsOnlyWhatIsAcknowledged) {
  LiveEvents live;
  EXPECT_EQ(live.highestGiven(), 0u);
  EXPECT_EQ(live.acknowledge(0), LiveEvents::Ack::Taken);
  EXPECT_EQ(live.acknowledge(1), LiveEvents::Ack::Ahead);
  live.add(chat({"a", "bc"}));
  live.add(chat({"d"}));
  EXPECT_EQ(live.highestGiven(), 3u);
  EXPECT_EQ(live.size(), 3u);
  EXPECT_EQ(live.bytes(), 3 * (2 + 8) + 1 + 2 + 1u);  // "Cy" each, and "a", "bc", "d"
  EXPECT_EQ(live.numbering().first, 1u);
  EXPECT_EQ(live.acknowledge(4), LiveEvents::Ack::Ahead);
  EXPECT_EQ(live.size(), 3u);
  EXPECT_EQ(live.acknowledge(2), LiveEvents::Ack::Taken);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live.copyWaiting().front().second, "d");
  EXPECT_EQ(live.numbering().first, 3u);
  EXPECT_EQ(live.numbering().highest, 3u);
  EXPECT_EQ(live.bytes(), 2 + 8 + 1u);
  EXPECT_EQ(live.acknowledge(1), LiveEvents::Ack::Backwards);
  EXPECT_EQ(live.acknowledge(2), LiveEvents::Ack::Taken);  // the same again changes nothing
  EXPECT_EQ(live.size(), 1u);
  EXPECT_EQ(live.acknowledge(3), LiveEvents::Ack::Taken);
  EXPECT_EQ(live.size(), 0u);
  EXPECT_EQ(live.bytes(), 0u);
  live.add(chat({"e"}));
  EXPECT_EQ(live.numbering().first, 4u) << "a number is never used twice";
}

std::string written(LiveBodyWriter writer) {
  std::string body;
  writer.writeSome(body, std::numeric_limits<std::size_t>::max());
  EXPECT_TRUE(writer.done());
  return body;
}

// A backlog of 10 000 events, some with texts to escape: a poll that
// acknowledged what it had hands out only what is new, one that did not
// the whole backlog once, and each is measured and started the same way,
// by one more reference to the oldest link and no copy of an event (its
// texts are shared by no one more). The size told at once is the body's
// and the body is the one the events make on their own.
TEST(LiveEvents, APollHandsOutWhatWaitsFromTheEventsItSharesMeasuredAtOnce) {
  struct Case {
    std::uint64_t ack;
    bool closed;
    bool empty;
  };
  const Case cases[] = {{0, false, false},   {0, true, false},      {9990, false, false},
                        {9999, true, false}, {10000, false, false}, {10000, true, false},
                        {5000, false, true}};
  for (const Case& c : cases) {
    LiveEvents live;
    std::deque<HubEvent> events;
    for (int i = 0; i < 10000; ++i) {
      events.push_back(HubEvent{i % 3 == 0 ? HubEventType::Join : HubEventType::Chat,
                                "n" + std::to_string(i), i % 7 == 0 ? "a\\b\nc\r" : "text"});
    }
    live.add(std::move(events));
    ASSERT_EQ(live.acknowledge(c.ack), LiveEvents::Ack::Taken);
    const std::string expected = c.empty ? "live|10000\n" + std::string(c.closed ? "-1||\n" : "")
                                         : pollBody(live.copyWaiting(), c.closed, live.numbering());
    const SharedText probe = live.oldest() ? live.oldest()->event.second : SharedText("x");
    const std::uint32_t sharesBefore = probe.shares();
    LiveBodyWriter reply = live.reply(c.closed, c.empty);
    EXPECT_EQ(probe.shares(), sharesBefore) << "ack " << c.ack << ": an event was copied";
    if (live.oldest()) {
      EXPECT_EQ(live.oldest().use_count(), c.empty ? 1 : 2) << "ack " << c.ack;
    }
    EXPECT_EQ(reply.size(), expected.size()) << "ack " << c.ack;
    EXPECT_EQ(written(std::move(reply)), expected) << "ack " << c.ack;
  }
}

// A reply keeps what it has still to write when a later poll acknowledges
// it all, and nothing once it is done; a chain of 100 000 links (and the
// reply that holds its start) ends without recursion deep enough to break
// the stack.
TEST(LiveEvents, AReplyOutlivesTheAcknowledgementOfItsEventsAndLetsGoOfThemAtItsEnd) {
  LiveEvents live;
  live.add(chat({"a", "b", "c"}));
  const std::string expected = pollBody(live.copyWaiting(), false, live.numbering());
  const std::weak_ptr<LiveEvent> first = live.oldest();
  LiveBodyWriter reply = live.reply(false);
  ASSERT_EQ(live.acknowledge(3), LiveEvents::Ack::Taken);
  EXPECT_EQ(live.size(), 0u);
  EXPECT_EQ(live.bytes(), 0u);
  EXPECT_FALSE(first.expired()) << "the reply in flight holds its events";
  std::string body;
  reply.writeSome(body, 8);  // whole lines: "live|3\n" and the first event
  EXPECT_TRUE(first.expired()) << "a link written is let go of";
  reply.writeSome(body, 1000);
  EXPECT_EQ(body, expected);

  auto many = std::make_unique<LiveEvents>();
  std::deque<HubEvent> events(100000, HubEvent{HubEventType::Chat, "Cy", "x"});
  many->add(std::move(events));
  auto held = std::make_unique<LiveBodyWriter>(many->reply(false));
  many.reset();
  held.reset();
}

// Each send is looked at before it is acted on, then noted with what came
// of it: a repeat gets the first one's outcome, anything else under a
// number seen or passed is refused.
TEST(LiveEvents, ASendNumberIsActedOnOnceAndARepeatGetsTheFirstOutcome) {
  using Send = LiveEvents::Send;
  LiveEvents live;
  const std::uint64_t hello = LiveEvents::sendDigest('s', "", "hello");
  const std::uint64_t other = LiveEvents::sendDigest('s', "", "other");
  EXPECT_EQ(live.seeSend(1, hello), Send::New);
  live.noteSend(1, hello, true);
  EXPECT_EQ(live.seeSend(1, hello), Send::Done);
  EXPECT_EQ(live.seeSend(1, other), Send::Refused) << "the same number with another text";
  EXPECT_EQ(live.seeSend(7, other), Send::New) << "numbers may skip";
  live.noteSend(7, other, false);
  EXPECT_EQ(live.seeSend(7, other), Send::Refused) << "refused, and so again";
  EXPECT_EQ(live.seeSend(3, hello), Send::Refused) << "backwards: never seen, never to be acted on";
  EXPECT_EQ(live.seeSend(0, hello), Send::Refused);
  EXPECT_EQ(live.seeSend(1, hello), Send::Done);
  EXPECT_EQ(live.seeSend(8, hello), Send::New);
}

TEST(LiveEvents, OnlyTheLatestSendsAreRememberedForTheirRepeats) {
  LiveEvents live;
  const std::uint64_t text = LiveEvents::sendDigest('s', "", "x");
  const std::uint64_t sends = LiveEvents::kRememberedSends + 1;
  for (std::uint64_t number = 1; number <= sends; ++number) live.noteSend(number, text, true);
  EXPECT_EQ(live.seeSend(1, text), LiveEvents::Send::Refused);
  EXPECT_EQ(live.seeSend(2, text), LiveEvents::Send::Done);
  EXPECT_EQ(live.seeSend(sends, text), LiveEvents::Send::Done);
}

// Kind, target and text each tell requests apart, however the bytes fall
// between target and text.
TEST(LiveEvents, TheDigestTellsKindTargetAndTextApart) {
  const std::uint64_t base = LiveEvents::sendDigest('p', "Al", "hi");
  EXPECT_EQ(LiveEvents::sendDigest('p', "Al", "hi"), base);
  EXPECT_NE(LiveEvents::sendDigest('s', "Al", "hi"), base);
  EXPECT_NE(LiveEvents::sendDigest('p', "A", "lhi"), base);
  EXPECT_NE(LiveEvents::sendDigest('p', "Al", "hi "), base);
  EXPECT_NE(LiveEvents::sendDigest('p', "", "Alhi"), base);
}

}  // namespace
