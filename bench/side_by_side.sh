#!/usr/bin/env bash
# kelp-ctrl side by side with its Go peer (bench/peer/controller: the same reconcile outline on
# controller-runtime v0.22 with its defaults), on one local control plane with simulated nodes,
# each run alternating the two. Prints kelp/peer ratios, min/median/max over the runs, of:
#
#   idle RSS          RSS 3 s after the caches synced on a cluster with no pods
#   start             wall time from the process start until its caches synced, no pods
#   sync wall, CPU    the same with PODS ordinary pods present (running on the simulated nodes)
#   RSS after sync    RSS 3 s after that sync
#   pods exist        UPODS UpdatablePods created at once: time until all their pods exist
#   mirrored          ... until every UpdatablePod is pinned (spec.nodeName) and its status
#                     shows its pod Running
#   peak RSS          VmHWM at the end of the run
#   CPU per reconcile CPU from the settled sync to the end of the run over the reconciles counted
#                     by controller_runtime_reconcile_total in each one's metrics
#
# and, per UpdatablePod, the requests on pods and UpdatablePods the API server counted during the
# runs, by verb and resource (apiserver_request_total; the script's own polling LISTs and
# kubectl's one create per UpdatablePod are in both columns alike).
#
# "Synced" is the moment the controller starts its workers, once every cache it reads has synced:
# kelp-ctrl's controller_runtime_max_concurrent_reconciles gauge appears in its metrics,
# controller-runtime logs "Starting workers" (both polled every 50 ms). Memory and CPU come from
# /proc/PID/status (VmRSS, VmHWM) and /proc/PID/stat (utime + stime). Both run with the admin
# kubeconfig, the webhooks and leader election off. kelp-ctrl keeps its default client rate limit
# (20/s, burst 30); the peer gets the same setting by default (--peer-qps 20 --peer-burst 30),
# applied by each of its REST clients, one per resource type, as client-go does. --peer-qps 0
# leaves controller-runtime's own default: no client-side limit at all.
#
#   bench/side_by_side.sh [--pods 10000] [--upods 500] [--runs 3] [--nodes N]
#                         [--peer-qps 20] [--peer-burst 30]
#
# Needs the Release binary (build/release/cmd/kelp-ctrl/kelp-ctrl, or KELP_CTRL_BINARY) and Go
# for the peer (bench/peer/build.sh). A script, not a test: the full size takes a long while.
# KELP_KEEP_SIDE_BY_SIDE=1 keeps the work directory (logs, raw figures).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
pods=10000 upods=500 runs=3 nodes="" peer_qps=20 peer_burst=30
while (($#)); do
  case $1 in
    --pods) pods=$2; shift 2 ;;
    --upods) upods=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --nodes) nodes=$2; shift 2 ;;
    --peer-qps) peer_qps=$2; shift 2 ;;
    --peer-burst) peer_burst=$2; shift 2 ;;
    *) echo "side_by_side: unknown argument $1" >&2; exit 2 ;;
  esac
done
# Simulated nodes hold 1000 pods each; leave room.
[[ -n $nodes ]] || nodes=$(((pods + upods) / 800 + 1))
ctrl_bin=${KELP_CTRL_BINARY:-build/release/cmd/kelp-ctrl/kelp-ctrl}
[[ -x $ctrl_bin ]] || { echo "side_by_side: no kelp-ctrl at $ctrl_bin (ninja -C build/release kelp-ctrl)" >&2; exit 1; }
for tool in jq curl python3; do
  command -v $tool >/dev/null || { echo "side_by_side: $tool is required" >&2; exit 1; }
done
peer_bin=$(bench/peer/build.sh)/controller

