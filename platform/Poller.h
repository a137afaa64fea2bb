// Poller: readiness of many descriptors in one call, over epoll. The turn loop
// owns one for the life of the service; every socket it serves is watched
// under a token of the owner's choosing, which comes back with its readiness.
// Level-triggered: a descriptor stays ready until its owner has drained it.
// Its calls are virtual so a test can lend the loop one that refuses.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/SocketCalls.h"

namespace tolvane {

namespace platform {

enum Interest : unsigned {
  kNoInterest = 0,
  kReadable = 1,
  kWritable = 2,
};

struct Readiness {
  std::uint64_t token = 0;
  bool readable = false;
  bool writable = false;
  // The peer hung up or the socket holds an error: reading or writing tells more.
  bool hangup = false;
};

// The fault seam: a test derives from it, decides per call and hands the
// rest to these, as a wrapper of the system would (a refused watch happens
// for real only when the kernel runs out of memory). A separate abstract
// interface beside it was rejected: every owner of a poller would then
// carry two types for one implementation the service ever runs.
class Poller {
 public:
  Poller();
  virtual ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  bool valid() const { return epoll_ >= 0; }
  // Starts watching, or changes what is watched for; false on failure.
  virtual bool watch(SocketHandle handle, unsigned interest, std::uint64_t token);
  // Stops watching; closing the descriptor does the same.
  virtual void forget(SocketHandle handle);
  // Waits at most timeoutMs (0: not at all, negative: until something is
  // ready) and fills `ready` with what is; returns its size.
  virtual std::size_t wait(std::vector<Readiness>& ready, int timeoutMs);

 private:
  int epoll_ = -1;
  std::vector<unsigned char> watched_;  // by descriptor: 1 while in epoll
};

}  // namespace platform

}  // namespace tolvane
