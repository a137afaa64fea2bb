// getrandom without flags waits only until the kernel's pool has been seeded
// once at boot; /dev/urandom stands in where the call is missing (old
// kernels, some sandboxes).
#include "platform/Random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::platform {

namespace {

bool fillFromDevice(unsigned char* out, std::size_t size) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(fd, out + filled, size - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return filled == size;
}

}  // namespace

bool fillRandom(void* data, std::size_t size) {
  auto* out = static_cast<unsigned char*>(data);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::getrandom(out + filled, size - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fillFromDevice(out + filled, size - filled);
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace tolvane::platform