work=$(mktemp -d "${TMPDIR:-/tmp}/kelp-side-by-side-XXXXXX")
state="$work/controlplane"
proc_pid=""
cleanup() {
  [[ -z $proc_pid ]] || { kill -TERM "$proc_pid" 2>/dev/null; wait "$proc_pid" 2>/dev/null || true; }
  hack/controlplane/stop.sh "$state" >/dev/null 2>&1 || true
  [[ -n ${KELP_KEEP_SIDE_BY_SIDE:-} ]] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
say() { printf '%(%T)T side_by_side: %s\n' -1 "$*" >&2; }
now() { date +%s.%N; }
ticks=$(getconf CLK_TCK)

say "starting the control plane with $nodes simulated nodes (work directory $work)"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
hack/controlplane/start.sh "$state" --owner-pid $$ --nodes "$nodes"
# shellcheck disable=SC1091
. "$state/env"
kubectl() { "$KUBE_BIN/kubectl" --kubeconfig="$KUBECONFIG" "$@"; }
api() { curl -fsS --cacert "$PKI_DIR/ca.crt" --cert "$PKI_DIR/admin.crt" --key "$PKI_DIR/admin.key" "$KUBE_SERVER$1"; }

kubectl apply --server-side -f config/crd/kelp.io_updatablepods.yaml >/dev/null
until [[ $(kubectl get crd updatablepods.kelp.io -o jsonpath='{.status.conditions[?(@.type=="Established")].status}' 2>/dev/null) == True ]]; do
  sleep 0.2
done

# --- the processes -------------------------------------------------------------------------

# start_proc kelp|peer LOG: starts one of the two controllers with a metrics port of its own.
start_proc() {
  metrics_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  proc_start=$(now)
  if [[ $1 == kelp ]]; then
    "$ctrl_bin" --kubeconfig "$KUBECONFIG" --webhooks-enabled=false --health-address 0 \
      --metrics-address "127.0.0.1:$metrics_port" 2>"$2" >&2 &
  else
    "$peer_bin" --kubeconfig "$KUBECONFIG" --metrics-bind-address "127.0.0.1:$metrics_port" \
      --kube-api-qps "$peer_qps" --kube-api-burst "$peer_burst" 2>"$2" >&2 &
  fi
  proc_pid=$!
}
stop_proc() {
  [[ -n $proc_pid ]] || return 0
  kill -TERM "$proc_pid" 2>/dev/null || true
  wait "$proc_pid" 2>/dev/null || true
  proc_pid=""
}
cpu_s() { awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$proc_pid/stat"; }
kib() { awk -v k="$1" '$1 == k ":" { print $2 }' "/proc/$proc_pid/status"; }
# synced KIND LOG: whether the controller's caches have synced and its workers start. kelp-ctrl
# sets its controller_runtime_max_concurrent_reconciles gauge at that moment (not before);
# controller-runtime logs "Starting workers" then (its gauge exists from the start).
synced() {
  if [[ $1 == kelp ]]; then
    curl -fsS "http://127.0.0.1:$metrics_port/metrics" 2>/dev/null \
      | grep -q '^controller_runtime_max_concurrent_reconciles{'
  else
    grep -q 'Starting workers' "$2"
  fi
}
# wait_synced KIND LOG: waits until synced; prints the seconds since the start.
wait_synced() {
  local deadline=$((SECONDS + 900))
  until synced "$1" "$2"; do
    kill -0 "$proc_pid" 2>/dev/null || { echo "side_by_side: the controller exited:" >&2; tail -20 "$2" >&2; return 1; }
    ((SECONDS < deadline)) || { echo "side_by_side: no sync within 900 s" >&2; return 1; }
    sleep 0.05
  done
  awk -v a="$proc_start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'
}
reconciles() {
  curl -fsS "http://127.0.0.1:$metrics_port/metrics" \
    | awk '/^controller_runtime_reconcile_total\{/ { s += $NF } END { print s + 0 }'
}

# record NAME KIND RUN VALUE: one raw figure.
record() { echo "$1 $2 $3 $4" >>"$work/figures"; }

# --- objects -------------------------------------------------------------------------------

# objects NS PREFIX COUNT KIND [NODES]: COUNT pods (or UpdatablePods) as one List; with NODES
# each pod is bound to a simulated node directly, round robin.
objects() {
  local ns=$1 prefix=$2 count=$3 kind=$4 bind=${5:-0}
  local api=v1
  [[ $kind == UpdatablePod ]] && api=kelp.io/v1
  echo "apiVersion: v1"
  echo "kind: List"
  echo "items:"
  local node=""
  for ((i = 0; i < count; i++)); do
    ((bind)) && node="nodeName: kwok-node-$((i % bind))"
    cat <<YAML
- apiVersion: $api
  kind: $kind
  metadata: {name: $prefix-$i, namespace: $ns, labels: {app: $prefix, tier: g$((i % 10))}}
  spec:
    $node
    containers:
    - name: main
      image: nginx:1.25
      env: [{name: VERSION, value: "1"}]
      resources: {requests: {cpu: 10m, memory: 16Mi}}
YAML
  done
}
# submit NS PREFIX COUNT KIND [NODES]: kubectl create of the objects, four kubectl processes at once.
submit() {
  local per=$((($3 + 3) / 4)) jobs=() k n
  for ((k = 0; k < 4; k++)); do
    n=$(($3 - k * per)); ((n > per)) && n=$per; ((n < 0)) && n=0
    objects "$1" "$2-$k" "$n" "$4" "${5:-0}" | kubectl create -f - >/dev/null &
    jobs+=($!)
  done
  wait "${jobs[@]}"
}
count_pods() { api "/api/v1/namespaces/$1/pods?limit=1" | jq '(.items | length) + (.metadata.remainingItemCount // 0)'; }
# count_mirrored NS: UpdatablePods of NS pinned to a node whose status shows their pod Running.
count_mirrored() {
  api "/apis/kelp.io/v1/namespaces/$1/updatablepods" \
    | jq '[.items[] | select(.status.phase == "Running" and (.spec.nodeName // "") != "")] | length'
}
# requests: the API server's count of requests on pods and UpdatablePods so far, "VERB RESOURCE N"
# (pods/status and pods/binding left out: those are kwok's and the scheduler's).
requests() {
  api /metrics | awk '/^apiserver_request_total\{/ {
    verb = res = sub_ = ""
    if (match($0, /verb="[A-Z]+"/)) verb = substr($0, RSTART + 6, RLENGTH - 7)
    if (match($0, /resource="[a-z]+"/)) res = substr($0, RSTART + 10, RLENGTH - 11)
    if (match($0, /subresource="[a-z]+"/)) sub_ = substr($0, RSTART + 13, RLENGTH - 14)
    if (res != "pods" && res != "updatablepods") next
    if (res == "pods" && sub_ != "") next
    n[verb " " res (sub_ == "" ? "" : "/" sub_)] += $NF
  } END { for (k in n) print k, n[k] }' | sort
}

# --- idle: no pods ---------------------------------------------------------------------------

for ((run = 1; run <= runs; run++)); do
  for kind in kelp peer; do
    log="$work/idle-$kind-$run.log"
    start_proc "$kind" "$log"
    start_wall=$(wait_synced "$kind" "$log")
    sleep 3
    rss=$(kib VmRSS)
    record idle_rss "$kind" "$run" "$rss"
    record start_wall "$kind" "$run" "$start_wall"
    stop_proc
    say "idle run $run $kind: synced after $start_wall s, RSS $rss KiB"
  done
done

# --- ordinary pods ---------------------------------------------------------------------------

say "creating $pods ordinary pods on the simulated nodes"
kubectl create namespace background >/dev/null
t0=$(now)
submit background bg "$pods" Pod "$nodes"
while (($(kubectl get pods -n background --field-selector=status.phase=Running -o name | wc -l) < pods)); do
  sleep 3
done
say "ordinary pods running after $(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.0f", b - a }') s"

