/*
 * Plays many web users against the service from a pool of threads that share one queue ordered by
 * due time. A worker pops the earliest entry, makes one request without holding the queue's lock,
 * records the reply and queues the user again. A user is either in the queue once or in one
 * worker's hands, which is why most of its record needs no lock. Meanwhile a churn thread retires
 * logged-in users and creates others. users_ owns them until the driver is destroyed, so the raw
 * pointers in queue_ and live_ stay valid.
 */
#include "bench/SoakDriver.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "bench/HttpClient.h"
#include "bench/PollBody.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChatterShare = 5;  // one in five
constexpr std::string_view kLoginNotice = "Joined the hub as";

// The whole text must be the tag and a number that fits: with the tag 'c', "c17" gives 17, while
// "c", "p17" and "c17x" give nothing.
std::optional<std::uint32_t> serialIn(std::string_view text, char tag) {
  if (text.size() < 2 || text[0] != tag) return std::nullopt;
  std::uint32_t serial = 0;
  const auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), serial);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return serial;
}

}  // namespace

SoakDriver::SoakDriver(Settings settings, SoakLedger& ledger, Clock::time_point epoch)
    : settings_(settings), ledger_(ledger), epoch_(epoch) {}

SoakDriver::~SoakDriver() { stop(); }

std::uint32_t SoakDriver::now() const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch_).count());
}

bool SoakDriver::populate(std::size_t count, unsigned seed) {
  std::vector<bool> chatters(count, false);
  // Marks a fixed number and then shuffles, so the share is exact rather than left to chance: 12
  // users give 2 chatters.
  for (std::size_t i = 0; i < count / kChatterShare; ++i) chatters[i] = true;
  std::mt19937 random(seed);
  std::shuffle(chatters.begin(), chatters.end(), random);
  // Spreads the first polls over one longest pause, so that they don't all fall due at once.
  std::uniform_int_distribution<std::uint32_t> offset(0, settings_.maxPollMs);
  for (std::size_t i = 0; i < count; ++i) {
    SoakUser* user = create(chatters[i]);
    if (user == nullptr) return false;
    schedule(user, now() + offset(random));
  }
  return true;
}

SoakUser* SoakDriver::create(bool chatter) {
  SoakUser* user;
  {
    std::lock_guard<std::mutex> lock(usersMutex_);
    users_.push_back(std::make_unique<SoakUser>());
    user = users_.back().get();
    // The serial is the index in users_, so the third user gets serial 2 and the CID "soak2". The
    // remaining fields are filled without the lock, as no worker can reach the user before it is
    // scheduled.
    user->serial = static_cast<std::uint32_t>(users_.size() - 1);
  }
  user->cid = "soak" + std::to_string(user->serial);
  user->nick = user->cid;
  user->chatter = chatter;
  const std::optional<std::string> body =
      httpGet(settings_.webPort, "/" + user->cid + "/join/" + user->nick);
  if (body != std::optional<std::string>("0||")) {
    // The user stays in users_ but is never scheduled, so its loginMs remains kNoTime and the
    // ledger expects no deliveries to it.
    ++failedJoins_;
    return nullptr;
  }
  ++joins_;
  return user;
}

void SoakDriver::schedule(SoakUser* user, std::uint32_t ms) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push(Due{ms, user});
  }
  // The woken worker looks at the top of the queue afresh, since this entry may be due before the
  // one it was waiting for.
  queueChanged_.notify_one();
}

void SoakDriver::start() {
  for (int i = 0; i < settings_.workers; ++i) {
    workers_.emplace_back([this, i] { work(1000u + static_cast<unsigned>(i)); });
  }
  churner_ = std::thread([this] { churn(77u); });
}

void SoakDriver::quiet() {
  quiet_ = true;
  churnWake_.notify_all();
  // The joinable test lets stop() call this again after an earlier quiet().
  if (churner_.joinable()) churner_.join();
}

void SoakDriver::stop() {
  // The churner ends first, so nothing is scheduled once the workers are told to stop. Setting
  // stopping_ under the queue's lock keeps a worker from testing it and then missing the
  // notification. A request under way is finished before its worker joins.
  quiet();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    stopping_ = true;
  }
  queueChanged_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

std::vector<const SoakUser*> SoakDriver::users() const {
  std::lock_guard<std::mutex> lock(usersMutex_);
  std::vector<const SoakUser*> all;
  for (const auto& user : users_) all.push_back(user.get());
  return all;
}

std::size_t SoakDriver::liveUsers() const {
  std::lock_guard<std::mutex> lock(usersMutex_);
  return live_.size();
}

void SoakDriver::work(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::uint32_t> pause(settings_.minPollMs, settings_.maxPollMs);
  std::unique_lock<std::mutex> lock(queueMutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      queueChanged_.wait(lock);
      continue;
    }
    const Due due = queue_.top();
    const std::uint32_t at = now();
    if (due.ms > at) {
      // The wait may end early because an earlier entry arrived, so the loop reads the top again.
      // An entry due at 1500 seen at 1200 is waited for at most 300 ms.
      queueChanged_.wait_for(lock, std::chrono::milliseconds(due.ms - at));
      continue;
    }
    queue_.pop();
    lock.unlock();
    // A web user that leaves simply stops asking; the service drops it
    // after hubtimeout.
    const bool stays = !due.user->leaving;
    if (stays) {
      serve(*due.user, random);
    } else {
      ++leaves_;
    }
    lock.lock();
    // No notification is needed, as this worker examines the queue itself next. The pause runs
    // from the end of the request, so a slow reply delays the user's next one.
    if (stays) queue_.push(Due{now() + pause(random), due.user});
  }
}

