// Fuzz target of the whole web request path: a head as a client sends it, read
// by a WebConnection, its path split, routed and percent-decoded by
// answerRequest on WebUsers of its own, the way the turn loop does. The input
// is a sequence of paths (libFuzzer's backslash-ended strings), each followed,
// from the input's end, by a control byte: seconds that pass before it
// (low six bits) and whether the hub lookups finish first (bit 6). The hub's
// name never resolves, so no byte leaves the process; the connection has no
// descriptor, and its reply is lost as a client's that went away: its events
// must go back to its web user.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fuzz/Expect.h"
#include "gateway/Routes.h"
#include "gateway/WebConnection.h"
#include "gateway/WebUsers.h"
#include "log/ConsoleLog.h"
#include "net/HostResolver.h"
#include "platform/Poller.h"
#include "platform/WakeSignal.h"
#include "settings/ServiceSettings.h"
#include "text/Strings.h"

namespace {

constexpr std::size_t kMaxRequests = 64;
constexpr std::size_t kMaxPathBytes = 512;
constexpr std::uint64_t kWakeToken = 1;

bool failAtOnce(const std::string&, std::uint32_t*) { return false; }

ServiceSettings settingsForFuzzing() {
  ServiceSettings settings;
  settings.hubaddress = "hub.invalid";
  settings.hubport = 411;
  settings.hubtimeout = 60000;
  settings.webtimeout = 3000;
  return settings;
}

// Everything one input's requests are served by; made afresh per input so
// that no input sees what another left behind. The log is gathered and never
// written.
struct Service {
  Service() { poller.watch(wake.handle(), platform::kReadable, kWakeToken); }

  ServiceSettings settings = settingsForFuzzing();
  platform::Poller poller;
  platform::WakeSignal wake;
  HostResolver resolver{wake, failAtOnce};
  ConsoleLog log;
  WebUsers users{settings, poller, resolver, log};
  std::vector<std::string> created;  // CIDs, in creation order
  std::uint64_t now = 1000;
};

bool sameEvent(const HubEvent& a, const HubEvent& b) {
  return a.type == b.type && a.first == b.first && a.second == b.second;
}

// Waits until the lookup of every web user still waiting for one has been
// answered and taken, as the turn loop would once woken.
void finishLookups(Service& service) {
  std::vector<platform::Readiness> ready;
  for (;;) {
    bool waiting = false;
    for (const std::string& cid : service.created) {
      const WebUser* user = service.users.find(cid);
      if (user != nullptr && user->hub->state() == HubClient::State::AwaitingAddress) waiting = true;
    }
    if (!waiting) return;
    service.poller.wait(ready, 1000);
    service.wake.drain();
    service.users.takeLookups();
  }
}

void serveRequest(Service& service, const std::string& requested) {
  const std::string head = "GET " + requested + " HTTP/1.1\r\nHost: tolvane.test\r\n\r\n";
  Socket socket;  // closed: nothing is read from or sent to the system
  socket.inbox() = head;
  WebConnection connection(std::move(socket), service.now + 3000);
  const WebConnection::ReadResult read = connection.readHead();
  // The path runs to the first " HTTP/1"; an empty one (or one that starts
  // with "HTTP/1") is no request, and the client has ended.
  const std::size_t version = head.find(" HTTP/1");
  if (version <= 4) {
    FUZZ_EXPECT(read == WebConnection::ReadResult::Failed);
    logUnreadRequest(service.log);
    connection.finish();
    return;
  }
  FUZZ_EXPECT(read == WebConnection::ReadResult::PathReady);
  FUZZ_EXPECT(connection.path() == head.substr(4, version - 4));

  std::vector<std::string> elements;
  split(elements, connection.path(), "/");
  const bool namesCid = elements.size() >= 2;
  WebUser* before = namesCid ? service.users.find(elements[1]) : nullptr;
  const std::deque<HubEvent> pendingBefore = before != nullptr ? before->pending : std::deque<HubEvent>();

  RouteContext context{service.users, service.log, service.now, service.now + 3000};
  answerRequest(connection, context);
  const bool replied = connection.phase() != WebConnection::Phase::Reading;
  // As the turn loop ends a connection: a reply that did not go out gives its
  // events back.
  connection.finish();
  if (connection.replyLost()) service.users.giveBack(connection.heldFor, connection.heldEvents);

  WebUser* after = namesCid ? service.users.find(elements[1]) : nullptr;
  if (before != nullptr) {
    // A registered CID is always answered with a poll, and a poll that could
    // not be delivered loses none of the events it took.
    FUZZ_EXPECT(replied && connection.replyLost());
    FUZZ_EXPECT(after == before);
    FUZZ_EXPECT(after->pending.size() >= pendingBefore.size());
    for (std::size_t i = 0; i < pendingBefore.size(); ++i) FUZZ_EXPECT(sameEvent(after->pending[i], pendingBefore[i]));
  } else if (after != nullptr) {
    // Only four elements create a web user, under the decoded nick, which can
    // inject nothing into the hub's commands.
    FUZZ_EXPECT(elements.size() == 4 && replied);
    const std::string& nick = after->hub->session().nick();
    FUZZ_EXPECT(nick == percentDecode(elements[3]));
    FUZZ_EXPECT(nick.find_first_of("|$") == std::string::npos);
    service.created.push_back(elements[1]);
  } else {
    // Nobody is owed a reply.
    FUZZ_EXPECT(!replied);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Service service;
  for (std::size_t i = 0; i < kMaxRequests && input.remaining_bytes() > 0; ++i) {
    const std::string requested = input.ConsumeRandomLengthString(kMaxPathBytes);
    const auto control = input.ConsumeIntegral<std::uint8_t>();
    service.now += (control & 0x3Fu) * 1000u;
    if ((control & 0x40u) != 0) finishLookups(service);
    service.users.expire(service.now);
    serveRequest(service, requested);
  }
  return 0;
}
