#!/usr/bin/env bash
# Starts a local Kubernetes control plane on 127.0.0.1: etcd, kube-apiserver (RBAC, default
# admission plugins, service-account tokens) and kube-controller-manager (garbage collector,
# namespaces, service accounts), each controller under its own service account. With --nodes N (N > 0) also kube-scheduler and kwok, and N simulated nodes
# (kwok-node-0 ...) whose kubelet kwok plays (kwok/stages.yaml): pods are scheduled, become
# Running and Ready with host and pod IPs, and finish their graceful deletion. With no nodes
# (the default) nothing schedules or runs pods: tests play the kubelet themselves.
#
#   start.sh STATE_DIR [--owner-pid PID] [--nodes N] [--audit-log FILE] [--apiserver-arg ARG]...
#
# With --audit-log, the API server writes an audit event for every request to FILE, with the
# request and answer bodies of writes (create, update, patch, delete), for counting requests.
#
# STATE_DIR receives the generated certificates, the data directory, the logs, the admin
# kubeconfig (STATE_DIR/admin.kubeconfig) and an env file (STATE_DIR/env) with the ports and
# process ids. With --owner-pid, a watchdog stops the control plane when that process exits,
# so that nothing is left running even if the owner dies without calling stop.sh. Each
# --apiserver-arg is added to kube-apiserver's command line (e.g. --watch-cache-sizes=pods#0).
# Stop it with stop.sh STATE_DIR; restart-apiserver.sh and restart-etcd.sh restart one server
# (gracefully or killed), compact-etcd.sh compacts etcd's history up to now.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
die() { echo "controlplane/start: $*" >&2; exit 1; }

state=${1:-}
[[ -n $state ]] || die "usage: start.sh STATE_DIR [--owner-pid PID] [--nodes N] [--audit-log FILE] [--apiserver-arg ARG]..."
shift
owner=""
nodes=0
audit_log=""
extra_apiserver_args=()
while (($#)); do
  case $1 in
    --owner-pid) owner=${2:?--owner-pid needs a value}; shift 2 ;;
    --nodes) nodes=${2:?--nodes needs a value}; shift 2 ;;
    --audit-log) audit_log=${2:?--audit-log needs a value}; shift 2 ;;
    --apiserver-arg) extra_apiserver_args+=("${2:?--apiserver-arg needs a value}"); shift 2 ;;
    *) die "unknown argument $1" ;;
  esac
done
[[ $nodes =~ ^[0-9]+$ ]] && ((nodes <= 5000)) || die "--nodes wants a number from 0 to 5000, not '$nodes'"

for tool in openssl python3 curl; do
  command -v "$tool" >/dev/null || die "$tool is required but was not found (run scripts/setup.sh)"
done

bin=$("$here/build.sh") || die "building the control plane failed"
mkdir -p "$state"
state=$(cd "$state" && pwd)
pki="$state/pki"
mkdir -p "$pki" "$state/etcd" "$state/logs"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# --- certificates -------------------------------------------------------------------------
"$here/pki.sh" "$pki" >"$state/logs/pki.log" 2>&1 || { cat "$state/logs/pki.log" >&2; die "generating certificates failed"; }

etcd_client_port=$(free_port)
etcd_peer_port=$(free_port)
api_port=$(free_port)
server="https://127.0.0.1:$api_port"

kubeconfig() {  # kubeconfig <file> <cert name>
  cat >"$1" <<KC
apiVersion: v1
kind: Config
clusters:
- name: local
  cluster:
    server: $server
    certificate-authority: $pki/ca.crt
users:
- name: $2
  user:
    client-certificate: $pki/$2.crt
    client-key: $pki/$2.key
contexts:
- name: local
  context:
    cluster: local
    user: $2
    namespace: default
current-context: local
KC
  chmod 600 "$1"
}
kubeconfig "$state/admin.kubeconfig" admin
kubeconfig "$state/controller-manager.kubeconfig" controller-manager
kubeconfig "$state/scheduler.kubeconfig" scheduler

pids=()
on_failure() {
  echo "controlplane/start: the control plane did not come up; last lines of the logs:" >&2
  for log in etcd kube-apiserver kube-controller-manager kube-scheduler kwok; do
    [[ -f $state/logs/$log.log ]] || continue
    echo "--- $log ---" >&2
    tail -n 25 "$state/logs/$log.log" >&2
  done
  "$here/stop.sh" "$state" >&2 || true
}
trap on_failure ERR

