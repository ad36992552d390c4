#!/usr/bin/env bash
# Load on the webhook server over TLS keep-alive on loopback: wrk posts a 4 KB UpdatablePod
# review to the real validating handler, then to the same server answering a fixed "allowed"
# review without reading it, and prints the throughput ratio (goal >= 0.7) and the p99 latency.
#
#   bench/webhook_load.sh [BUILD_DIR]    (default build/release; env: DURATION=10s CONNECTIONS=64 THREADS=2)
#
# With WITH_DECODE=1 a third run posts to the handler with validation left out (decoding only).
# With PEER=1 (the default) the same review also goes to the Go webhook peer (bench/peer/webhook:
# controller-runtime's webhook server and Kubernetes' own Pod validation, built by
# bench/peer/build.sh) and to its fixed answer, and the kelp/peer throughput ratio is printed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
server=$build/bench/webhook_load_server
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-2}
[[ -x $server ]] || { echo "build $server first (ninja -C $build webhook_load_server)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

with_peer=${PEER:-1}
if [[ $with_peer == 1 ]]; then
  peer_bin=$("$here/peer/build.sh") || { echo "building the Go peer failed" >&2; exit 1; }
  command -v openssl >/dev/null || { echo "openssl is not installed" >&2; exit 1; }
fi

work=$(mktemp -d)
pid=
peer_pid=
cleanup() {
  for p in $pid $peer_pid; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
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

# The CPU time of process $1 so far, in clock ticks (user + system).
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# run PATH [PID PORT]: one wrk run against the server (default: kelp-ctrl's); prints its
# requests/sec, p99 latency (ms) and the server's CPU time per request (us) as "RPS P99 CPU".
run() {
  local out before after server_pid=${2:-$pid} server_port=${3:-$port}
  before=$(cpu_ticks "$server_pid")
  out=$(WEBHOOK_REVIEW=$work/review.json timeout 60 \
    wrk -t"$threads" -c"$connections" -d"$duration" --latency -s "$here/webhook_review.lua" \
    "https://127.0.0.1:$server_port$1")
  after=$(cpu_ticks "$server_pid")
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
if [[ $with_peer == 1 ]]; then
  # The peer on a fresh self-signed certificate for 127.0.0.1; its verdict is checked once with
  # verification on.
  mkdir "$work/peer-certs"
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=webhook-peer \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/peer-certs/tls.key" \
    -out "$work/peer-certs/tls.crt" 2>/dev/null
  peer_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  "$peer_bin/webhook" --cert-dir "$work/peer-certs" --port "$peer_port" >"$work/peer.log" 2>&1 &
  peer_pid=$!
  verdict=
  for _ in $(seq 100); do
    verdict=$(curl -sS --cacert "$work/peer-certs/tls.crt" -H 'Content-Type: application/json' \
      --data-binary @"$work/review.json" "https://127.0.0.1:$peer_port/validate" 2>/dev/null) && break
    kill -0 "$peer_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '"allowed":true' <<<"$verdict" \
    || { echo "the Go peer does not admit the review: $verdict" >&2; cat "$work/peer.log" >&2; exit 1; }
  read -r peer_fixed_rps peer_fixed_p99 peer_fixed_cpu < <(run /fixed "$peer_pid" "$peer_port")
  read -r peer_rps peer_p99 peer_cpu < <(run /validate "$peer_pid" "$peer_port")
  [[ -n $peer_fixed_rps && -n $peer_rps ]] || exit 1
fi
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
if [[ $with_peer == 1 ]]; then
  printf 'Go peer fixed: %8.0f req/s   p99 %7.2f ms   server CPU %5.0f us/request\n' "$peer_fixed_rps" "$peer_fixed_p99" "$peer_fixed_cpu"
  printf 'Go peer real:  %8.0f req/s   p99 %7.2f ms   server CPU %5.0f us/request\n' "$peer_rps" "$peer_p99" "$peer_cpu"
fi
awk -v r="$real_rps" -v f="$fixed_rps" 'BEGIN { printf "real / fixed throughput  %.2f  (goal >= 0.7)\n", r / f }'
if [[ $with_peer == 1 ]]; then
  awk -v r="$real_rps" -v p="$peer_rps" 'BEGIN { printf "kelp / Go peer throughput, real handlers  %.2f  (goal >= 1.5)\n", r / p }'
  awk -v r="$fixed_rps" -v p="$peer_fixed_rps" 'BEGIN { printf "kelp / Go peer throughput, fixed answers  %.2f\n", r / p }'
  awk -v r="$real_p99" -v p="$peer_p99" 'BEGIN { if (p > 0) printf "kelp / Go peer p99, real handlers  %.2f\n", r / p }'
  awk -v r="$real_cpu" -v p="$peer_cpu" 'BEGIN { if (p > 0) printf "kelp / Go peer server CPU per request, real handlers  %.2f\n", r / p }'
fi
# The same as a ratio of the server's CPU per request: steadier than throughput when the
# machine is shared.
awk -v r="$real_cpu" -v f="$fixed_cpu" 'BEGIN { if (r > 0) printf "fixed / real server CPU per request  %.2f\n", f / r }'
