// The benchmark's groups of measurements, the sizes they run with and the few
// helpers they share. Each group starts what it needs (fake hub, service,
// nginx), adds its rows to the result table and its readings of where the
// time goes to the notes, and tears everything down before the next starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/ResultTable.h"
#include "tests/support/FakeHub.h"

namespace tolvane {

class ServiceUnderTest;

struct BenchOptions {
  std::string serviceExecutable;  // the built service
  // Another build whose memory group's roster rows are measured in the same
  // run, side by side (empty: none).
  std::string beforeExecutable;
  bool quick = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // Web users logged in and never polled while requests are measured.
  std::size_t idleWebUsers = 1000;
  std::size_t manyIdleWebUsers = 10000;
  int rateSlices = 5;  // per server and client count
  std::chrono::seconds sliceLength{3};
  std::chrono::milliseconds halfSentWindow{2000};
  std::chrono::milliseconds stalledConsoleWindow{2000};
  std::chrono::milliseconds floodLength{4000};
  std::size_t latencyLines = 200;
  std::chrono::milliseconds pollPeriod{100};
  std::size_t memoryWebUsers = 1000;
  // The roster rows: every hub size with every count of web users, made in
  // batches and all at once.
  std::vector<std::size_t> rosterHubSizes{1000, 10000};
  std::vector<std::size_t> rosterWebUserCounts{200, 1000};
  // Web users made and drained together in the roster rows.
  std::size_t rosterBatch = 100;
  // Web users on one hub that announces them to each other.
  std::size_t mutualWebUsers = 1000;
  // Users of 512 KiB that the hostile hub announces.
  std::size_t hostileHubUsers = 2000;
  std::chrono::milliseconds idleWindow{5000};
  // The live routes: the wait every live poll asks (the longest the chat
  // page asks; the service would hold one for 60 s), hub lines to a held
  // poll, the window over which idle web users' requests are counted, and
  // what goes through the resetting proxy.
  std::uint64_t liveWaitMs = 45000;
  std::size_t heldLatencyLines = 1000;
  std::chrono::milliseconds liveIdleWindow{30000};
  std::size_t lossLines = 10000;
  std::size_t lossSends = 1000;
  // The recipe group: visitors of each kind, and its rounds of slices.
  // The stream group: web users per row, and the lines (20 a second) of each.
  std::vector<std::size_t> streamVisitorCounts{1000, 5000};
  std::size_t streamLines = 600;
  std::chrono::milliseconds streamIdleWindow{60000};
  std::size_t recipeVisitors = 1000;
  int recipeRounds = 6;

  // Shorter windows and fewer samples for a run of about a minute.
  void makeQuick();
};

using Notes = std::vector<std::string>;

// Requests per second with 1 and 10 connections next to nginx, 1000 idle web users.
void measureRequestRate(const BenchOptions& options, ResultTable& table, Notes& notes);
// Polls behind half-sent requests, a hub flood, the chat line's way to a poll.
void measurePollLatency(const BenchOptions& options, ResultTable& table, Notes& notes);
// Polls while the console is a pipe nobody reads and a client logs much.
void measureStalledConsole(const BenchOptions& options, ResultTable& table, Notes& notes);
// Polls, CPU and memory while 1000 kept connections send 64 KiB paths of control bytes.
void measureLogFlood(const BenchOptions& options, ResultTable& table, Notes& notes);
// Polls and a join while hub connects hang, and how the hung connect ends.
void measureHangingConnect(const BenchOptions& options, ResultTable& table, Notes& notes);
// The CPU of the service with 1000 and 10 000 idle web users.
void measureIdleCpu(const BenchOptions& options, ResultTable& table, Notes& notes);
// Resident memory per web user and per roster entry.
void measureMemory(const BenchOptions& options, ResultTable& table, Notes& notes);
// The live routes: a hub line to a held poll's reply, 10 000 idle web users
// holding polls, and the lossy proxy (measureLiveLoss).
void measureLive(const BenchOptions& options, ResultTable& table, Notes& notes);
void measureLiveLoss(const BenchOptions& options, ResultTable& table, Notes& notes);
// What one attacker of the live routes costs beside an idle bystander: polls
// that never acknowledge a backlog, unread big polls, a user named again.
void measureLiveCosts(const BenchOptions& options, ResultTable& table, Notes& notes);
// nginx's and the instances' CPU through the recipe for idle visitors that
// poll every 500 ms and for those that hold live polls.
// Held polls against streams: the same lines to the same crowd (StreamDelivery.cpp).
void measureStreamDelivery(const BenchOptions& options, ResultTable& table, Notes& notes);
void measureRecipe(const BenchOptions& options, ResultTable& table, Notes& notes);

// ---- shared by the groups ----

// A line on standard error with the seconds since the run began, so that a
// long run shows where it is and the table stays clean.
void progress(const BenchOptions& options, const std::string& text);
// A fake hub that logs clients in (and lists `users` hub users to each).
FakeHubOptions loginHub(std::size_t users = 0);
// Creates `count` web users cidPrefix0, ... and waits until the hub has
// logged all of them in; `alreadyLoggedIn` counts the hub's earlier logins.
bool addIdleWebUsers(ServiceUnderTest& service, FakeHub& hub, const std::string& cidPrefix,
                     std::size_t count, std::size_t alreadyLoggedIn);
// The hub's connection of the web user whose nick is given, once logged in.
FakeHubPeer* hubPeerOf(FakeHub& hub, const std::string& nick);
// Milliseconds between two moments.
double millisecondsBetween(std::chrono::steady_clock::time_point from,
                           std::chrono::steady_clock::time_point to);

}  // namespace tolvane
