// Fuzz target of the whole web request path: a head as a client sends it, read
// by a WebConnection, its path split, routed and percent-decoded by
// answerRequest on WebUsers of its own, the way the turn loop does, page
// files included. The first input byte picks the hub's encoding (none,
// windows-1252, UTF-8, Shift_JIS; low two bits) and whether a page folder is
// set (bit 2); the rest is a sequence of paths (libFuzzer's backslash-ended strings), each
// followed, from the input's end, by a control byte: seconds that pass before
// it (low six bits) and whether the hub lookups finish first (bit 6). The
// hub's name never resolves, so no byte leaves the process; the connection
// has no descriptor, and its reply is lost as a client's that went away: its
// events must go back to its web user. The page folder holds a few files, a
// hidden one, a sub-folder and links that point inside and outside it; no
// path may name a file outside it or a hidden one. A path of the live family
// goes to answerLiveRequest, as WebConnections sends it: it creates nobody,
// is answered (or held, for a web user) every time, and loses no event.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/Expect.h"
#include "gateway/api/LivePath.h"
#include "gateway/api/LiveRoutes.h"
#include "gateway/api/Routes.h"
#include "gateway/http/PageFiles.h"
#include "gateway/http/WebConnection.h"
#include "gateway/users/PollerToken.h"
#include "gateway/users/WebUsers.h"
#include "log/ConsoleLog.h"
#include "net/HostResolver.h"
#include "platform/Files.h"
#include "platform/Poller.h"
#include "platform/TextEncoding.h"
#include "platform/WakeSignal.h"
#include "settings/ServiceSettings.h"
#include "text/Strings.h"
#include "text/Utf8.h"

using namespace tolvane;

namespace {

constexpr std::size_t kMaxRequests = 64;
constexpr std::size_t kMaxPathBytes = 512;
constexpr std::uint64_t kWakeToken = pollerToken(TokenKind::Wake);
// Web user ids start at 1, so this ticket is never a web user's.
constexpr std::uint64_t kDrainTicket = 0;
constexpr const char* kHub = "hub.invalid";

bool failAtOnce(const std::string&, std::uint32_t*) { return false; }

ServiceSettings settingsForFuzzing() {
  ServiceSettings settings;
  settings.hubaddress = kHub;
  settings.hubport = 411;
  settings.hubtimeout = std::chrono::milliseconds(60000);
  settings.webtimeout = std::chrono::milliseconds(3000);
  return settings;
}

// A page folder with what a path may try to reach beside it, made once in
// a temporary folder and removed when the process ends.
struct PageFolder {
  PageFolder() {
    namespace fs = std::filesystem;
    top =
        fs::temp_directory_path() / ("tolvane-page-fuzz-" + std::to_string(std::random_device()()));
    const fs::path page = top / "page";
    fs::create_directories(page / "sub");
    fs::create_directories(top / "outside");
    fs::create_directories(top / "page-evil");
    for (const char* name : {"index.html", "app.js", "style.css", "notes.txt", "data.bin",
                             ".hidden.js", "sub/index.html", "sub/x.js"}) {
      std::ofstream(page / name) << name;
    }
    std::ofstream(top / "outside" / "secret.js") << "secret";
    std::ofstream(top / "page-evil" / "x.js") << "secret";
    fs::create_symlink("../outside/secret.js", page / "link-out.js");
    fs::create_symlink("app.js", page / "link-in.js");
    root = fs::canonical(page).string();
  }
  ~PageFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(top, ignored);
  }

  std::filesystem::path top;
  std::string root;  // canonical
};

// What outlives one input: the poller, the wake signal and the resolver's
// thread (a thread per input would cost more than the input), and the
// encodings. No input sees another's answers: each ends by draining the
// resolver (see drainResolver).
struct Machinery {
  Machinery() { poller.watch(wake.handle(), platform::kReadable, kWakeToken); }

  platform::Poller poller;
  platform::WakeSignal wake;
  HostResolver resolver{wake, failAtOnce};
  const std::unique_ptr<platform::TextEncoding> encodings[4] = {
      nullptr, platform::TextEncoding::open("CP1252"), platform::TextEncoding::open("UTF-8"),
      platform::TextEncoding::open("SHIFT_JIS")};
  PageFolder pages;
};