void SoakDriver::serve(SoakUser& user, std::mt19937& random) {
  enum class Kind { Poll, Say, Private } kind = Kind::Poll;
  const std::uint32_t start = now();
  std::uint32_t serial = 0;
  std::string path = "/" + user.cid;
  if (user.chatter && user.loginMs != kNoTime && !quiet_) {
    // One draw decides among three kinds: with the default chances, 0.03 says a chat line, 0.08
    // sends a private message and 0.5 just polls. A private message without a target becomes a
    // poll too.
    const double roll = std::uniform_real_distribution<double>(0, 1)(random);
    std::uint32_t target = 0;
    std::string targetNick;
    if (roll < settings_.sayChance) {
      kind = Kind::Say;
      // The line is entered before it is sent, because its text needs the serial and the ledger
      // ignores a relayed serial it doesn't know.
      serial = ledger_.newChat(user.serial, start);
      path += "/say/c" + std::to_string(serial);
    } else if (roll < settings_.sayChance + settings_.privateChance &&
               pickTarget(user, random, target, targetNick)) {
      kind = Kind::Private;
      serial = ledger_.newPrivate(user.serial, target, start);
      path += "/pm/" + targetNick + "/p" + std::to_string(serial);
    }
  }
  const std::optional<std::string> body = httpGet(settings_.webPort, path);
  const std::uint32_t end = now();
  ++requests_;
  if (!body) {
    // Whether a line went out is unknown: the ledger keeps it unanswered,
    // so it is asked of nobody, and the failure is counted.
    ++user.failedRequests;
    return;
  }
  if (kind == Kind::Say) ledger_.chatAnswered(serial, end);
  if (kind == Kind::Private) ledger_.privateAnswered(serial, end);
  // The start is kept, not the end: a line that came in during the request may have missed this
  // reply. A failed request returns above and leaves the earlier value.
  user.lastRequestMs = start;
  record(user, *body, end);
}

void SoakDriver::record(SoakUser& user, const std::string& body, std::uint32_t ms) {
  for (const PollLine& line : pollLines(body)) {
    if (line.type == 2) {
      if (const auto serial = serialIn(line.second, 'c')) user.chats.push_back({*serial, ms});
    } else if (line.type == 3) {
      if (const auto serial = serialIn(line.second, 'p')) user.privates.push_back({*serial, ms});
    } else if (line.type == 4 && line.second.substr(0, kLoginNotice.size()) == kLoginNotice) {
      // Only the first notice counts, so a user enters live_ once.
      if (user.loginMs == kNoTime) {
        user.loginMs = ms;
        std::lock_guard<std::mutex> lock(usersMutex_);
        if (!user.leaving) live_.push_back(&user);
      }
    } else if (line.type == -1) {
      ++user.closedTails;
    }
  }
}

bool SoakDriver::pickTarget(const SoakUser& self, std::mt19937& random, std::uint32_t& serial,
                            std::string& nick) {
  std::lock_guard<std::mutex> lock(usersMutex_);
  // With fewer than two live users there may be nobody but the sender itself.
  if (live_.size() < 2) return false;
  // Bounded tries instead of a search: with two live users, all four hit the sender one time in
  // sixteen, and the caller then polls.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const SoakUser* target =
        live_[std::uniform_int_distribution<std::size_t>(0, live_.size() - 1)(random)];
    if (target == &self) continue;
    serial = target->serial;
    nick = target->nick;
    return true;
  }
  return false;
}

void SoakDriver::churn(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::uint32_t> offset(0, settings_.maxPollMs);
  auto next = Clock::now();
  for (;;) {
    // Advancing from the previous due time rather than from now keeps the average rate when a
    // creation is slow; the next wait is then shorter or returns at once.
    next += settings_.churnPeriod;
    {
      std::unique_lock<std::mutex> lock(churnMutex_);
      if (churnWake_.wait_until(lock, next, [this] { return quiet_.load(); })) return;
    }
    {
      // Chatters stay, so that the chat goes on at the same rate.
      std::lock_guard<std::mutex> lock(usersMutex_);
      for (int attempt = 0; attempt < 16 && !live_.empty(); ++attempt) {
        const std::size_t at =
            std::uniform_int_distribution<std::size_t>(0, live_.size() - 1)(random);
        if (live_[at]->chatter) continue;
        // The worker that next pops this user sees the flag and doesn't queue it again.
        live_[at]->leaving = true;
        // The last entry fills the gap, as the order of live_ doesn't matter: removing b from a,
        // b, c, d leaves a, d, c.
        live_[at] = live_.back();
        live_.pop_back();
        break;
      }
    }
    // Runs after usersMutex_ is released, because create() locks it too. A user is created even if
    // no candidate to leave was found.
    if (SoakUser* user = create(false)) schedule(user, now() + offset(random));
  }
}

}  // namespace tolvane
