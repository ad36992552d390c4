#!/usr/bin/env bash
# The requests kelp-ctrl sends per UpdatablePod, counted by the API server's audit log on a
# simulated cluster (kube-scheduler, kwok as the kubelets):
#
#   1. UPODS UpdatablePods are created; the time until each runs and its status is mirrored;
#   2. then nothing changes for QUIET seconds (several requeue periods);
#   3. then every image is changed (patched in place) and the cluster settles again.
#
# After each phase it prints kelp-ctrl's requests by verb and resource, per UpdatablePod, and
# every write the API server answered without a change (a no-op: a request that need not have
# been sent).
#
#   bench/requests.sh [--nodes 3] [--upods 20] [--quiet 30]
#
# Needs the Release binary (build/release/cmd/kelp-ctrl/kelp-ctrl, or KELP_CTRL_BINARY).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
nodes=3 upods=20 quiet=30
while (($#)); do
  case $1 in
    --nodes) nodes=$2; shift 2 ;;
    --upods) upods=$2; shift 2 ;;
    --quiet) quiet=$2; shift 2 ;;
    *) echo "requests: unknown argument $1" >&2; exit 2 ;;
  esac
done
ctrl_bin=${KELP_CTRL_BINARY:-build/release/cmd/kelp-ctrl/kelp-ctrl}
[[ -x $ctrl_bin ]] || { echo "requests: no kelp-ctrl at $ctrl_bin (ninja -C build/release kelp-ctrl)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kelp-requests-XXXXXX")
state="$work/controlplane"
audit="$work/audit.log"
ctrl_pid=""
cleanup() {
  if [[ -n $ctrl_pid ]] && kill -0 "$ctrl_pid" 2>/dev/null; then
    kill -TERM "$ctrl_pid" 2>/dev/null
    wait "$ctrl_pid" 2>/dev/null || true
  fi
  hack/controlplane/stop.sh "$state" >/dev/null 2>&1 || true
  [[ -n ${KELP_KEEP_REQUESTS:-} ]] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
say() { printf '%(%T)T requests: %s\n' -1 "$*" >&2; }

hack/controlplane/start.sh "$state" --owner-pid $$ --nodes "$nodes" --audit-log "$audit"
# shellcheck disable=SC1091
. "$state/env"
kubectl() { "$KUBE_BIN/kubectl" --kubeconfig="$KUBECONFIG" "$@"; }
kubectl apply --server-side -f config/crd/kelp.io_updatablepods.yaml >/dev/null
until [[ $(kubectl get crd updatablepods.kelp.io -o jsonpath='{.status.conditions[?(@.type=="Established")].status}' 2>/dev/null) == True ]]; do
  sleep 0.2
done
kubectl create namespace bench >/dev/null

upods_yaml() {  # upods_yaml IMAGE
  echo "apiVersion: v1"
  echo "kind: List"
  echo "items:"
  for ((i = 0; i < upods; i++)); do
    cat <<YAML
- apiVersion: kelp.io/v1
  kind: UpdatablePod
  metadata: {name: up-$i, namespace: bench, labels: {app: up}}
  spec:
    containers:
    - name: main
      image: $1
      ports: [{containerPort: 8080}]
      env: [{name: MODE, value: bench}]
YAML
  done
}
# settled IMAGE: every UpdatablePod's pod runs that image, and every status says Running. (kwok
# does not restart a container for a new image, so the mirrored image stays the first one.)
settled() {
  local pods mirrored
  pods=$(kubectl get pods -n bench --no-headers -o custom-columns=P:.status.phase,I:'.spec.containers[0].image',D:.metadata.deletionTimestamp \
    | awk -v img="$1" '$1 == "Running" && $2 == img && $3 == "<none>"' | wc -l)
  mirrored=$(kubectl get updatablepods -n bench -o jsonpath='{range .items[*]}{.status.phase}{"\n"}{end}' | grep -c '^Running$' || true)
  ((pods == upods && mirrored == upods))
}
report() {  # report TITLE
  echo
  echo "$1"
  python3 bench/audit_requests.py "$audit" kelp-ctrl "$upods" | sed 's/^/  /'
}

metrics_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$ctrl_bin" --kubeconfig "$KUBECONFIG" --webhooks-enabled=false --health-address 0 \
  --metrics-address "127.0.0.1:$metrics_port" --log-level warn 2>"$work/kelp-ctrl.log" &
ctrl_pid=$!

say "creating $upods UpdatablePods"
t0=$SECONDS
upods_yaml nginx:1.25 | kubectl create -f - >/dev/null
until settled nginx:1.25; do sleep 1; done
say "all running and mirrored after $((SECONDS - t0)) s"
report "from creation until every pod runs and its status is mirrored ($upods UpdatablePods):"

say "nothing changes for $quiet s"
sleep "$quiet"
report "and $quiet s later with nothing changed (totals since creation):"

say "changing every image"
upods_yaml nginx:1.26 | kubectl apply --server-side --force-conflicts --field-manager=bench -f - >/dev/null
until settled nginx:1.26; do sleep 1; done
sleep 5
report "after an image change on all of them, settled (totals since creation):"