Machinery& machinery() {
  static Machinery shared;
  return shared;
}

// Everything one input's requests are served by, made afresh per input. The
// log is gathered and never written.
struct Service {
  Service(platform::TextEncoding* hubEncoding, std::string pageFolder)
      : encoding(hubEncoding), webroot(std::move(pageFolder)) {}

  ServiceSettings settings = settingsForFuzzing();
  platform::TextEncoding* encoding;
  std::string webroot;
  ConsoleLog log;
  MetricsCounters metrics;
  WebUsers users{settings, machinery().poller, machinery().resolver, log, metrics, WebUserLimits{},
                 encoding};
  std::vector<std::string> created;  // CIDs, in creation order
  std::uint64_t now = 1000;
};

bool sameEvent(const HubEvent& a, const HubEvent& b) {
  return a.type == b.type && a.first == b.first && a.second == b.second;
}

// Waits for the wake, as the turn loop does between turns.
void awaitWake() {
  std::vector<platform::Readiness> ready;
  machinery().poller.wait(ready, 1000);
  machinery().wake.drain();
}

// Waits until the lookup of every web user still waiting for one has been
// answered and taken, as the turn loop would once woken.
void finishLookups(Service& service) {
  for (;;) {
    bool waiting = false;
    for (const std::string& cid : service.created) {
      const WebUser* user = service.users.find(cid);
      if (user != nullptr && user->hub->state() == HubClient::State::AwaitingAddress)
        waiting = true;
    }
    if (!waiting) return;
    awaitWake();
    service.users.takeLookups(service.now);
  }
}

// The resolver answers in the order asked: once the answer to a question
// asked last has come, every answer owed to this input's web users has come
// with it and is dropped here.
void drainResolver() {
  machinery().resolver.request(kDrainTicket, kHub);
  std::vector<HostResolver::Answer> answers;
  for (;;) {
    machinery().resolver.takeAnswers(answers);
    for (const HostResolver::Answer& answer : answers) {
      if (answer.ticket == kDrainTicket) return;
    }
    awaitWake();
  }
}

// Each log line without its time prefix, which the clock may change.
std::vector<std::string> linesWithoutTime(std::string_view log) {
  std::vector<std::string> lines;
  split(lines, log, "\n");
  for (std::string& line : lines) {
    const std::size_t close = line.find("] ");
    if (close != std::string::npos) line.erase(0, close + 1);
  }
  return lines;
}

// A password travels in the path, so the log shows the request with
// "********" in its place. The hub never asks for one here, so every such
// request sends nothing: refused as malformed, or, from a web user, logged
// as a password nobody asked for or one for a closed hub connection; unless
// its path names a page file.
void checkPasswordRequestLog(std::string_view logged, const std::vector<std::string>& elements,
                             bool registered, bool pageFile, const CidTag& tag) {
  // The CID shows as its tag; a page file's path, the page's own, as it is.
  const std::string masked =
      elements[0] + "/" + tag.of(elements[1]) + "/" + elements[2] + "/********";
  const std::string shown =
      pageFile ? elements[0] + "/" + elements[1] + "/" + elements[2] + "/" + elements[3] : masked;
  const std::vector<std::string> refused = {" * Web request '" + consoleSafe(masked) + "' (4)..",
                                            " * Malformed request.", ""};
  const std::vector<std::string> unasked = {" * Web request '" + consoleSafe(masked) + "' (4)..",
                                            " * No password was asked for; nothing sent.", ""};
  // A web user whose hub connection is closed (none here ever opens)
  // sends nothing, and the log says so.
  const std::vector<std::string> closed = {" * Web request '" + consoleSafe(masked) + "' (4)..",
                                           " * The hub connection is closed; nothing sent.", ""};
  const std::vector<std::string> served = {" * Web request '" + consoleSafe(shown) + "' (4)..",
                                           " * Served a page file.", ""};
  const std::vector<std::string> lines = linesWithoutTime(logged);
  // A path that names a page file is that file (its query is no part of
  // it); a web user's well-formed answer is not malformed, only unasked for.
  if (pageFile) {
    FUZZ_EXPECT(lines == served);
  } else {
    FUZZ_EXPECT(lines == refused || (registered && (lines == unasked || lines == closed)));
  }
}

