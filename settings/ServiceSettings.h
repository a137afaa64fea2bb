// ServiceSettings: the six settings of the service and the optional hub
// encoding and page folder, filled once at start from the "tolvane" section
// of "tolvane.ini" and read-only afterwards. The entry point owns the one
// process-wide value and passes it to whoever needs it.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane {

struct ServiceSettings {
  std::string hubaddress;
  std::int32_t hubport = 0;
  std::int64_t hubshare = 0;
  std::int32_t hubtimeout = 0;  // milliseconds, compared as unsigned
  std::int32_t webport = 0;
  std::int32_t webtimeout = 0;  // milliseconds, compared as unsigned
  // The iconv name of the hub's encoding; empty when the key is absent or
  // empty, and the hub's bytes then pass unconverted.
  std::string hubencoding;
  // The folder whose files are served as the chat page; optional, and empty
  // (no page served) when the file does not set it.
  std::string webroot;
};

// Reads the settings file and fills `settings`. On a file that cannot be
// read, a missing section or one
// of the six required keys, or a hub encoding the C library does not know,
// it prints the console line that says so, leaves `settings` untouched and
// returns false.
bool loadSettings(ServiceSettings& settings, const std::string& path = "tolvane.ini");

}  // namespace tolvane
