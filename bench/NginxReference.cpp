/*
 * Runs nginx from a generated configuration and waits until it gives the expected reply. The
 * constructor does all the work in order: find the program, write the configuration into the
 * temporary prefix, start the child, then ask it over HTTP. A step that fails leaves its reason in
 * failure_ and returns, so callers look at failure() first: process_ stays null when nginx was not
 * found.
 */
#include "bench/NginxReference.h"

#include <chrono>
#include <optional>
#include <thread>

#include "bench/HttpClient.h"

namespace tolvane {

namespace {

// The same body, Content-Type and Cache-Control as the service's poll reply,
// and its CORS header; nginx adds its own Server, Date and Connection lines.
std::string configuration(const std::string& prefix, std::uint16_t port) {
  // With the daemon mode off, nginx stays the direct child that process_ holds; otherwise it would
  // fork away and the started process would exit.
  return "worker_processes 1;\n"
         "daemon off;\n"
         "pid " +
         prefix +
         "/nginx.pid;\n"
         "error_log " +
         prefix +
         "/error.log;\n"
         "events { worker_connections 1024; }\n"
         "http {\n"
         "  access_log off;\n"
         "  keepalive_timeout 0;\n"
         "  server {\n"
         "    listen 127.0.0.1:" +
         std::to_string(port) +
         ";\n"
         "    location / {\n"
         "      default_type text/plain;\n"
         "      add_header Access-Control-Allow-Origin * always;\n"
         "      add_header Cache-Control no-cache always;\n"
         "      return 200 \"0||\\n\";\n"
         "    }\n"
         "  }\n"
         "}\n";
}

}  // namespace

NginxReference::NginxReference(std::uint16_t port) : port_(port) {
  const std::optional<std::string> nginx = findProgram("nginx");
  if (!nginx) {
    failure_ = "nginx is not installed (apt-get install nginx-light)";
    return;
  }
  const std::string prefix = prefix_.path();
  prefix_.writeFile("nginx.conf", configuration(prefix, port));
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{*nginx, "-p", prefix, "-c", prefix + "/nginx.conf", "-e",
                               prefix + "/error.log"},
      false);
  if (!process_->started()) {
    failure_ = "nginx could not be started";
    return;
  }
  // A started process need not be listening yet, so the port is tried about every 20 ms for up to
  // five seconds. The first reply decides: a different body ends the wait at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::optional<std::string> body = httpGet(port, "/bench");
    if (body) {
      if (*body != "0||\n") failure_ = "nginx answered another body";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  failure_ = "nginx did not answer (see " + prefix + "/error.log)";
}

}  // namespace tolvane