// A nick the gateway admitted can inject nothing into the hub's commands,
// in the bytes the hub gets.
void checkAdmittedNick(const Service& service, const std::string& nick) {
  const std::string hubBytes =
      service.encoding == nullptr ? nick : service.encoding->fromUtf8(nick);
  FUZZ_EXPECT(hubBytes.find_first_of(std::string_view("|$\r\n\0", 5)) == std::string::npos);
  if (service.encoding != nullptr) FUZZ_EXPECT(isValidUtf8(nick));
}

// A page file is one inside the folder, no element of it hidden, and a
// regular file (links followed, to a file inside as well). Every file of
// the folder holds its own name, those outside "secret".
void checkPageFile(const Service& service, const std::string& path) {
  const std::optional<PageFile> file = openPageFile(service.webroot, path);
  if (service.webroot.empty()) FUZZ_EXPECT(!file.has_value());
  if (!file) return;
  std::string content;
  FUZZ_EXPECT(platform::readFileAt(file->body, 0, file->body.size(), content));
  FUZZ_EXPECT(content != "secret");
  FUZZ_EXPECT(!content.empty() && content.front() != '.');
  FUZZ_EXPECT(file->head.find("\r\nContent-Length: " + std::to_string(content.size()) + "\r\n") !=
              std::string::npos);
}

// The waiting events of a web user, handed out or not, in the order they came.
std::deque<HubEvent> eventsOf(const WebUser& user) { return user.events.copyWaiting(); }

