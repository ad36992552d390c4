#!/usr/bin/env bash
# The main job on one machine: builds kelp-ctrl, starts the local control plane with three
# simulated nodes (kube-scheduler schedules, kwok plays the kubelets), installs the CRD, the
# controller's ServiceAccount with its least-privilege RBAC and the webhook configuration, runs
# kelp-ctrl with the ServiceAccount's own token, applies a sample UpdatablePod and a group of
# three, waits until their pods run pinned to their nodes, and prints what to try next.
# Ctrl-C stops everything; nothing is left running.
#
#   scripts/demo.sh [--check] [extra kelp-ctrl flags]
#
# --check runs every printed step itself, asserts its outcome, and exits 0 when all hold
# (the e2e test demo_check). KELP_CTRL_BINARY names a kelp-ctrl binary to use instead of
# building the Release one; KELP_DEMO_DIR a state directory instead of build/demo.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi

ctrl_bin=${KELP_CTRL_BINARY:-}
if [[ -z $ctrl_bin ]]; then
  bash scripts/setup.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELP_BUILD_TESTS=OFF >/dev/null
  ninja -C build/release kelp-ctrl
  ctrl_bin=build/release/cmd/kelp-ctrl/kelp-ctrl
fi

demo=${KELP_DEMO_DIR:-$root/build/demo}
state="$demo/controlplane"
rm -rf "$demo"
mkdir -p "$demo/certs"
ctrl_pid=""
cleanup() {
  if [[ -n $ctrl_pid ]] && kill -0 "$ctrl_pid" 2>/dev/null; then
    kill -TERM "$ctrl_pid" 2>/dev/null || true
    wait "$ctrl_pid" 2>/dev/null || true
  fi
  hack/controlplane/stop.sh "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
hack/controlplane/start.sh "$state" --owner-pid $$ --nodes 3
# shellcheck disable=SC1091
. "$state/env"
admin="$KUBECONFIG"
kubectl() { "$KUBE_BIN/kubectl" --kubeconfig="$admin" "$@"; }
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# --- the CRD, the namespace and the ServiceAccount with its RBAC -------------------------
kubectl apply --server-side -k config/demo >/dev/null
# (kubectl wait fails outright while the new definition has no conditions yet.)
for _ in $(seq 1 300); do
  [[ $(kubectl get crd updatablepods.kelp.io -o jsonpath='{.status.conditions[?(@.type=="Established")].status}') == True ]] && break
  sleep 0.2
done

# --- the webhook: a serving certificate for 127.0.0.1 from a demo CA ---------------------
webhook_port=$(free_port)
(
  cd "$demo/certs"
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=kelp-ctrl-demo-ca" \
    -keyout ca.key -out ca.crt 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout tls.key -out tls.csr 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >ext.cnf
  openssl x509 -req -in tls.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 \
    -extfile ext.cnf -out tls.crt 2>/dev/null
  rm -f ca.key tls.csr ext.cnf ca.srl
)
ca_bundle=$(base64 -w0 <"$demo/certs/ca.crt")
for rule in "Fail CREATE,UPDATE vupdatablepod.kelp.io" "Ignore DELETE vupdatablepod-delete.kelp.io"; do
  read -r policy ops name <<<"$rule"
  cat <<YAML
---
apiVersion: admissionregistration.k8s.io/v1
kind: ValidatingWebhookConfiguration
metadata:
  name: kelp-ctrl-demo-$(tr '[:upper:]' '[:lower:]' <<<"${ops//,/-}")
webhooks:
- name: $name
  admissionReviewVersions: ["v1", "v1beta1"]
  sideEffects: None
  failurePolicy: $policy
  timeoutSeconds: 10
  clientConfig:
    url: https://127.0.0.1:$webhook_port/validate-kelp-io-v1-updatablepod
    caBundle: $ca_bundle
  rules:
  - apiGroups: ["kelp.io"]
    apiVersions: ["v1"]
    operations: [$ops]
    resources: ["updatablepods"]
YAML
done | kubectl apply -f - >/dev/null

# --- the ServiceAccount's own credentials ---------------------------------------------------
token=$(kubectl -n kelp-system create token kelp-ctrl-controller-manager --duration=24h)
cat >"$demo/kelp-ctrl.kubeconfig" <<KC
apiVersion: v1
kind: Config
clusters:
- name: local
  cluster:
    server: $KUBE_SERVER
    certificate-authority: $PKI_DIR/ca.crt
users:
- name: kelp-ctrl
  user:
    token: $token
contexts:
- name: kelp-ctrl
  context: {cluster: local, user: kelp-ctrl}
current-context: kelp-ctrl
KC
chmod 600 "$demo/kelp-ctrl.kubeconfig"

# --- kelp-ctrl -------------------------------------------------------------------------------
metrics_port=$(free_port)
health_port=$(free_port)
"$ctrl_bin" \
  --kubeconfig "$demo/kelp-ctrl.kubeconfig" \
  --webhooks-address "127.0.0.1:$webhook_port" --webhooks-cert-dir "$demo/certs" \
  --metrics-address "127.0.0.1:$metrics_port" --health-address "127.0.0.1:$health_port" \
  --rebuild-sequentialdeletion-labels tier \
  --log-level info --log-format pretty "$@" 2>"$demo/kelp-ctrl.log" &
ctrl_pid=$!
for _ in $(seq 1 100); do
  curl -fsS "http://127.0.0.1:$health_port/readyz" >/dev/null 2>&1 && break
  kill -0 "$ctrl_pid" 2>/dev/null || { cat "$demo/kelp-ctrl.log" >&2; echo "demo: kelp-ctrl exited" >&2; exit 1; }
  sleep 0.2
done

# --- the samples: scheduled, running, pinned to their nodes -------------------------------------
kubectl apply -f config/samples/updatablepod.yaml -f config/samples/sequential_group.yaml
group=(cache-0 cache-1 cache-2)

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every 0.2 s until it succeeds.
wait_for() {
  local seconds=$1 what=$2
  local deadline=$((SECONDS + seconds))
  shift 2
  until "$@"; do
    if ((SECONDS >= deadline)); then
      echo "demo: $what: not within $seconds s" >&2
      return 1
    fi
    sleep 0.2
  done
}
# pod_fields NAME: the pod's UID, node, phase, first image, first env value and deletion mark.
pod_fields() {
  kubectl get pod "$1" -o jsonpath='{.metadata.uid} {.spec.nodeName} {.status.phase} {.spec.containers[0].image} {.spec.containers[0].env[0].value} {.metadata.deletionTimestamp}' 2>/dev/null
}
# runs_pinned NAME: the UpdatablePod names its node and its pod runs there, not being deleted.
runs_pinned() {
  local node
  node=$(kubectl get updatablepod "$1" -o jsonpath='{.spec.nodeName}' 2>/dev/null) || return 1
  [[ -n $node ]] && [[ $(kubectl get pod "$1" -o jsonpath='{.spec.nodeName} {.status.phase} {.metadata.deletionTimestamp}' 2>/dev/null) == "$node Running " ]]
}
for name in web "${group[@]}"; do
  wait_for 120 "the pod $name runs on the node its UpdatablePod is pinned to" runs_pinned "$name"
done
echo
kubectl get updatablepods,pods -o wide

# --- what to try next ----------------------------------------------------------------------------
# Each step: a comment, the commands to type, and (for --check) a function asserting the outcome.
show_pod="kubectl get pod web -o jsonpath='{.metadata.uid} {.spec.nodeName} {.status.phase} {.spec.containers[0].image} {.spec.containers[0].env[0].value}{\"\\n\"}'"
step_notes=(
  "change the image: the pod is patched in place (same UID, same node)"
  "change an environment variable: the pod is deleted, kwok finishes its graceful shutdown and
kelp-ctrl creates it again on the pinned node (a new UID, the same node)"
  "an invalid pod definition is refused by the webhook"
  "change all three members of the sequential-deletion group tier=cache at once: they are
rebuilt one at a time, each waiting until the others run and are ready"
  "delete the UpdatablePod: the garbage collector deletes its pod"
)
step_cmds=(
  "kubectl patch updatablepod web --type=json -p '[{\"op\":\"replace\",\"path\":\"/spec/containers/0/image\",\"value\":\"nginx:1.27\"}]'
sleep 2; $show_pod"
  "kubectl patch updatablepod web --type=json -p '[{\"op\":\"replace\",\"path\":\"/spec/containers/0/env/0/value\",\"value\":\"bye\"}]'
sleep 5; $show_pod"
  "kubectl patch updatablepod web --type=json -p '[{\"op\":\"replace\",\"path\":\"/spec/containers/0/name\",\"value\":\"Not_Valid\"}]'"
  "for p in ${group[*]}; do kubectl patch updatablepod \$p --type=json -p '[{\"op\":\"add\",\"path\":\"/spec/containers/0/env\",\"value\":[{\"name\":\"MODE\",\"value\":\"green\"}]}]'; done
kubectl get pods -l tier=cache -o wide -w"
  "kubectl delete updatablepod web
sleep 3; kubectl get pods"
)

cat <<TXT

kelp-ctrl runs with the ServiceAccount kelp-system/kelp-ctrl-controller-manager's token and its
least-privilege RBAC. Its log: $demo/kelp-ctrl.log
Metrics: http://127.0.0.1:$metrics_port/metrics   Readiness: http://127.0.0.1:$health_port/readyz
Three simulated nodes (kwok-node-0..2): kube-scheduler places new pods, kwok plays the kubelets.

Try, in another terminal:
  export KUBECONFIG=$admin PATH=$KUBE_BIN:\$PATH
TXT
for i in "${!step_cmds[@]}"; do
  sed 's/^/  # /' <<<"${step_notes[$i]}"
  sed 's/^/  /' <<<"${step_cmds[$i]}"
done
cat <<TXT

Ctrl-C stops kelp-ctrl and the control plane.
TXT

if ((!check)); then
  wait "$ctrl_pid"
  exit
fi

# --- --check: every step as printed, and what it must lead to --------------------------------
fail() { echo "demo --check: FAILED: $*" >&2; echo "--- kelp-ctrl log (last lines) ---" >&2; tail -n 40 "$demo/kelp-ctrl.log" >&2; exit 1; }
# run_step I: runs step I's commands as printed, for at most 120 s.
run_step() {
  echo "demo --check: step $(($1 + 1)): ${step_notes[$1]%%:*}" >&2
  KUBECONFIG=$admin PATH=$KUBE_BIN:$PATH timeout 120 bash -c "${step_cmds[$1]}" >"$demo/step-$1.out" 2>&1
}
before=($(pod_fields web))
node=${before[1]}

run_step 0 || fail "step 1 exited with $?: $(cat "$demo/step-0.out")"
patched_in_place() {
  f=($(pod_fields web)) && [[ ${f[0]} == "${before[0]}" && ${f[1]} == "$node" && ${f[3]} == nginx:1.27 ]]
}
wait_for 30 "the image patched into the pod web" patched_in_place \
  || fail "the image change did not patch the pod in place: before ${before[*]}, after ${f[*]}"

run_step 1 || fail "step 2 exited with $?: $(cat "$demo/step-1.out")"
rebuilt_on_pin() {
  f=($(pod_fields web)) && [[ ${f[0]} != "${before[0]}" && ${f[1]} == "$node" && ${f[2]} == Running && ${f[4]} == bye ]]
}
wait_for 60 "the pod web rebuilt on $node with the new variable" rebuilt_on_pin || fail "no rebuild: ${f[*]}"

if run_step 2; then fail "the invalid pod definition was accepted"; fi
grep -q "denied the request" "$demo/step-2.out" || fail "the refusal does not come from the webhook: $(cat "$demo/step-2.out")"
[[ $(kubectl get updatablepod web -o jsonpath='{.spec.containers[0].name}') == web ]] || fail "the refused change was stored"

# The group: no moment with two members' pods missing or being deleted.
declare -A first_uid
for p in "${group[@]}"; do first_uid[$p]=$(kubectl get pod "$p" -o jsonpath='{.metadata.uid}'); done
(
  while :; do
    sleep 0.1
    out=$(kubectl get pods -l tier=cache -o jsonpath='{range .items[*]}{.metadata.name} {.metadata.deletionTimestamp}{"\n"}{end}') || continue
    present=$(grep -c . <<<"$out" || true)
    deleting=$(awk 'NF > 1' <<<"$out" | grep -c . || true)
    if (((${#group[@]} - present) + deleting > 1)); then echo "$(date +%T.%N) $out" >>"$demo/group-violations"; fi
  done
) &
monitor=$!
# The step ends with a watch: it runs beside the checks and is stopped once they hold.
run_step 3 &
watch=$!
all_rebuilt() {
  local p g
  for p in "${group[@]}"; do
    g=($(kubectl get pod "$p" -o jsonpath='{.metadata.uid} {.status.phase} {.spec.containers[0].env[0].value} {.metadata.deletionTimestamp}' 2>/dev/null)) || return 1
    [[ ${g[0]:-} != "${first_uid[$p]}" && ${g[1]:-} == Running && ${g[2]:-} == green && ${#g[@]} -eq 3 ]] || return 1
  done
}
rebuilt=0
wait_for 120 "every member rebuilt" all_rebuilt || rebuilt=$?
kill "$monitor" 2>/dev/null; wait "$monitor" 2>/dev/null || true
pkill -TERM -P "$watch" 2>/dev/null; wait "$watch" 2>/dev/null || true
((rebuilt == 0)) || fail "the group was not rebuilt: $(kubectl get pods -l tier=cache -o wide 2>&1)"
[[ ! -s $demo/group-violations ]] || fail "two members of the group were down at once: $(head -n 5 "$demo/group-violations")"

run_step 4 || fail "step 5 exited with $?: $(cat "$demo/step-4.out")"
gone() { ! kubectl get pod web >/dev/null 2>&1; }
wait_for 90 "the garbage collector removes the pod web" gone || fail "the pod of the deleted UpdatablePod stayed"
echo "demo --check: every step did what it prints" >&2
