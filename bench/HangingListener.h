// HangingListener: a loopback listener that makes every new connect to it
// hang, as a host that drops connection attempts does: it listens with a
// backlog of 0 and fills its accept queue with connections it never accepts,
// so the kernel drops the next SYNs and their senders retry for minutes.
// Holds its descriptors while it lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane {

class HangingListener {
 public:
  HangingListener();
  HangingListener(const HangingListener&) = delete;
  HangingListener& operator=(const HangingListener&) = delete;
  ~HangingListener();

  // True once a connect was seen to hang.
  bool full() const { return full_; }
  std::uint16_t port() const { return port_; }
  // Connects to the port that wait for the handshake's answer right now
  // (SYN_SENT in /proc/net/tcp): the ones that hang.
  std::size_t hangingConnects() const;

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
  bool full_ = false;
};

}  // namespace tolvane
