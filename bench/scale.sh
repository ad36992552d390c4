#!/usr/bin/env bash
# kelp-ctrl at scale on simulated nodes (kube-scheduler, kwok as the kubelets). In one run:
#
#   1. NODES nodes and BACKGROUND ordinary pods already running;
#   2. baseline: kubectl creates UPODS plain pods at once; the time until all run;
#   3. kelp-ctrl: UPODS UpdatablePods created at once (the same way); the time until every
#      target pod runs, as a ratio to the baseline (goal <= 1.2);
#   4. a rebuild wave: an environment change on all of them, in GROUPS sequential-deletion groups;
#      the time until every pod is rebuilt and runs, with the group invariant checked all along
#      (never two members of one group missing or being deleted at once);
#   5. kelp-ctrl's peak RSS, CPU seconds and API requests per reconcile.
#
#   bench/scale.sh [--nodes 100] [--background 10000] [--upods 1000] [--groups 10]
#                  [--wave-limit SECONDS]
#
# A rebuild wave that has not finished after --wave-limit seconds (default 3600) is reported
# with how far it got, and the run fails.
#
# Needs the Release binary (build/release/cmd/kelp-ctrl/kelp-ctrl, or KELP_CTRL_BINARY). A
# script, not a test: it takes minutes and prints its figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
nodes=100 background=10000 upods=1000 groups=10 wave_limit=3600
while (($#)); do
  case $1 in
    --nodes) nodes=$2; shift 2 ;;
    --background) background=$2; shift 2 ;;
    --upods) upods=$2; shift 2 ;;
    --groups) groups=$2; shift 2 ;;
    --wave-limit) wave_limit=$2; shift 2 ;;
    *) echo "scale: unknown argument $1" >&2; exit 2 ;;
  esac
