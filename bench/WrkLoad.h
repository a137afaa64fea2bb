// One run of Debian's wrk against a loopback port: a number of connections,
// each making one GET after the other, every request sent with "Connection:
// close" so that each is a connection of its own, as the front-end's requests
// are. Stateless; the request-rate group runs it in slices, one server at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tolvane {

struct WrkResult {
  std::string failure;  // empty when wrk ran and its report was read
  std::uint64_t requests = 0;
  double seconds = 0;
  // wrk's socket errors. A read error is also how wrk counts a server that
  // ends the connection after a whole reply without saying "Connection:
  // close" in it: wrk had meant to send its next request on it.
  std::uint64_t connectErrors = 0;
  std::uint64_t readErrors = 0;
  std::uint64_t writeErrors = 0;
  std::uint64_t timeouts = 0;
  std::uint64_t non2xx = 0;
};

WrkResult runWrk(std::uint16_t port, const std::string& path, int threads, int connections,
                 std::chrono::seconds duration);

}  // namespace tolvane
