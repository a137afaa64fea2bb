// In-process costs of the service's turn, measured on the shipped code: the
// per-turn service of the web users (serviceWebUsers over a registry whose
// hub clients are logged in to a fake hub and idle), and the platform costs
// a turn cannot avoid, the empty receive and the 1 ms sleep. Each bench holds
// its connections while it lives, so that their timings can be interleaved
// and a busy machine weighs on all of them alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "gateway/WebUserRegistry.h"
#include "net/Socket.h"
#include "settings/ServiceSettings.h"
#include "tests/support/FakeHub.h"

// `webUsers` idle web users, each with its own hub connection to a fake hub.
class TurnBench {
 public:
  explicit TurnBench(std::size_t webUsers);
  // False when a connection or login failed: the bench measures nothing.
  bool ready() const { return ready_; }
  // Microseconds one serviceWebUsers call takes, over calls for at least
  // `batch`; nothing when a web user was dropped meanwhile.
  double timeTurn(std::chrono::milliseconds batch);
  bool intact() const;

 private:
  bool drain();

  std::size_t webUsers_;
  FakeHub hub_;
  ServiceSettings settings_;
  WebUserRegistry registry_;  // after the hub: its clients close before the hub goes
  bool ready_ = false;
};

// `sockets` idle, connected loopback sockets that never receive a byte.
class ReceiveBench {
 public:
  explicit ReceiveBench(std::size_t sockets);
  bool ready() const { return ready_; }
  // Microseconds one non-blocking platform::recv takes when it finds nothing,
  // over calls for at least `batch`. With more than one socket the receives
  // go round them in turn, as a turn goes round its web users.
  double timeReceive(std::chrono::milliseconds batch);

 private:
  FakeHub hub_;
  std::vector<Socket> connections_;
  std::vector<SOCKET> handles_;
  std::size_t next_ = 0;
  bool ready_ = false;
};

// Milliseconds one platform::Sleep(1) really lasts, on average.
double sleepMilliseconds(std::size_t sleeps);

// The median of the samples (the upper one of an even count).
double median(std::vector<double> samples);
