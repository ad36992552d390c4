#!/usr/bin/env bash
# Load on the webhook server over TLS keep-alive on loopback: wrk posts a 4 KB UpdatablePod
# review to the real validating handler, then to the same server answering a fixed "allowed"
# review without reading it, and prints the throughput ratio (goal >= 0.7) and the p99 latency.
#
#   bench/webhook_load.sh [BUILD_DIR]    (default build/release; env: DURATION=10s CONNECTIONS=64 THREADS=2)
#
# With WITH_DECODE=1 a third run posts to the handler with validation left out (decoding only).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
server=$build/bench/webhook_load_server
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-2}
[[ -x $server ]] || { echo "build $server first (ninja -C $build webhook_load_server)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$server" "$work/review.json" >"$work/server.out" 2>"$work/server.err" &
pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$work/server.out")
  [[ -n $port ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n $port ]] || { echo "the server did not start:" >&2; cat "$work/server.err" >&2; exit 1; }

# The server's CPU time so far, in clock ticks (user + system).
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

# run PATH: one wrk run; prints its requests/sec, p99 latency (ms) and the server's CPU time per
# request (us) as "RPS P99 CPU".
run() {
  local out before after
  before=$(cpu_ticks)
  out=$(WEBHOOK_REVIEW=$work/review.json timeout 60 \
    wrk -t"$threads" -c"$connections" -d"$duration" --latency -s "$here/webhook_review.lua" \
    "https://127.0.0.1:$port$1")
  after=$(cpu_ticks)
  echo "--- $1" >&2
  echo "$out" >&2
  if grep -q 'Non-2xx\|Socket errors' <<<"$out"; then
    echo "errors in the run of $1" >&2
    return 1
  fi
  local rps p99 requests
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {
    v = $2; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
    print (unit == "us" ? v / 1000 : unit == "s" ? v * 1000 : v)
  }' <<<"$out")
  echo "$rps $p99 $(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$requests" \
    'BEGIN { print (n > 0 ? t * 1e6 / hz / n : 0) }')"
}

read -r fixed_rps fixed_p99 fixed_cpu < <(run /fixed)
read -r real_rps real_p99 real_cpu < <(run /real)
[[ -n $fixed_rps && -n $real_rps ]] || exit 1
if [[ ${WITH_DECODE:-0} == 1 ]]; then
  read -r decode_rps decode_p99 decode_cpu < <(run /decode)
  [[ -n $decode_rps ]] || exit 1
fi

echo
echo "review: $(wc -c <"$work/review.json") bytes, $connections connections, $threads wrk threads, $duration per run"
printf 'fixed answer:  %8.0f req/s   p99 %7.2f ms   server CPU %5.0f us/request\n' "$fixed_rps" "$fixed_p99" "$fixed_cpu"
printf 'real handler:  %8.0f req/s   p99 %7.2f ms   server CPU %5.0f us/request\n' "$real_rps" "$real_p99" "$real_cpu"
if [[ -n ${decode_rps:-} ]]; then
  printf 'decode only:   %8.0f req/s   p99 %7.2f ms   server CPU %5.0f us/request\n' "$decode_rps" "$decode_p99" "$decode_cpu"
  awk -v r="$decode_rps" -v f="$fixed_rps" 'BEGIN { printf "decode only / fixed throughput  %.2f\n", r / f }'
fi
awk -v r="$real_rps" -v f="$fixed_rps" 'BEGIN { printf "real / fixed throughput  %.2f  (goal >= 0.7)\n", r / f }'
# The same as a ratio of the server's CPU per request: steadier than throughput when the
# machine is shared.
awk -v r="$real_cpu" -v f="$fixed_cpu" 'BEGIN { if (r > 0) printf "fixed / real server CPU per request  %.2f\n", f / r }'
