// TextEncoding: conversion between a hub's encoding (an iconv name such as
// CP1252) and UTF-8, with the C library's iconv. Made once at start for the
// configured name and lent to every hub session; one thread uses it, and each
// call starts afresh, so sessions never see each other's state.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tolvane {

namespace platform {

class TextEncoding {
 public:
  // The converter for an encoding name, or null when the C library knows no
  // such encoding (or the empty name).
  static std::unique_ptr<TextEncoding> open(const std::string& name);
  static bool isKnown(const std::string& name) { return open(name) != nullptr; }

  TextEncoding(const TextEncoding&) = delete;
  TextEncoding& operator=(const TextEncoding&) = delete;
  ~TextEncoding();

  // Whether printable ASCII (but for backslash and tilde) converts to the same
  // bytes both ways. The hub protocol's words and separators are ASCII, so an encoding that
  // rewrites them (UTF-16, UTF-32, UTF-7) cannot carry it.
  bool keepsAscii();

  // Hub bytes as UTF-8. Every byte that is invalid in the encoding becomes
  // U+FFFD, so the result is always valid UTF-8 and nothing is dropped.
  std::string toUtf8(std::string_view bytes);
  // UTF-8 in the hub's encoding. A character the encoding lacks is
  // transliterated where the C library knows how ("ő" as "o" for CP1252),
  // and becomes "?" otherwise; so does every byte that is not valid UTF-8.
  std::string fromUtf8(std::string_view utf8);

 private:
  TextEncoding(void* toUtf8, void* fromUtf8, void* locale)
      : toUtf8_(toUtf8), fromUtf8_(fromUtf8), locale_(locale) {}

  void* toUtf8_;    // iconv_t from the encoding to UTF-8
  void* fromUtf8_;  // iconv_t from UTF-8 to the encoding, transliterating
  void* locale_;    // locale_t whose tables transliterate; null if none could be made
};

}  // namespace platform

}  // namespace tolvane
