#!/usr/bin/env bash
# Builds kelp-ctrl, checks the house style (scripts/lint.sh) and runs every test: the unit tests
# and the end-to-end tests against a real local control plane, all under AddressSanitizer and
# UndefinedBehaviorSanitizer. Also builds the Release binary and the benchmarks so that they
# keep compiling.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${KELP_JOBS:-$(nproc)}

# Each step says when it starts, in seconds since the run began, so a slow run shows where its
# time went.
step() { printf '\n==> [%ss] %s\n' "$SECONDS" "$*"; }

# A compiler cache, when the machine has one, makes repeated runs fast; nothing needs it.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

step "installing missing packages"
bash scripts/setup.sh

# The control plane and helm are Go builds that only the tests need; on a fresh machine they
# take half an hour, mostly waiting on the module proxy, so they run beside the C++ builds.
step "building the local control plane and helm in the background (cached after the first run)"
tools_log=$(mktemp)
setsid bash -c 'hack/controlplane/build.sh && hack/helm/build.sh' >"$tools_log" 2>&1 &
tools_pid=$!
trap 'kill -- -"$tools_pid" 2>/dev/null || true; rm -f "$tools_log"' EXIT

step "building the tests (Debug, ASan+UBSan) in build/asan"
# Line tables are all the sanitizers' reports need; full debug information would make this, the
# longest step, a fifth slower. Configure a build of your own with -g to step through in gdb.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DKELP_SANITIZE=ON \
  "${launcher[@]}" >/dev/null
ninja -C build/asan -j "$jobs"

step "building the binary and the benchmarks (Release) in build/release"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELP_BUILD_TESTS=OFF \
  -DKELP_BUILD_BENCHMARKS=ON "${launcher[@]}" >/dev/null
ninja -C build/release -j "$jobs"

step "checking the house style (clang-format, clang-tidy)"
status=0
# Layout: every file. clang-tidy: what changed since the commit hack/lint/base records.
bash scripts/lint.sh --build-dir build/asan --since "$(grep -v '^#' hack/lint/base | head -1)" || status=1

step "waiting for the control plane and helm"
if ! wait "$tools_pid"; then
  cat "$tools_log" >&2
  echo "test: building the control plane or helm failed" >&2
  exit 1
fi

step "running the unit and end-to-end tests"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd build/asan && ctest --verbose -j "$jobs" "$@") || status=$?

leftovers=$(pgrep -f "kelp-envtest-" || true)
if [[ -n $leftovers ]]; then
  echo "test: control-plane processes left running: $leftovers" >&2
  status=1
fi
step "done"
exit $status
