// The memory group: the service's resident memory per web user with an empty
// hub, and per roster entry with a hub of 1000 users, less the bytes of each
// entry's nick and description.
#include <algorithm>
#include <optional>
#include <thread>

#include "bench/Measurements.h"
#include "bench/ProcStats.h"
#include "bench/ServiceUnderTest.h"

namespace tolvane {

namespace {

constexpr double kMaximumBytesPerWebUser = 4096;
constexpr double kMaximumBytesPerRosterEntry = 200;
// Freed memory is not handed back at once; the figure is read after this.
constexpr std::chrono::milliseconds kSettle{300};

// The description a roster entry keeps for a fake hub user: what stands
// between "$ALL nick " and the next "$" of the user's information.
std::size_t descriptionLength(const std::string& nick) {
  const std::string line = FakeHub::myInfoLine(nick);
  const std::size_t start = std::string("$MyINFO $ALL ").size() + nick.size() + 1;
  return line.find('$', start) - start;
}

// The bytes of nick and description text an average roster entry holds.
double textBytesPerEntry(std::size_t hubUsers) {
  double total = 0;
  for (const std::string& nick : FakeHub::numberedNicks("user", hubUsers)) {
    total += static_cast<double>(nick.size() + descriptionLength(nick));
  }
  return hubUsers == 0 ? 0 : total / static_cast<double>(hubUsers);
}

// Resident bytes that `webUsers` more web users add to a service on `hub`,
// per web user, once everything they were sent has been polled away. They
// are made `batch` at a time, each batch drained before the next. `warmUpUsers`
// web users are made and drained before the baseline is read, so that one-
// time costs (code paged in, the heap's first growth, the memory one batch
// needs on its way in and frees again) stay out of the figure. The service
// is left running with its web users for what follows.
std::optional<double> bytesPerWebUser(const BenchOptions& options, ServiceUnderTest& service,
                                      std::size_t webUsers, std::size_t hubUsers,
                                      const std::string& prefix, std::size_t batch,
                                      std::size_t warmUpUsers) {
  const auto warmUp = service.createWebUsers(prefix + "warm", prefix + "warm", warmUpUsers);
  if (!warmUp || !service.drainWebUsers(*warmUp, hubUsers)) return std::nullopt;
  std::this_thread::sleep_for(kSettle);
  const std::optional<std::size_t> before = residentBytes(service.pid());
  progress(options,
           cell("creating %zu web users, %zu at a time, and polling each batch until its events "
                "are drained",
                webUsers, batch));
  for (std::size_t made = 0; made < webUsers; made += batch) {
    const std::size_t count = std::min(batch, webUsers - made);
    const std::string batchPrefix = prefix + std::to_string(made) + "_";
    const auto cids = service.createWebUsers(batchPrefix, batchPrefix, count);
    if (!cids || !service.drainWebUsers(*cids, hubUsers)) return std::nullopt;
  }
  std::this_thread::sleep_for(kSettle);
  const std::optional<std::size_t> after = residentBytes(service.pid());
  if (!before || !after) return std::nullopt;
  return (static_cast<double>(*after) - static_cast<double>(*before)) /
         static_cast<double>(webUsers);
}

}  // namespace

void measureMemory(const BenchOptions& options, ResultTable& table, Notes& notes) {
  std::optional<double> emptyHubBytes;
  {
    FakeHub hub(loginHub());
    ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port()});
    const std::size_t webUsers = options.memoryWebUsers;
    const std::string name = cell("RSS per web user, empty hub (%zu web users)", webUsers);
    if (!hub.listening() || !service.serving()) {
      table.addFailure(name, "the service did not start");
      return;
    }
    emptyHubBytes = bytesPerWebUser(options, service, webUsers, 0, "m", webUsers, 1);
    if (!emptyHubBytes) {
      table.addFailure(name, "the web users could not be made and drained");
      return;
    }
    table.add({name, cell("%.0f B", *emptyHubBytes), "", cell("<= %.0f B", kMaximumBytesPerWebUser),
               *emptyHubBytes <= kMaximumBytesPerWebUser});
  }

  const std::size_t hubUsers = options.rosterHubUsers;
  const std::size_t webUsers = options.rosterWebUsers;
  const std::string name =
      cell("RSS per roster entry beyond nick and description (%zu web users x %zu hub users)",
           webUsers, hubUsers);
  std::optional<double> rosterBytes;
  std::optional<double> burstBytes;
  for (const std::size_t batch : {options.rosterBatch, webUsers}) {
    FakeHub hub(loginHub(hubUsers));
    ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port()});
    if (!hub.listening() || !service.serving()) {
      table.addFailure(name, "the service did not start");
      return;
    }
    // In batches the warm-up is one batch; all at once it is one web user,
    // so that the figure shows what a burst of logins leaves behind.
    const bool burst = batch == webUsers;
    (burst ? burstBytes : rosterBytes) =
        bytesPerWebUser(options, service, webUsers, hubUsers, "r", batch, burst ? 1 : batch);
  }
  if (!rosterBytes || !burstBytes) {
    table.addFailure(name, "the web users could not be made and drained");
    return;
  }
  const double perEntry = (*rosterBytes - *emptyHubBytes) / static_cast<double>(hubUsers);
  const double text = textBytesPerEntry(hubUsers);
  const double beyondText = perEntry - text;
  table.add(
      {cell("RSS per web user, hub of %zu users (%zu at a time)", hubUsers, options.rosterBatch),
       cell("%.0f B", *rosterBytes), "", "", std::nullopt});
  table.add({name, cell("%.0f B (%.0f B with %.0f B of text)", beyondText, perEntry, text), "",
             cell("<= %.0f B", kMaximumBytesPerRosterEntry),
             beyondText <= kMaximumBytesPerRosterEntry});
  table.add(
      {cell("RSS per web user, hub of %zu users (all %zu at once)", hubUsers, webUsers),
       cell("%.0f B", *burstBytes),
       cell("%.0f B per entry", (*burstBytes - *emptyHubBytes) / static_cast<double>(hubUsers)), "",
       std::nullopt});
  notes.push_back(cell(
      "A roster entry's cost is the growth per web user between the empty hub and the hub of %zu "
      "users, divided by %zu, less the bytes of its nick and description. The web users are made "
      "%zu at a time after a first batch, each batch polled until drained: the %zu join events "
      "that each of them queues on the way in are freed once polled, but the heap keeps the "
      "pages, so web users that all log in at once leave a higher RSS behind.",
      hubUsers, hubUsers, options.rosterBatch, hubUsers));
}

}  // namespace tolvane
