#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs them all at once, each
# for SECONDS (default 30) from its seed corpus. The corpora are copied to a
# temporary folder first, so the tree is never written. Any crash, leak,
# time-out or broken property fails the run, and the log shows the target's
# last lines, the input that caused it (hex and base64) and the command that
# replays it. CI runs it after the test suite; the README's section on
# fuzzing says how to run the targets longer.
#   usage: fuzz/run-short.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
compiler=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z "$compiler" ]]; then
  echo "fuzz: no clang++ found (install clang-14)" >&2
  exit 1
fi

# TOLVANE_WERROR=ON in the environment (CI) makes warnings errors here too.
cmake -S . -B build-fuzz -DTOLVANE_FUZZ=ON -DTOLVANE_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo ${TOLVANE_WERROR:+-DTOLVANE_WERROR="$TOLVANE_WERROR"} >/dev/null
cmake --build build-fuzz -j"$(nproc)"

# The dictionary of a target's words, if it has one.
dictionary_of() {
  case "$1" in
    request_head_fuzzer | web_request_fuzzer | live_path_fuzzer) echo fuzz/http.dict ;;
    hub_stream_fuzzer | hub_encoding_fuzzer) echo fuzz/nmdc.dict ;;
  esac
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

targets=()
for source in fuzz/*_fuzzer.cpp; do
  targets+=("$(basename "$source" .cpp)")
done

pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/found"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  dictionary=$(dictionary_of "$target")
  # Standard output closed: the settings loader prints its verdict there.
  # An input that takes 10 s is a hang, not a slow one.
  build-fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$work/$target/found/" ${dictionary:+-dict="$dictionary"} "$work/$target/corpus" \
    >"$work/$target/log" 2>&1 &
  pids+=($!)
done

passed=0
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  final=$(grep -E '^#[0-9]+' "$work/$target/log" | tail -n 1 || true)
  if ((status == 0)); then
    passed=$((passed + 1))
    echo "fuzz: $target passed ${seconds} s: $final"
    continue
  fi
  failed=$((failed + 1))
  echo "fuzz: $target FAILED (exit $status); its last lines:"
  tail -n 60 "$work/$target/log"
  for input in "$work/$target/found"/*; do
    [[ -f "$input" ]] || continue
    echo "fuzz: $target reproducer $(basename "$input") ($(stat -c %s "$input") bytes), hex:"
    od -A x -t x1z -v "$input" | head -n 64
    echo "fuzz: the same in base64 (decode with: base64 -d > input):"
    base64 -w 76 "$input" | head -n 64
    echo "fuzz: replay with: build-fuzz/fuzz/$target input"
  done
done

echo "fuzz: $passed passed, $failed failed"
((failed == 0))
