// ResettingProxy: a loopback proxy that loses replies as a dropping link does:
// requests pass as they come, each reply is read whole from the service, and
// every period-th of all is dropped and its client's connection reset. One
// thread per connection; lives for one measurement, which reads its counts.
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
  // Every `period`-th reply read from the service on 127.0.0.1:servicePort,
  // of all connections together, is dropped once the service has written it.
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