# --- etcd ---------------------------------------------------------------------------------
# Its command line too is kept in the state directory, for restart-etcd.sh (same data directory).
etcd_args=(
  --name=default --data-dir="$state/etcd"
  --listen-client-urls="http://127.0.0.1:$etcd_client_port"
  --advertise-client-urls="http://127.0.0.1:$etcd_client_port"
  --listen-peer-urls="http://127.0.0.1:$etcd_peer_port"
  --initial-advertise-peer-urls="http://127.0.0.1:$etcd_peer_port"
  --initial-cluster="default=http://127.0.0.1:$etcd_peer_port"
  --unsafe-no-fsync --log-level=warn
)
declare -p etcd_args >"$state/etcd.args"
{
  echo "KUBE_BIN=$bin"
  echo "ETCD_CLIENT_PORT=$etcd_client_port"
} >"$state/env"
launch_etcd "$state"

# --- kube-apiserver -----------------------------------------------------------------------
# The command line is kept in the state directory so that restart-apiserver.sh can run the
# same server again.
apiserver_args=(
  --etcd-servers="http://127.0.0.1:$etcd_client_port"
  --bind-address=127.0.0.1 --advertise-address=127.0.0.1 --secure-port="$api_port"
  --cert-dir="$pki" --tls-cert-file="$pki/apiserver.crt" --tls-private-key-file="$pki/apiserver.key"
  --client-ca-file="$pki/ca.crt"
  --service-account-key-file="$pki/sa.pub" --service-account-signing-key-file="$pki/sa.key"
  --service-account-issuer=https://kubernetes.default.svc.cluster.local
  --api-audiences=https://kubernetes.default.svc.cluster.local
  --authorization-mode=RBAC --allow-privileged=true
  # As on distributions that enable it: setting blockOwnerDeletion needs update on the owner's
  # finalizers.
  --enable-admission-plugins=OwnerReferencesPermissionEnforcement
  --service-cluster-ip-range=10.0.0.0/24
  --enable-priority-and-fairness=false
  --v=1
  ${extra_apiserver_args[@]+"${extra_apiserver_args[@]}"}
)
if [[ -n $audit_log ]]; then
  cat >"$state/audit-policy.yaml" <<'POLICY'
apiVersion: audit.k8s.io/v1
kind: Policy
omitStages: [RequestReceived, ResponseStarted]
rules:
- level: RequestResponse
  verbs: [create, update, patch, delete, deletecollection]
- level: Metadata
POLICY
  apiserver_args+=(--audit-policy-file="$state/audit-policy.yaml" --audit-log-path="$audit_log"
    --audit-log-format=json --audit-log-mode=blocking --audit-log-maxsize=0)
fi
declare -p apiserver_args >"$state/apiserver.args"
{
  echo "KUBE_SERVER=$server"
  echo "PKI_DIR=$pki"
} >>"$state/env"
launch_apiserver "$state"
wait_apiserver_ready "$state" || die "kube-apiserver did not become ready within 120 s"

# --- kube-controller-manager --------------------------------------------------------------
# With --use-service-account-credentials every controller (the garbage collector among them)
# calls the API server under its own service account in kube-system, with the rights the
# default RBAC policy grants it, as in a real cluster. With simulated nodes the node lifecycle
# controller (it lifts the not-ready taint of a node once the node reports Ready, and watches
# the nodes' leases) and the pod garbage collector (it removes the pods of nodes that are gone)
# run too. Without nodes the latter would remove the pods that tests bind to made-up nodes.
controllers=garbage-collector-controller,namespace-controller,serviceaccount-controller
controllers+=,serviceaccount-token-controller,root-ca-certificate-publisher-controller
((nodes == 0)) || controllers+=,node-lifecycle-controller,pod-garbage-collector-controller
setsid "$bin/kube-controller-manager" \
  --kubeconfig="$state/controller-manager.kubeconfig" \
  --authentication-kubeconfig="$state/controller-manager.kubeconfig" \
  --authorization-kubeconfig="$state/controller-manager.kubeconfig" \
  --controllers="$controllers" \
  --service-account-private-key-file="$pki/sa.key" --root-ca-file="$pki/ca.crt" \
  --use-service-account-credentials=true --kube-api-qps=200 --kube-api-burst=400 \
  --leader-elect=false --bind-address=127.0.0.1 --secure-port=0 \
  --v=1 \
  >"$state/logs/kube-controller-manager.log" 2>&1 </dev/null &
