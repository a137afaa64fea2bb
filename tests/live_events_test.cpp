// The live event store alone: numbering, acknowledgements that run ahead or
// backwards, the weight it counts against the pending bounds, and send
// numbers: a repeat, a repeat with another request, one that runs
// backwards, and the remembered window.
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>

#include "gateway/LiveEvents.h"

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
