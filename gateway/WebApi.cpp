// The web API's routes and the per-turn service of the web users. A request
// names its web user by the CID in path element 1; element 2 is the command
// and elements 3 and 4 its arguments. Every request that names a registered
// CID is answered with a poll, whatever its command did.
#include "gateway/WebApi.h"

#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/ConsoleLog.h"
#include "gateway/PollReply.h"
#include "gateway/RequestReader.h"
#include "gateway/StaticFiles.h"
#include "platform/Platform.h"
#include "text/Strings.h"

namespace {

// The body that announces a new web user: no line end and no events.
constexpr std::string_view kNewUserBody = "0||";

// The log names a hub client by its object's address. Printed from the whole
// pointer width rather than with "%x", which would cut a 64-bit address to
// its low half and could give two live clients the same number.
std::uintptr_t hubIdentity(const HubClient* hub) {
  return reinterpret_cast<std::uintptr_t>(hub);
}

void logMalformed() { consolePrint("%s * Malformed request.\n", timePrefix().c_str()); }

// "|" ends a protocol command and "$" starts one; the nick goes into commands
// unescaped, so a nick holding either could inject commands into the hub.
bool isAdmissibleNick(const std::string& nick) {
  return nick.find_first_of("|$") == std::string::npos;
}

// The element must be the word as a whole, letter case aside. The length is
// compared as well because a raw zero byte in the path would otherwise end
// the comparison early and let "say" followed by anything pass.
bool isCommand(const std::string& element, const char* word) {
  return element.size() == std::strlen(word) && platform::_stricmp(element.c_str(), word) == 0;
}

std::uint32_t webTimeout(const ServiceSettings& settings) {
  return static_cast<std::uint32_t>(settings.webtimeout);
}

// A 4-element request for a CID that is not registered: the web user is
// created with its own hub client, which logs in under element 3 as the nick.
void createWebUser(Socket& connection, WebUserRegistry& registry, const ServiceSettings& settings,
                   const std::vector<std::string>& elements) {
  const std::string& cid = elements[1];
  const std::string nick = percentDecode(elements[3]);
  if (!isAdmissibleNick(nick)) {
    logMalformed();
    return;
  }
  // Holds the whole service while the hub is looked up and connected to; a
  // failed connection still yields a client, one whose Socket is closed.
  auto hub = std::make_unique<HubClient>(settings.hubaddress.c_str(), settings.hubport,
                                         nick.c_str(), settings.hubshare);
  const std::uintptr_t identity = hubIdentity(hub.get());
  WebUser& user = registry[cid];
  user.hub = std::move(hub);
  user.lastRequestTick = platform::GetTickCount();
  consolePrint("%s * New hub 0x%" PRIxPTR " for user CID '%s' (nick '%s').\n", timePrefix().c_str(),
               identity, consoleSafe(cid).c_str(), consoleSafe(nick).c_str());
  sendReply(connection, kNewUserBody, webTimeout(settings));
}

// The command of a request for a registered CID. Shapes other than 4 and 5
// elements are plain polls and log nothing.
void actOnCommand(WebUser& user, const std::vector<std::string>& elements) {
  if (elements.size() == 4) {
    if (!isCommand(elements[2], "say")) {
      logMalformed();
      return;
    }
    user.hub->say(percentDecode(elements[3]));
    consolePrint("%s * Posted to mainchat.\n", timePrefix().c_str());
  } else if (elements.size() == 5) {
    if (!isCommand(elements[2], "pm")) {
      logMalformed();
      return;
    }
    const std::string target = percentDecode(elements[3]);
    if (!isAdmissibleNick(target)) {
      logMalformed();
      return;
    }
    user.hub->sendPrivate(target, percentDecode(elements[4]));
    consolePrint("%s * Dispatched private message.\n", timePrefix().c_str());
  }
}

// Hands out everything pending, then lets the hub connection receive once:
// what that brings in reaches a later poll, so this reply holds only what
// the turns before it moved over.
void answerPoll(Socket& connection, WebUser& user, const ServiceSettings& settings) {
  std::string body = takePendingLines(user.pending);
  user.hub->pump();
  if (!user.hub->socket().isOpen()) {
    body += kClosedHubLine;
  }
  sendReply(connection, body, webTimeout(settings));
  // After the reply: a slow client's reply time does not count as silence.
  user.lastRequestTick = platform::GetTickCount();
}

// A request that names no web user and creates none (two or three elements)
// may ask for a file of the page folder. Whatever is not served that way
// stays the malformed request it always was.
bool servePageFile(Socket& connection, const std::string& path, std::size_t elementCount,
                   const ServiceSettings& settings) {
  if (settings.webroot.empty() || (elementCount != 2 && elementCount != 3)) return false;
  const std::optional<std::string> reply = pageFileReply(settings.webroot, path);
  if (!reply) return false;
  sendWholeReply(connection, *reply, webTimeout(settings));
  consolePrint("%s * Served a page file.\n", timePrefix().c_str());
  return true;
}

// Nothing is sent to the hub before the close: the web user is gone, and
// the hub learns so from the connection's end.
void dropWebUser(WebUserRegistry& registry, WebUserRegistry::iterator entry) {
  HubClient& hub = *entry->second.hub;
  consolePrint("%s * Dropping hub %" PRIxPTR " (timeout from web user).\n", timePrefix().c_str(),
               hubIdentity(&hub));
  hub.socket().close();
  entry->second.hub.reset();
  registry.erase(entry);
}

}  // namespace

void handleWebRequest(Socket& connection, WebUserRegistry& registry,
                      const ServiceSettings& settings) {
  // One log line in three pieces: its head stands on the console while the
  // request is read, so a client that holds the loop shows as such.
  consolePrint("%s * Web request", timePrefix().c_str());
  const std::string path = readRequestPath(connection, webTimeout(settings));
  std::vector<std::string> elements;
  split(elements, path, "/");
  // The path and the element count finish the line in one write: every
  // write is flushed, and each flush wakes whoever reads the console.
  consolePrint(" '%s' (%d)..\n", consoleSafe(path).c_str(), static_cast<int>(elements.size()));

  // Element 0, before the first "/", is never looked at.
  if (elements.size() < 2) {
    logMalformed();
    return;
  }
  const auto found = registry.find(elements[1]);
  if (found == registry.end()) {
    // Without a web user nobody is owed a reply.
    if (elements.size() == 4) {
      createWebUser(connection, registry, settings, elements);
    } else if (!servePageFile(connection, path, elements.size(), settings)) {
      logMalformed();
    }
    return;
  }
  actOnCommand(found->second, elements);
  answerPoll(connection, found->second, settings);
}

void serviceWebUsers(WebUserRegistry& registry, const ServiceSettings& settings) {
  const auto hubtimeout = static_cast<std::uint32_t>(settings.hubtimeout);
  for (auto entry = registry.begin(); entry != registry.end(); ++entry) {
    WebUser& user = entry->second;
    HubEvent event = user.hub->popEvent();
    if (event.type != HubEventType::None && event.type != HubEventType::Trace) {
      user.pending.push_back(std::move(event));
    }
    // Unsigned difference: the counter's wrap does no harm.
    const std::uint32_t silence = platform::GetTickCount() - user.lastRequestTick;
    if (silence > hubtimeout) {
      // At most one drop per turn; the web users after it wait for the next.
      dropWebUser(registry, entry);
      return;
    }
  }
}