done
ctrl_bin=${KELP_CTRL_BINARY:-build/release/cmd/kelp-ctrl/kelp-ctrl}
[[ -x $ctrl_bin ]] || { echo "scale: no kelp-ctrl at $ctrl_bin (ninja -C build/release kelp-ctrl)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kelp-scale-XXXXXX")
state="$work/controlplane"
ctrl_pid="" monitor_pid=""
cleanup() {
  [[ -n $monitor_pid ]] && kill "$monitor_pid" 2>/dev/null
  if [[ -n $ctrl_pid ]] && kill -0 "$ctrl_pid" 2>/dev/null; then
    kill -TERM "$ctrl_pid" 2>/dev/null
    wait "$ctrl_pid" 2>/dev/null || true
  fi
  hack/controlplane/stop.sh "$state" >/dev/null 2>&1 || true
  [[ -n ${KELP_KEEP_SCALE:-} ]] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
say() { printf '%(%T)T scale: %s\n' -1 "$*" >&2; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

say "starting the control plane with $nodes simulated nodes"
hack/controlplane/start.sh "$state" --owner-pid $$ --nodes "$nodes"
# shellcheck disable=SC1091
. "$state/env"
kubectl() { "$KUBE_BIN/kubectl" --kubeconfig="$KUBECONFIG" "$@"; }

# objects NS PREFIX COUNT [KIND [VERSION]]: COUNT pods (or UpdatablePods) as one List, member i
# in sequential-deletion group "tier: g(i mod GROUPS)", with environment VERSION.
objects() {
  local ns=$1 prefix=$2 count=$3 kind=${4:-Pod} env=${5:-1}
  local api=v1
  [[ $kind == UpdatablePod ]] && api=kelp.io/v1
  echo "apiVersion: v1"
  echo "kind: List"
  echo "items:"
  for ((i = 0; i < count; i++)); do
    cat <<YAML
- apiVersion: $api
  kind: $kind
  metadata: {name: $prefix-$i, namespace: $ns, labels: {app: $prefix, tier: g$((i % groups))}}
  spec:
    containers:
    - name: main
      image: nginx:1.25
      env: [{name: VERSION, value: "$env"}]
      resources: {requests: {cpu: 10m, memory: 16Mi}}
YAML
  done
}
# running NS: how many pods of NS run, ready and not being deleted.
running() {
  kubectl get pods -n "$1" --no-headers \
    -o custom-columns=P:.status.phase,D:.metadata.deletionTimestamp,R:'.status.conditions[?(@.type=="Ready")].status' \
    | awk '$1 == "Running" && $2 == "<none>" && $3 == "True"' | wc -l
}
# wait_running NS COUNT: waits until COUNT pods of NS run.
wait_running() {
  local n
  while n=$(running "$1"); ((n < $2)); do sleep 1; done
}
# chunk COUNT K: the size of the K-th of four chunks of COUNT.
chunk() {
  local per=$((($1 + 3) / 4))
  local n=$(($1 - $2 * per))
  ((n > per)) && n=$per
  ((n < 0)) && n=0
  echo "$n"
}
# submit VERB NS PREFIX COUNT KIND [VERSION]: kubectl VERB -f of the objects, split over four
# kubectl processes at once.
submit() {
  local verb=$1 ns=$2 prefix=$3 count=$4 kind=$5 version=${6:-1}
  local jobs=()
  for ((k = 0; k < 4; k++)); do
    objects "$ns" "$prefix-$k" "$(chunk "$count" "$k")" "$kind" "$version" \
      | kubectl $verb -f - >/dev/null &
    jobs+=($!)
  done
  wait "${jobs[@]}"
}

kubectl apply --server-side -f config/crd/kelp.io_updatablepods.yaml >/dev/null
# A definition just created has no conditions yet, which jsonpath reports as an error: quietly
# ask again.
until [[ $(kubectl get crd updatablepods.kelp.io -o jsonpath='{.status.conditions[?(@.type=="Established")].status}' 2>/dev/null) == True ]]; do
  sleep 0.2
done
for ns in background baseline target; do kubectl create namespace "$ns" >/dev/null; done

say "creating $background background pods"
t0=$(now)
submit create background bg "$background" Pod
wait_running background "$background"
say "background pods running after $(elapsed "$t0" "$(now)") s"

# kelp-ctrl runs during the baseline too, so that both measurements share the same load.
metrics_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$ctrl_bin" --kubeconfig "$KUBECONFIG" --webhooks-enabled=false --health-address 0 \
  --metrics-address "127.0.0.1:$metrics_port" --log-level warn \
  --rebuild-sequentialdeletion-labels tier --rebuild-sequentialdeletion-requeue 1s \
  2>"$work/kelp-ctrl.log" &
ctrl_pid=$!

say "baseline: kubectl creates $upods pods"
t0=$(now)
submit create baseline base "$upods" Pod
wait_running baseline "$upods"
baseline=$(elapsed "$t0" "$(now)")
say "baseline: $upods pods running after $baseline s"
kubectl delete pods -n baseline --all --wait=false >/dev/null

say "kelp-ctrl: $upods UpdatablePods"
t0=$(now)
submit create target up "$upods" UpdatablePod
wait_running target "$upods"
target=$(elapsed "$t0" "$(now)")
say "kelp-ctrl: $upods target pods running after $target s"

# Every UpdatablePod pinned before the wave: the rebuilds go to the pinned nodes.
while (($(kubectl get updatablepods -n target -o jsonpath='{range .items[*]}{.spec.nodeName}{"\n"}{end}' | grep -c .) < upods)); do
  sleep 1
done

say "rebuild wave: a new environment for all $upods, $groups groups"
# The members of each group, "g0 100 g1 100 ...", as the UpdatablePods have them.
sizes=$(kubectl get updatablepods -n target --no-headers -o custom-columns=T:.metadata.labels.tier \
  | sort | uniq -c | awk '{ printf "%s %s ", $2, $1 }')
(
  while :; do
    # A failed listing is no sample (it would count every member as missing).
    listing=$(kubectl get pods -n target --no-headers \
      -o custom-columns=N:.metadata.name,T:.metadata.labels.tier,D:.metadata.deletionTimestamp 2>/dev/null) || { sleep 0.5; continue; }
    awk -v sizes="$sizes" -v at="$(date +%T.%N | cut -c1-12)" '
          BEGIN { n = split(sizes, f, " "); for (i = 1; i < n; i += 2) size[f[i]] = f[i + 1] }
          { present[$2]++; if ($3 != "<none>") deleting[$2]++ }
          END { for (k in size) { down = size[k] - present[k] + deleting[k];
                  if (down > 1) print at, k, "down:", down } }' <<<"$listing" >>"$work/violations"
    sleep 0.5
  done
) &
monitor_pid=$!
old_uids=$(kubectl get pods -n target -o jsonpath='{range .items[*]}{.metadata.uid}{"\n"}{end}' | sort)
t0=$(now)
submit "apply --server-side --force-conflicts --field-manager=scale" target up "$upods" UpdatablePod 2
# rebuilt: how many pods run anew (a uid not seen before the wave) with the new environment.
rebuilt() {
  kubectl get pods -n target --no-headers \
    -o custom-columns=U:.metadata.uid,P:.status.phase,D:.metadata.deletionTimestamp,E:'.spec.containers[0].env[0].value' \
    | awk '$2 == "Running" && $3 == "<none>" && $4 == "2" { print $1 }' | sort | comm -23 - <(echo "$old_uids") | wc -l
}
wave_done=0
while :; do
  wave_done=$(rebuilt)
  ((wave_done >= upods)) && break
  if (($(date +%s) - ${t0%.*} >= wave_limit)); then
    say "rebuild wave: stopped waiting after $wave_limit s, $wave_done of $upods rebuilt"
    break
  fi
  sleep 2
done
wave=$(elapsed "$t0" "$(now)")
kill "$monitor_pid" 2>/dev/null; wait "$monitor_pid" 2>/dev/null || true
monitor_pid=""
violations=$(grep -c . "$work/violations" 2>/dev/null || true)

metrics=$(curl -fsS "http://127.0.0.1:$metrics_port/metrics")
reconciles=$(awk '/^controller_runtime_reconcile_total\{/ { s += $NF } END { print s + 0 }' <<<"$metrics")
requests=$(awk '/^rest_client_requests_total\{/ { s += $NF } END { print s + 0 }' <<<"$metrics")
read -r utime stime < <(awk '{ print $14, $15 }' "/proc/$ctrl_pid/stat")
ticks=$(getconf CLK_TCK)
cpu=$(awk -v u="$utime" -v s="$stime" -v t="$ticks" 'BEGIN { printf "%.2f", (u + s) / t }')
hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$ctrl_pid/status")

per_group=$((upods / groups))
if ((wave_done >= upods)); then
  wave_line="time until every pod is rebuilt         $wave s"
else
  wave_line="NOT FINISHED: $wave_done of $upods rebuilt in $wave s (--wave-limit $wave_limit)"
fi
cat <<TXT

kelp-ctrl at scale: $nodes simulated nodes, $background background pods, $upods UpdatablePods
  create $upods, time until every pod runs
    kubectl, plain pods (baseline)          $baseline s
    kelp-ctrl, UpdatablePods                $target s
    ratio kelp-ctrl / baseline              $(awk -v a="$target" -v b="$baseline" 'BEGIN { printf "%.2f", a / b }')   (goal <= 1.2)
  rebuild wave: new environment on all $upods, $groups groups of $per_group, one member at a time
    $wave_line
    per member of a group                   $(awk -v w="$wave" -v d="$wave_done" -v g="$groups" 'BEGIN { printf "%.2f", d ? w / (d / g) : 0 }') s
    ratio to one baseline pod creation      $(awk -v w="$wave" -v d="$wave_done" -v g="$groups" -v b="$baseline" -v n="$upods" 'BEGIN { printf "%.1f", d ? (w / (d / g)) / (b / n) : 0 }')
    moments with two members of a group down: $violations (must be 0)
  kelp-ctrl process
    peak RSS                                $((hwm / 1024)) MiB
    CPU                                     $cpu s over $reconciles reconciles = $(awk -v c="$cpu" -v r="$reconciles" 'BEGIN { printf "%.3f", r ? 1000 * c / r : 0 }') ms per reconcile
    API requests                            $requests = $(awk -v q="$requests" -v r="$reconciles" 'BEGIN { printf "%.2f", r ? q / r : 0 }') per reconcile
TXT
if ((violations > 0)); then
  echo "  first moments with two members of a group down:" >&2
  head -n 5 "$work/violations" >&2
fi
((violations == 0 && wave_done >= upods))
