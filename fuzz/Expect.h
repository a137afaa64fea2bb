// FUZZ_EXPECT: a property a fuzz target checks on every input. A broken one
// prints what failed and aborts, which libFuzzer reports as a crash and keeps
// the input that caused it. Header only; every target uses it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tolvane {

[[noreturn]] inline void fuzzPropertyFailed(const char* property, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, property);
  std::abort();
}

#define FUZZ_EXPECT(property) \
  ((property) ? static_cast<void>(0) : fuzzPropertyFailed(#property, __FILE__, __LINE__))

}  // namespace tolvane