# --- the runs --------------------------------------------------------------------------------

for ((run = 1; run <= runs; run++)); do
  for kind in kelp peer; do
    ns="run-$run-$kind"
    log="$work/run-$kind-$run.log"
    start_proc "$kind" "$log"
    cpu0=$(awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$proc_pid/stat")
    sync_wall=$(wait_synced "$kind" "$log")
    sync_cpu=$(awk -v a="$cpu0" -v b="$(cpu_s)" 'BEGIN { printf "%.3f", b - a }')
    sleep 3
    record sync_wall "$kind" "$run" "$sync_wall"
    record sync_cpu "$kind" "$run" "$sync_cpu"
    record synced_rss "$kind" "$run" "$(kib VmRSS)"
    say "run $run $kind: synced $pods pods after $sync_wall s, $sync_cpu s CPU"

    kubectl create namespace "$ns" >/dev/null
    requests >"$work/requests-before"
    cpu1=$(cpu_s)
    t0=$(now)
    submit "$ns" up "$upods" UpdatablePod &
    submitter=$!
    exist="" mirrored=""
    deadline=$((SECONDS + 1800))
    while [[ -z $mirrored ]]; do
      sleep 0.5
      ((SECONDS < deadline)) || { echo "side_by_side: $kind did not converge within 1800 s" >&2; exit 1; }
      kill -0 "$proc_pid" 2>/dev/null || { echo "side_by_side: $kind exited" >&2; tail -20 "$log" >&2; exit 1; }
      if [[ -z $exist ]] && (($(count_pods "$ns") >= upods)); then
        exist=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
      fi
      if [[ -n $exist ]] && (($(count_mirrored "$ns") >= upods)); then
        mirrored=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
      fi
    done
    wait "$submitter"
    # Let the last reconciles (pinning, late status) finish: the count stays put for 3 s.
    last=-1
    while n=$(reconciles); ((n != last)); do last=$n; sleep 3; done
    cpu=$(awk -v a="$cpu1" -v b="$(cpu_s)" 'BEGIN { printf "%.3f", b - a }')
    record exist "$kind" "$run" "$exist"
    record mirrored "$kind" "$run" "$mirrored"
    record peak_rss "$kind" "$run" "$(kib VmHWM)"
    record cpu_per_reconcile "$kind" "$run" "$(awk -v c="$cpu" -v n="$last" 'BEGIN { printf "%.6f", n ? c / n : 0 }')"
    record reconciles "$kind" "$run" "$last"
    # Requests per UpdatablePod during the run, by verb and resource (the script's own LISTs and
    # kubectl's one create per UpdatablePod included, the same for both).
    join -a 1 <(requests | awk '{ print $1 "_" $2, $3 }' | sort) \
      <(awk '{ print $1 "_" $2, $3 }' "$work/requests-before" | sort) \
      | awk -v k="$kind" -v r="$run" -v u="$upods" '{ d = $2 - ($3 == "" ? 0 : $3); if (d > 0) printf "req:%s %s %s %.3f\n", $1, k, r, d / u }' \
      >>"$work/figures"
    say "run $run $kind: pods exist after $exist s, mirrored after $mirrored s, $last reconciles, $cpu s CPU"
    stop_proc
    kubectl delete namespace "$ns" --timeout=600s >/dev/null
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
if [[ $peer_qps == 0 ]]; then peer_limit="none (controller-runtime's default)"; else peer_limit="$peer_qps/s, burst $peer_burst per resource type"; fi
echo "kelp-ctrl / Go peer (controller-runtime v0.22.5), $runs alternating runs: $pods ordinary pods, $upods UpdatablePods, $nodes simulated nodes"
echo "client rate limit: kelp-ctrl its default (20/s, burst 30); the peer $peer_limit"
echo "machine: $(nproc) CPUs, load average $load_before before, $load_after after"
python3 - "$work/figures" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
fig = {}
for name, kind, run, value in rows:
    fig.setdefault(name, {}).setdefault(kind, {})[run] = float(value)
labels = [
    ("idle_rss", "idle RSS", "MiB", 1 / 1024),
    ("start_wall", "start until synced, no pods", "s", 1),
    ("sync_wall", "cache sync wall", "s", 1),
    ("sync_cpu", "cache sync CPU", "s", 1),
    ("synced_rss", "RSS after sync", "MiB", 1 / 1024),
    ("peak_rss", "peak RSS", "MiB", 1 / 1024),
    ("exist", "UpdatablePods -> pods exist", "s", 1),
    ("mirrored", "UpdatablePods -> statuses mirrored", "s", 1),
    ("cpu_per_reconcile", "CPU per reconcile", "ms", 1000),
    ("reconciles", "reconciles", "", 1),
]
print(f"{'':36} {'kelp median':>13} {'peer median':>13}   kelp/peer: {'min':>5} {'median':>6} {'max':>5}")
for key, label, unit, scale in labels:
    if key not in fig:
        continue
    k, p = fig[key]["kelp"], fig[key]["peer"]
    ratios = [k[r] / p[r] for r in k if r in p and p[r] > 0]
    km, pm = statistics.median(k.values()) * scale, statistics.median(p.values()) * scale
    print(f"{label:36} {km:9.2f} {unit:3} {pm:9.2f} {unit:3}"
          f"   {'':10} {min(ratios):5.2f} {statistics.median(ratios):6.2f} {max(ratios):5.2f}")
print("\nrequests per UpdatablePod seen by the API server during the runs (medians)")
print(f"{'':36} {'kelp':>9} {'peer':>13}")
for key in sorted(k for k in fig if k.startswith("req:")):
    verb, res = key[4:].split("_", 1)
    med = [statistics.median(fig[key][kind].values()) if kind in fig[key] else 0 for kind in ("kelp", "peer")]
    print(f"  {verb + ' ' + res:34} {med[0]:9.2f} {med[1]:13.2f}")
PY
