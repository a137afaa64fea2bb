/*
 * Runs client threads that share a stop flag and two counters, while the calling thread sleeps
 * through warm-up and window and samples the completed count at both ends.
 */
#include "bench/RequestLoad.h"

#include <atomic>
#include <thread>
#include <vector>

#include "bench/HttpClient.h"

LoadResult runRequestLoad(std::uint16_t port, const std::string& path, int clients,
                          std::chrono::milliseconds warmup, std::chrono::milliseconds window) {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> completed{0};
  std::atomic<std::size_t> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        if (httpGet(port, path)) {
          completed.fetch_add(1, std::memory_order_relaxed);
        } else {
          failed.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  std::this_thread::sleep_for(warmup);
  const std::size_t before = completed.load();
  const auto start = Clock::now();
  std::this_thread::sleep_for(window);
  const std::size_t after = completed.load();
  const auto end = Clock::now();
  stop = true;
  // The threads use this function's locals by reference, so they must end before it returns;
  // joining also makes the failed count final.
  for (std::thread& thread : threads) thread.join();

  LoadResult result;
  // The counter is never reset: 500 before and 2500 after give 2000 completed, or 1000 per second
  // over 2 s.
  result.completed = after - before;
  result.failed = failed.load();
  result.requestsPerSecond =
      static_cast<double>(result.completed) / std::chrono::duration<double>(end - start).count();
  return result;
}
