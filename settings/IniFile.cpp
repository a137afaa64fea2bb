#include "settings/IniFile.h"

#include "platform/Files.h"
#include "platform/SocketCalls.h"
#include "text/Strings.h"

namespace tolvane {

namespace {

// Removes every carriage return, wherever it stands, so that files written
// with CR LF endings read exactly like files with bare line feeds.
std::string withoutCarriageReturns(std::string_view line) {
  std::string cleaned;
  cleaned.reserve(line.size());
  for (const char c : line) {
    if (c != '\r') cleaned += c;
  }
  return cleaned;
}

// Applies one line to the file being built. `current` is the name of the
// section that entries go to; a header changes it.
void applyLine(const std::string& line, IniFile& ini, std::string& current) {
  if (line.size() < 2) return;
  if (line[0] == '#') return;  // only the very first byte makes a comment
  if (line[0] == '[') {
    const std::size_t close = line.find(']', 1);
    if (close == std::string::npos) return;  // no header: keep the current section
    current = line.substr(1, close - 1);
    ini[current];  // a header alone makes its section exist
    return;
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return;
  ini[current][line.substr(0, equals)] = line.substr(equals + 1);
}

}  // namespace

IniFile parseIniText(std::string_view text) {
  text = upToZero(text);

  IniFile ini;
  std::string current;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    applyLine(withoutCarriageReturns(line), ini, current);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return ini;
}

IniFileRead readIniFile(const std::string& path) {
  IniFileRead read;
  std::string text;
  const int error = platform::readWholeFile(path, text);
  if (error != 0) {
    read.failure = platform::errorText(error);
    return read;
  }
  read.ini = parseIniText(text);
  return read;
}

}  // namespace tolvane
