#include "settings/ServiceSettings.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "log/ConsoleLog.h"
#include "platform/TextEncoding.h"
#include "settings/IniFile.h"
#include "text/Ipv4Address.h"
#include "text/Strings.h"

namespace tolvane {

namespace {

// The required keys, in the order in which a missing one is reported.
constexpr const char* kKeys[] = {"hubaddress", "hubport", "hubshare",
                                 "hubtimeout", "webport", "webtimeout"};

// The standard decimal conversion: leading white space, an optional sign,
// then digits up to the first non-digit; no digits give 0. A number beyond
// the range of 64 bits comes back as the nearest bound (strtoll clamps).
std::int64_t toInt64(const std::string& value) { return std::strtoll(value.c_str(), nullptr, 10); }

// As toInt64, clamped to the nearest bound of a 32-bit field, so that a
// mistyped port or time-out gives the largest or smallest value rather than
// whatever its low 32 bits happen to be.
std::int32_t toInt32(const std::string& value) {
  const std::int64_t wide = toInt64(value);
  if (wide > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (wide < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(wide);
}

// A port number beyond 16 bits, or below zero, is used by its low 16 bits,
// as the socket calls would take it.
std::uint16_t lowSixteenBits(std::int32_t number) { return static_cast<std::uint16_t>(number); }

// An optional key's value, or "" when the file does not set it.
std::string optional(const IniSection& entries, const char* key) {
  const auto found = entries.find(key);
  return found == entries.end() ? std::string() : found->second;
}

// The comma-separated IPv4 addresses of `trustedproxies`, blanks around each
// allowed. False with the entry that is no address in `wrong`.
bool readAddressList(const std::string& value, std::vector<std::uint32_t>& addresses,
                     std::string& wrong) {
  std::vector<std::string> entries;
  splitChar(entries, value, ',');
  for (const std::string& entry : entries) {
    const std::size_t first = entry.find_first_not_of(" \t");
    const std::string bare = first == std::string::npos
                                 ? ""
                                 : entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
    if (bare.empty() && entries.size() == 1) return true;  // an empty list
    const std::optional<std::uint32_t> address = parseIpv4(bare);
    if (!address) {
      wrong = bare;
      return false;
    }
    addresses.push_back(*address);
  }
  return true;
}

}  // namespace

bool loadSettings(ServiceSettings& settings, const std::string& path) {
  const IniFileRead read = readIniFile(path);
  if (!read.failure.empty()) {
    consolePrintAt(LogPriority::Error, "%s * Failed to read the settings file '%s' (%s).\n",
                   timePrefix().c_str(), consoleSafe(path).c_str(), read.failure.c_str());
    return false;
  }
  const IniFile& ini = read.ini;
  const auto section = ini.find("tolvane");
  if (section == ini.end()) {
    consolePrintAt(LogPriority::Error, "%s * Failed to parse the settings (missing section).\n",
                   timePrefix().c_str());
    return false;
  }
  const IniSection& entries = section->second;
  for (const char* key : kKeys) {
    if (entries.count(key) == 0) {
      consolePrintAt(LogPriority::Error,
                     "%s * Failed to parse the settings (missing '%s' entry).\n",
                     timePrefix().c_str(), key);
      return false;
    }
  }
  // A time-out of zero or below makes no sense: zero would fail every request,
  // and a negative one, read as unsigned, would wait for weeks.
  for (const char* key : {"hubtimeout", "webtimeout"}) {
    if (toInt32(entries.at(key)) <= 0) {
      consolePrintAt(
          LogPriority::Error,
          "%s * Failed to parse the settings ('%s' must be a positive number of milliseconds).\n",
          timePrefix().c_str(), key);
      return false;
    }
  }
  // Optional: without it the service passes the hub's bytes as they are.
  const auto encoding = entries.find("hubencoding");
  const std::string hubencoding = encoding == entries.end() ? std::string() : encoding->second;
  if (!hubencoding.empty() && !platform::TextEncoding::isKnown(hubencoding)) {
    consolePrintAt(LogPriority::Error,
                   "%s * Failed to parse the settings (unknown hub encoding '%s').\n",
                   timePrefix().c_str(), consoleSafe(hubencoding).c_str());
    return false;
  }
  if (!hubencoding.empty() && !platform::TextEncoding::open(hubencoding)->keepsAscii()) {
    consolePrintAt(
        LogPriority::Error,
        "%s * Failed to parse the settings (hub encoding '%s' does not keep ASCII as it is).\n",
        timePrefix().c_str(), consoleSafe(hubencoding).c_str());
    return false;
  }
  // Optional limits: absent or 0 is none (the chat rate's absent is its
  // default); a negative one is a mistake, not a
  // wish for none, and would otherwise pass unnoticed.
  for (const char* key : {"webconnectionsperaddress", "joinsperminute", "hubconnections",
                          "hubloginsperminute", "chatlines", "chatseconds"}) {
    if (toInt32(optional(entries, key)) < 0) {
      consolePrintAt(LogPriority::Error,
                     "%s * Failed to parse the settings ('%s' must not be negative).\n",
                     timePrefix().c_str(), key);
      return false;
    }
  }
  const std::string hubmyip = optional(entries, "hubmyip");
  if (!hubmyip.empty() && hubmyip != "0" && hubmyip != "1") {
    consolePrintAt(LogPriority::Error,
                   "%s * Failed to parse the settings ('hubmyip' must be 0 or 1).\n",
                   timePrefix().c_str());
    return false;
  }
  std::vector<std::uint32_t> trustedproxies;
  std::string wrongProxy;
  if (!readAddressList(optional(entries, "trustedproxies"), trustedproxies, wrongProxy)) {
    consolePrintAt(LogPriority::Error,
                   "%s * Failed to parse the settings (trusted proxy '%s' is no IPv4 address).\n",
                   timePrefix().c_str(), consoleSafe(wrongProxy).c_str());
    return false;
  }
  // Loopback unless the operator says otherwise: the metrics and the health
  // are for the operator's tools, not for the Internet.
  const std::string statusaddress = optional(entries, "statusaddress");
  const std::optional<std::uint32_t> statusHost =
      statusaddress.empty() ? std::optional<std::uint32_t>(0x7F000001) : parseIpv4(statusaddress);
  if (!statusHost) {
    consolePrintAt(LogPriority::Error,
                   "%s * Failed to parse the settings (status address '%s' is no IPv4 address).\n",
                   timePrefix().c_str(), consoleSafe(statusaddress).c_str());
    return false;
  }
  settings.hubaddress = entries.at("hubaddress");
  settings.hubportAsWritten = toInt32(entries.at("hubport"));
  settings.hubport = lowSixteenBits(settings.hubportAsWritten);
  settings.hubshare = toInt64(entries.at("hubshare"));
  settings.hubtimeout = std::chrono::milliseconds(toInt32(entries.at("hubtimeout")));
  settings.webportAsWritten = toInt32(entries.at("webport"));
  settings.webport = lowSixteenBits(settings.webportAsWritten);
  settings.webtimeout = std::chrono::milliseconds(toInt32(entries.at("webtimeout")));
  settings.hubencoding = hubencoding;
  const auto webroot = entries.find("webroot");
  settings.webroot = webroot == entries.end() ? std::string() : webroot->second;
  // Checked not negative above. An empty value is taken as an absent one:
  // switching the limit off takes a written 0, never a line whose value was
  // lost.
  const std::string connections = optional(entries, "webconnectionsperaddress");
  settings.webconnectionsperaddress = connections.empty()
                                          ? kDefaultConnectionsPerAddress
                                          : static_cast<std::uint32_t>(toInt32(connections));
  settings.joinsperminute =
      static_cast<std::uint32_t>(toInt32(optional(entries, "joinsperminute")));
  settings.hubconnections =
      static_cast<std::uint32_t>(toInt32(optional(entries, "hubconnections")));
  settings.hubloginsperminute =
      static_cast<std::uint32_t>(toInt32(optional(entries, "hubloginsperminute")));
  const std::string chatlines = optional(entries, "chatlines");
  settings.chatlines =
      chatlines.empty() ? kDefaultChatLines : static_cast<std::uint32_t>(toInt32(chatlines));
  const std::string chatseconds = optional(entries, "chatseconds");
  settings.chatseconds =
      chatseconds.empty() ? kDefaultChatSeconds : static_cast<std::uint32_t>(toInt32(chatseconds));
  settings.trustedproxies = std::move(trustedproxies);
  settings.hubmyip = hubmyip == "1";
  settings.banfile = optional(entries, "banfile");
  if (entries.count("statusport") != 0) {
    settings.statusport = lowSixteenBits(toInt32(entries.at("statusport")));
  } else {
    settings.statusport.reset();
  }
  settings.statusaddress = *statusHost;
  return true;
}

}  // namespace tolvane