echo "CONTROLLER_MANAGER_PID=$!" >>"$state/env"

{
  echo "KUBECONFIG=$state/admin.kubeconfig"
  echo "APISERVER_PORT=$api_port"
} >>"$state/env"

# The default service account of "default" exists once the controller manager runs; waiting
# for it tells that the controller manager is up.
for _ in $(seq 1 300); do
  "$bin/kubectl" --kubeconfig="$state/admin.kubeconfig" get serviceaccount default -n default >/dev/null 2>&1 && break
  . "$state/env"
  kill -0 "$CONTROLLER_MANAGER_PID" 2>/dev/null || die "kube-controller-manager exited"
  sleep 0.2
done
"$bin/kubectl" --kubeconfig="$state/admin.kubeconfig" get serviceaccount default -n default >/dev/null 2>&1 \
  || die "kube-controller-manager did not create the default service account within 60 s"

# --- simulated nodes: kube-scheduler, kwok and the Node objects ------------------------------
if ((nodes > 0)); then
  # Kept in the state directory, like the API server's, so that scheduler.sh can stop it and
  # run the same scheduler again.
  scheduler_args=(
    --kubeconfig="$state/scheduler.kubeconfig"
    --leader-elect=false --bind-address=127.0.0.1 --secure-port=0
    --kube-api-qps=500 --kube-api-burst=1000
    --v=1
  )
  declare -p scheduler_args >"$state/scheduler.args"
  launch_scheduler "$state"
  # kwok plays every kubelet with the admin identity; it manages only the nodes annotated for it.
  setsid "$bin/kwok" \
    --kubeconfig="$state/admin.kubeconfig" \
    --config="$here/kwok/stages.yaml" \
    --manage-all-nodes=false \
    --manage-nodes-with-annotation-selector=kwok.x-k8s.io/node=fake \
    --cidr=10.64.0.0/10 --node-ip=10.1.0.1 --node-lease-duration-seconds=40 \
    >"$state/logs/kwok.log" 2>&1 </dev/null &
  echo "KWOK_PID=$!" >>"$state/env"
  for ((i = 0; i < nodes; i++)); do
    cat <<YAML
---
apiVersion: v1
kind: Node
metadata:
  name: kwok-node-$i
  annotations:
    kwok.x-k8s.io/node: fake
    node.alpha.kubernetes.io/ttl: "0"
  labels:
    kubernetes.io/hostname: kwok-node-$i
    kubernetes.io/os: linux
    kubernetes.io/arch: amd64
    type: kwok
status:
  addresses:
  - {type: InternalIP, address: 10.1.$((i / 250)).$((i % 250 + 2))}
  - {type: Hostname, address: kwok-node-$i}
YAML
  done | "$bin/kubectl" --kubeconfig="$state/admin.kubeconfig" apply -f - >/dev/null
  ready=0
  for _ in $(seq 1 300); do
    # Ready, and schedulable: the node lifecycle controller has lifted the not-ready taint.
    ready=$("$bin/kubectl" --kubeconfig="$state/admin.kubeconfig" get nodes -l type=kwok \
      -o jsonpath='{range .items[*]}{.status.conditions[?(@.type=="Ready")].status}{.spec.taints}{"\n"}{end}' | grep -cx True || true)
    ((ready == nodes)) && break
    . "$state/env"
    kill -0 "$KWOK_PID" 2>/dev/null || die "kwok exited"
    kill -0 "$SCHEDULER_PID" 2>/dev/null || die "kube-scheduler exited"
    sleep 0.2
  done
  ((ready == nodes)) || die "only $ready of $nodes simulated nodes became Ready and schedulable within 60 s"
fi
echo "NODES=$nodes" >>"$state/env"
trap - ERR

if [[ -n $owner ]]; then
  setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; exec "$2" "$3"' \
    watchdog "$owner" "$here/stop.sh" "$state" >/dev/null 2>&1 </dev/null &
  echo "WATCHDOG_PID=$!" >>"$state/env"
fi
echo "controlplane/start: ready at $server (kubeconfig $state/admin.kubeconfig)" >&2
