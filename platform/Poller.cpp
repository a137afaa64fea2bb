#include "platform/Poller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane {

namespace platform {
namespace {

std::uint32_t epollEvents(unsigned interest) {
  std::uint32_t events = 0;
  if ((interest & kReadable) != 0) events |= EPOLLIN | EPOLLRDHUP;
  if ((interest & kWritable) != 0) events |= EPOLLOUT;
  return events;
}

// One call returns at most this many; the rest come with the next turn.
constexpr int kBatch = 1024;

}  // namespace

Poller::Poller() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

Poller::~Poller() {
  if (epoll_ >= 0) ::close(epoll_);
}

bool Poller::watch(SocketHandle handle, unsigned interest, std::uint64_t token) {
  if (handle < 0) return false;
  const auto slot = static_cast<std::size_t>(handle);
  if (watched_.size() <= slot) watched_.resize(slot + 1, 0);
  epoll_event event{};
  event.events = epollEvents(interest);
  event.data.u64 = token;
  int op = watched_[slot] != 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (::epoll_ctl(epoll_, op, handle, &event) != 0) {
    // A descriptor closed (which leaves epoll) and reused since, or one
    // added under another owner: the other operation is the right one.
    op = (errno == ENOENT) ? EPOLL_CTL_ADD : (errno == EEXIST ? EPOLL_CTL_MOD : -1);
    if (op < 0 || ::epoll_ctl(epoll_, op, handle, &event) != 0) return false;
  }
  watched_[slot] = 1;
  return true;
}

void Poller::forget(SocketHandle handle) {
  if (handle < 0) return;
  const auto slot = static_cast<std::size_t>(handle);
  if (slot < watched_.size() && watched_[slot] != 0) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, handle, nullptr);
    watched_[slot] = 0;
  }
}

std::size_t Poller::wait(std::vector<Readiness>& ready, int timeoutMs) {
  epoll_event events[kBatch];
  ready.clear();
  const int n = ::epoll_wait(epoll_, events, kBatch, timeoutMs);
  for (int i = 0; i < n; ++i) {
    Readiness r;
    r.token = events[i].data.u64;
    r.readable = (events[i].events & (EPOLLIN | EPOLLRDHUP)) != 0;
    r.writable = (events[i].events & EPOLLOUT) != 0;
    r.hangup = (events[i].events & (EPOLLHUP | EPOLLERR)) != 0;
    ready.push_back(r);
  }
  return ready.size();
}

}  // namespace platform

}  // namespace tolvane
