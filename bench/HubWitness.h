// HubWitness: a plain NMDC client of the soak's fake hub, logged in directly
// (no service in between), that reads every main-chat line the hub relays.
// The hub sends each chat line to all its clients in one pass and every
// connection's bytes leave in order, so the order the witness reads is the
// hub's order, and its reading time is the hub's send. One thread reads for
// the witness's life; the callback runs on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tolvane {

class HubWitness {
 public:
  using ChatSeen = std::function<void(std::string_view nick, std::string_view text)>;

  HubWitness(std::uint16_t hubPort, std::string nick, ChatSeen seen);
  HubWitness(const HubWitness&) = delete;
  HubWitness& operator=(const HubWitness&) = delete;
  ~HubWitness();

  bool connected() const { return fd_ >= 0; }
  // True once the hub greeted the nick and the witness sent its user information.
  bool loggedIn() const { return loggedIn_; }
  // The hub ended the connection or it broke: lines may have been missed.
  bool broken() const { return broken_; }

 private:
  void read();
  void handle(std::string_view command);
  bool sendAll(std::string_view bytes);

  int fd_ = -1;
  const std::string nick_;
  const ChatSeen seen_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> loggedIn_{false};
  std::atomic<bool> broken_{false};
  std::thread reader_;
};

}  // namespace tolvane
