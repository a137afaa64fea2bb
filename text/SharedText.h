// SharedText: an immutable byte string whose one heap copy is shared by every
// value made from it, counted by reference and freed with the last. Hub events
// carry their texts in it, so that the nick of a hub user reaches every web
// user's waiting list without a copy each. Counted without atomics: a text
// never leaves the thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

class SharedText {
 public:
  SharedText() = default;
  // Copies the bytes once; an empty text holds no memory at all.
  SharedText(std::string_view text);  // NOLINT: texts convert as strings do
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}
  SharedText(const SharedText& other) noexcept;
  SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedText& operator=(const SharedText& other) noexcept;
  SharedText& operator=(SharedText&& other) noexcept;
  ~SharedText() { release(); }

  std::string_view view() const;
  operator std::string_view() const { return view(); }  // NOLINT
  std::size_t size() const;
  bool empty() const { return block_ == nullptr; }
  // How many values share these bytes (0 for the empty text).
  std::uint32_t shares() const;

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }

 private:
  struct Block;
  void release() noexcept;

  Block* block_ = nullptr;
};

}  // namespace tolvane
