// ResettingProxy: a loopback proxy between web clients and the service that
// loses replies the way a dropping link or a failing proxy does: it passes
// requests on as they come, reads each reply whole from the service (so the
// service has written it and the kernel took it), and hands it to the client,
// except every tenth (or every `period`-th) reply of all: that one it drops,
// and it resets the client's connection instead. One thread per client
// connection; lives for one measurement, and ends every connection when
// destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

namespace tolvane {

class ResettingProxy {
 public:
  ResettingProxy(std::uint16_t servicePort, std::size_t period);
  ~ResettingProxy();
  ResettingProxy(const ResettingProxy&) = delete;
  ResettingProxy& operator=(const ResettingProxy&) = delete;

  bool listening() const { return listener_ >= 0; }
  std::uint16_t port() const { return port_; }

  std::uint64_t replies() const { return replies_; }  // every reply read from the service
  std::uint64_t resets() const { return resets_; }

 private:
  void acceptLoop();
  void relay(int client);

  const std::uint16_t servicePort_;
  const std::size_t period_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> replies_{0};
  std::atomic<std::uint64_t> resets_{0};
  std::mutex mutex_;
  std::list<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace tolvane
