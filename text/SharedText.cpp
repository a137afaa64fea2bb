// The shared block: a count and a length in front of the bytes, in one
// allocation, so a shared text costs one heap chunk and one pointer per value
// (a std::string per value would cost 32 bytes and, past 15 bytes, a chunk).
#include "text/SharedText.h"

#include <cstring>
#include <new>
#include <utility>

namespace tolvane {

struct SharedText::Block {
  std::uint32_t shares;
  std::size_t size;
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  void* memory = ::operator new(sizeof(Block) + text.size());
  block_ = new (memory) Block{1, text.size()};
  std::memcpy(block_->bytes(), text.data(), text.size());
}

SharedText::SharedText(const SharedText& other) noexcept : block_(other.block_) {
  if (block_ != nullptr) ++block_->shares;
}

// clang-tidy looks for a test of this == &other; the count does the work.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
SharedText& SharedText::operator=(const SharedText& other) noexcept {
  // Counted up before this value lets go, so that a text assigned to itself
  // (or to a copy of itself) is never freed on the way.
  Block* const incoming = other.block_;
  if (incoming != nullptr) ++incoming->shares;
  release();
  block_ = incoming;
  return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
  if (this != &other) {
    release();
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

std::string_view SharedText::view() const {
  return block_ == nullptr ? std::string_view() : std::string_view(block_->bytes(), block_->size);
}

std::size_t SharedText::size() const { return block_ == nullptr ? 0 : block_->size; }

std::uint32_t SharedText::shares() const { return block_ == nullptr ? 0 : block_->shares; }

void SharedText::release() noexcept {
  if (block_ == nullptr) return;
  if (--block_->shares == 0) {
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = nullptr;
}

}  // namespace tolvane
