// tolvane-demo-hub PORT [ADDRESS]: a small NMDC hub for trying Tolvane and for
// testing its page, on 127.0.0.1 unless another address is given. Port 0
// takes a free port; the first line printed names the one in use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/Socket.h"
#include "platform/SocketCalls.h"
#include "tools/demo-hub/DemoHub.h"
#include "tools/demo-hub/DemoHubServer.h"

using namespace tolvane;

namespace {

// A decimal port of 0 to 65535, nothing else; -1 otherwise.
int parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return -1;
  int port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc >= 2 && argc <= 3 ? parsePort(argv[1]) : -1;
  if (port < 0) {
    std::fprintf(stderr, "usage: tolvane-demo-hub PORT [ADDRESS]\n");
    return 2;
  }
  const char* address = argc == 3 ? argv[2] : "127.0.0.1";
  std::uint32_t ipv4 = 0;
  Socket listener;
  if (platform::lookupIPv4(address, &ipv4))
    listener = Socket::listen(static_cast<std::uint16_t>(port), 64, ipv4);
  if (!listener.isOpen()) {
    std::fprintf(stderr, "tolvane-demo-hub: cannot listen on %s:%d\n", address, port);
    return 1;
  }
  std::printf("%s listening on %s:%u\n", std::string(DemoHub::kHubName).c_str(), address,
              static_cast<unsigned>(platform::localPort(listener.handle())));
  std::fflush(stdout);

  // The locks need not be secret, only different from run to run.
  DemoHub hub(std::random_device{}());
  DemoHubServer server(hub, std::move(listener));
  for (;;) {
    server.turn();
    const std::vector<std::string> lines = hub.takeLog();
    if (lines.empty()) continue;
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}
