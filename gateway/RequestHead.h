// RequestHead: the head of the one request a web connection carries, taken in
// as it arrives, in pieces of any size, until it yields its GET path or grows
// past its cap. Pure bytes: no socket, no clock. One per web connection, fed
// by WebConnection; tests feed it every split of a request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class RequestHead {
 public:
  // Room for a long chat line in percent-escaped UTF-8 and a browser's
  // headers; a head still unfinished past this is refused, not held.
  static constexpr std::size_t kMaxBytes = 64 * 1024;
  enum class State { Incomplete, Complete, TooLarge };

  // Takes the next bytes and says where the head stands. Once complete or
  // too large it takes nothing more.
  State append(std::string_view bytes);
  State state() const { return state_; }
  // The path between "GET " and " HTTP/1", undecoded; set once complete.
  const std::string& path() const { return path_; }

 private:
  bool findPath();

  std::string text_;
  std::size_t headEndSearchedTo_ = 0;
  bool headEnded_ = false;
  State state_ = State::Incomplete;
  std::string path_;
};