void serveLiveRequest(Service& service, WebConnection& connection) {
  const LiveParse parse = parseLivePath(connection.path());
  WebUser* before = parse.ok ? service.users.find(parse.request.cid) : nullptr;
  const std::size_t users = service.users.size();
  const std::deque<HubEvent> waiting =
      before != nullptr ? eventsOf(*before) : std::deque<HubEvent>();
  const std::uint64_t acknowledged = before != nullptr ? before->events.lastAcknowledged() : 0;
  MetricsCounters metrics;
  RouteContext route{service.users,      service.log,     service.now,
                     service.now + 3000, service.webroot, metrics};
  LiveContext context{route, 20000, true, [](WebUser&) {}};
  const std::size_t loggedBefore = service.log.gathered().size();
  const LiveHold hold = answerLiveRequest(connection, context);
  // A password is masked in the log, the path that carries it too.
  if (parse.ok && parse.request.kind == LiveRequest::Kind::Password) {
    const std::string_view logged = std::string_view(service.log.gathered()).substr(loggedBefore);
    FUZZ_EXPECT(logged.find("/********' (") != std::string_view::npos);
  }
  // Answered every time, or held for a web user the path names.
  FUZZ_EXPECT(hold.hold ? connection.phase() == WebConnection::Phase::Held
                        : connection.phase() != WebConnection::Phase::Reading);
  if (hold.hold) FUZZ_EXPECT(before != nullptr && hold.user == before->id);
  connection.finish();
  WebUser* after = parse.ok ? service.users.find(parse.request.cid) : nullptr;
  // Only a join creates, and only a leave forgets its web user.
  const bool join = parse.ok && parse.request.kind == LiveRequest::Kind::Join;
  FUZZ_EXPECT(service.users.size() <= users + (join && before == nullptr ? 1 : 0));
  if (before == nullptr) {
    FUZZ_EXPECT(after == nullptr ? service.users.size() == users : join);
    if (after != nullptr) {
      checkAdmittedNick(service, after->hub->session().nick());
      service.created.push_back(parse.request.cid);
    }
    return;
  }
  if (parse.request.kind == LiveRequest::Kind::Leave) {
    FUZZ_EXPECT(after == nullptr && service.users.size() + 1 == users);
    return;
  }
  FUZZ_EXPECT(after == before);
  // What waited still waits, behind what an acknowledgement let go of, a
  // reply lost or not: events stay until acknowledged.
  const std::deque<HubEvent> now = eventsOf(*after);
  const std::uint64_t released = after->events.lastAcknowledged() - acknowledged;
  FUZZ_EXPECT(released <= waiting.size() && now.size() >= waiting.size() - released);
  for (std::size_t i = released; i < waiting.size(); ++i)
    FUZZ_EXPECT(sameEvent(now[i - released], waiting[i]));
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
  // A path that carries a line break can smuggle a header in: one that
  // announces a body makes the request one that is refused unread, which
  // the request head's own fuzzer checks; nothing of it is served here.
  if (read == WebConnection::ReadResult::WithBody) {
    FUZZ_EXPECT(requested.find('\n') != std::string::npos);
    connection.finish();
    return;
  }
  FUZZ_EXPECT(read == WebConnection::ReadResult::PathReady);
  FUZZ_EXPECT(connection.path() == head.substr(4, version - 4));

  if (isLivePath(connection.path())) {
    serveLiveRequest(service, connection);
    return;
  }
  checkPageFile(service, connection.path());

  std::vector<std::string> elements;
  split(elements, connection.path(), "/");
  const bool namesCid = elements.size() >= 2;
  const bool passwordRequest = elements.size() == 4 && equalsIgnoringAsciiCase(elements[2], "pass");
  WebUser* before = namesCid ? service.users.find(elements[1]) : nullptr;
  const std::deque<HubEvent> pendingBefore =
      before != nullptr ? eventsOf(*before) : std::deque<HubEvent>();

  const std::size_t loggedBefore = service.log.gathered().size();
  RouteContext context{service.users,      service.log,     service.now,
                       service.now + 3000, service.webroot, service.metrics};
  answerRequest(connection, context);
  const bool replied = connection.phase() != WebConnection::Phase::Reading;
  if (passwordRequest)
    checkPasswordRequestLog(std::string_view(service.log.gathered()).substr(loggedBefore), elements,
                            before != nullptr, namesPageFile(service.webroot, connection.path()),
                            service.users.cidTag());
  // As the turn loop ends a connection: a reply that did not go out
  // acknowledges nothing, so its events stay with the web user.
  connection.finish();
  if (!connection.replyLost() && connection.impliedAck.user != 0)
    service.users.acknowledgeTaken(connection.impliedAck.user, connection.impliedAck.upTo);

  WebUser* after = namesCid ? service.users.find(elements[1]) : nullptr;
  if (before != nullptr) {
    // A registered CID is always answered (with a poll, or with the page file
    // its path names), and a poll that could
    // not be delivered loses none of the events it took.
    FUZZ_EXPECT(replied && connection.replyLost());
    FUZZ_EXPECT(after == before);
    const std::deque<HubEvent> pendingAfter = eventsOf(*after);
    FUZZ_EXPECT(pendingAfter.size() >= pendingBefore.size());
    for (std::size_t i = 0; i < pendingBefore.size(); ++i)
      FUZZ_EXPECT(sameEvent(pendingAfter[i], pendingBefore[i]));
  } else if (after != nullptr) {
    // Only four elements create a web user, under the decoded nick, and
    // never a password request.
    FUZZ_EXPECT(elements.size() == 4 && replied && !passwordRequest);
    // ... never under an empty CID, nor under one that names a page file.
    FUZZ_EXPECT(!elements[1].empty());
    if (!service.webroot.empty()) FUZZ_EXPECT(!namesPageFile(service.webroot, "/" + elements[1]));
    const std::string& nick = after->hub->session().nick();
    FUZZ_EXPECT(nick == percentDecode(elements[3]));
    checkAdmittedNick(service, nick);
    service.created.push_back(elements[1]);
  } else {
    // Nobody is owed a reply, unless the path names a page file, at any depth.
    const bool pageFile =
        !service.webroot.empty() && namesPageFile(service.webroot, connection.path());
    FUZZ_EXPECT(replied == pageFile);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FuzzedDataProvider input(data + 1, size - 1);
  {
    Service service(machinery().encodings[data[0] & 3].get(),
                    (data[0] & 4) != 0 ? machinery().pages.root : "");
    for (std::size_t i = 0; i < kMaxRequests && input.remaining_bytes() > 0; ++i) {
      const std::string requested = input.ConsumeRandomLengthString(kMaxPathBytes);
      const auto control = input.ConsumeIntegral<std::uint8_t>();
      service.now += (control & 0x3Fu) * 1000u;
      if ((control & 0x40u) != 0) finishLookups(service);
      service.users.expire(service.now);
      serveRequest(service, requested);
    }
  }
  drainResolver();
  return 0;
}
