// The bare reference loop the service's request rate is judged against: one
// thread that per turn does only what the service's design cannot avoid
// (sleep 1 ms, one non-blocking accept; for a connection a 1 ms wait for the
// request, one receive, one small send, the close; one empty receive per
// web user's hub connection, stood in for by idle loopback connections).
// It runs alone in a child process, the benchmark's own executable started
// again with kReferenceServerFlag, so that it is placed like the service.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

inline constexpr const char* kReferenceServerFlag = "--reference-server";

// The child's side: serves on `port` forever with `idleConnections` idle
// connections received from every turn. Returns 1 only when it cannot start.
int runReferenceServer(std::uint16_t port, int idleConnections);

// The benchmark's side: starts the child and kills and reaps it when destroyed.
class ReferenceProcess {
 public:
  ReferenceProcess(const std::string& executable, std::uint16_t port, int idleConnections);
  ReferenceProcess(const ReferenceProcess&) = delete;
  ReferenceProcess& operator=(const ReferenceProcess&) = delete;
  ~ReferenceProcess();

  // True once the child answers a request on its port (waits a few seconds).
  bool waitUntilServing() const;
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};
