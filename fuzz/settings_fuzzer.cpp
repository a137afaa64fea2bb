// Fuzz target of the settings: readIniFile on a file of random bytes (zero
// bytes, no final newline and huge lines included) reads what parseIniText
// makes of the same bytes, CR LF endings read like LF ones, and loadSettings
// either takes a section with every key, sensible time-outs, a hub encoding
// that exists (or none) and the page folder as written, or leaves the
// settings untouched. A first byte of 0xF0 or more makes the file the rest of
// the input with its last line repeated 16 to 2^19 times (at most 64 KB:
// sixteen of the reader's 4 KB chunks, small enough to leave time for other
// inputs). loadSettings prints its verdict on standard output: run with
// -close_fd_mask=1 to silence it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "fuzz/Expect.h"
#include "platform/TextEncoding.h"
#include "settings/IniFile.h"
#include "settings/ServiceSettings.h"

using namespace tolvane;

namespace {

constexpr std::size_t kMaxFileBytes = 64 << 10;

// The one file every input is written to, named at random so that parallel
// fuzzing jobs each have their own; removed when the process ends.
struct ScratchFile {
  ScratchFile()
      : path((std::filesystem::temp_directory_path() /
              ("tolvane-settings-fuzz-" + std::to_string(std::random_device()()) + ".ini"))
                 .string()) {}
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  const std::string path;
};

const std::string& scratchPath() {
  static const ScratchFile file;
  return file.path;
}

std::string fileBytes(std::string_view input) {
  if (input.empty() || static_cast<unsigned char>(input[0]) < 0xF0) return std::string(input);
  const std::string_view rest = input.substr(1);
  const std::size_t lastLineStart =
      rest.rfind('\n') == std::string_view::npos ? 0 : rest.rfind('\n') + 1;
  const std::string_view lastLine = rest.substr(lastLineStart);
  std::string bytes(rest);
  if (lastLine.empty()) return bytes;
  const std::size_t times = std::size_t{1} << (static_cast<unsigned char>(input[0]) - 0xF0 + 4);
  for (std::size_t i = 0; i < times && bytes.size() + lastLine.size() <= kMaxFileBytes; ++i)
    bytes.append(lastLine);
  return bytes;
}

// A new file each time: truncating one that holds data makes ext4 write the
// old data out first, which cost more than all the rest of an input.
bool writeFile(const std::string& path, const std::string& bytes) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

std::string withCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
       text.remove_prefix(end + 1)) {
    out.append(text.substr(0, end)).append("\r\n");
  }
  out.append(text);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = fileBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string& path = scratchPath();
  FUZZ_EXPECT(writeFile(path, bytes));

  const IniFile parsed = parseIniText(bytes);
  FUZZ_EXPECT(readIniFile(path).ini == parsed);
  FUZZ_EXPECT(parseIniText(withCrLf(bytes)) == parsed);

  ServiceSettings settings;
  settings.hubaddress = "untouched";
  settings.webtimeout = std::chrono::milliseconds(-7);
  if (loadSettings(settings, path)) {
    const IniSection& section = parsed.at("tolvane");
    FUZZ_EXPECT(settings.hubaddress == section.at("hubaddress"));
    FUZZ_EXPECT(settings.hubtimeout.count() > 0 && settings.webtimeout.count() > 0);
    const auto encoding = section.find("hubencoding");
    FUZZ_EXPECT(settings.hubencoding == (encoding == section.end() ? "" : encoding->second));
    FUZZ_EXPECT(settings.hubencoding.empty() ||
                platform::TextEncoding::isKnown(settings.hubencoding));
    const auto webroot = section.find("webroot");
    FUZZ_EXPECT(settings.webroot == (webroot == section.end() ? "" : webroot->second));
  } else {
    FUZZ_EXPECT(settings.hubaddress == "untouched" && settings.webtimeout.count() == -7);
  }
  return 0;
}
