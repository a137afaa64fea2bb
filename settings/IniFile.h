// IniFile: the sections and entries of an INI-style settings file, read once
// at start and dropped after the settings are taken from it. The parser works
// on the file's bytes so that tests can feed it any text.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tolvane {

// Key to value, compared byte for byte, nothing trimmed.
using IniSection = std::map<std::string, std::string>;
// Section name to its entries; entries before the first header belong to "".
using IniFile = std::map<std::string, IniSection>;

// Parses the text up to its first NUL byte.
IniFile parseIniText(std::string_view text);
struct IniFileRead {
  IniFile ini;
  // Why the file could not be read, as the system says it ("No such file or
  // directory"); empty when it was read, and `ini` is empty otherwise.
  std::string failure;
};

// Reads and parses the file.
IniFileRead readIniFile(const std::string& path);

}  // namespace tolvane
