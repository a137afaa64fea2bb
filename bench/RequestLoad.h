// A steady load of web requests: a number of client threads, each making one
// request after the other (every request on its own connection, as the
// front-end does), counted over a measuring window after a warm-up. Used for
// the service and for the reference loop alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

struct LoadResult {
  double requestsPerSecond = 0;
  std::size_t completed = 0;  // in the measuring window
  std::size_t failed = 0;     // over the whole run, warm-up included
};

// Every client requests `path` on 127.0.0.1:port without pause; the window
// starts after `warmup` so that all clients are in their stride.
LoadResult runRequestLoad(std::uint16_t port, const std::string& path, int clients,
                          std::chrono::milliseconds warmup, std::chrono::milliseconds window);
