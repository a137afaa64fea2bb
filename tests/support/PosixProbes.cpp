/*
 * Puts the test process under a repeating SIGALRM or another time zone, then puts back what was
 * there before. The alarm count and the earlier signal action are file-wide, since a signal
 * handler gets no object; a second AlarmStorm would overwrite both.
 */
#include "tests/support/PosixProbes.h"

#include <sys/time.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tolvane {

namespace posixprobe {
namespace {

volatile std::sig_atomic_t alarms = 0;
struct sigaction previousAction;

extern "C" void countAlarm(int) { alarms = alarms + 1; }

}  // namespace

AlarmStorm::AlarmStorm(long intervalMicroseconds) {
  alarms = 0;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = countAlarm;  // deliberately no SA_RESTART
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, &previousAction);
  // The seconds are fixed at 0, so the interval must stay below 1000000 microseconds or setitimer
  // refuses it.
  const timeval interval{0, intervalMicroseconds};
  const itimerval timer{interval, interval};
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

AlarmStorm::~AlarmStorm() {
  // The timer stops first: an alarm arriving after the old action is back could end the process.
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previousAction, nullptr);
}

int AlarmStorm::caught() { return alarms; }

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  const char* old = std::getenv("TZ");
  hadZone_ = old != nullptr;
  if (hadZone_) oldZone_ = old;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (hadZone_) {
    ::setenv("TZ", oldZone_.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace posixprobe

}  // namespace tolvane
