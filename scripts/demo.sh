#!/usr/bin/env bash
# The main job on one machine: builds kelp-ctrl, starts the local control plane, installs the
# CRD, the controller's ServiceAccount with its least-privilege RBAC and the webhook
# configuration, runs kelp-ctrl with the ServiceAccount's own token, applies a sample
# UpdatablePod and shows its target pod. Ctrl-C stops everything; nothing is left running.
#
#   scripts/demo.sh [extra kelp-ctrl flags]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELP_BUILD_TESTS=OFF >/dev/null
ninja -C build/release kelp-ctrl

demo="$root/build/demo"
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
hack/controlplane/start.sh "$state" --owner-pid $$
# shellcheck disable=SC1091
. "$state/env"
admin="$KUBECONFIG"
kubectl() { "$KUBE_BIN/kubectl" --kubeconfig="$admin" "$@"; }
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# --- the CRD, the namespace and the ServiceAccount with its RBAC -------------------------
kubectl apply --server-side -k config/demo >/dev/null
kubectl wait --for condition=established --timeout=60s crd/updatablepods.kelp.io >/dev/null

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
build/release/cmd/kelp-ctrl/kelp-ctrl \
  --kubeconfig "$demo/kelp-ctrl.kubeconfig" \
  --webhooks-address "127.0.0.1:$webhook_port" --webhooks-cert-dir "$demo/certs" \
  --metrics-address "127.0.0.1:$metrics_port" --health-address "127.0.0.1:$health_port" \
  --log-level info --log-format pretty "$@" 2>"$demo/kelp-ctrl.log" &
ctrl_pid=$!
for _ in $(seq 1 100); do
  curl -fsS "http://127.0.0.1:$health_port/readyz" >/dev/null 2>&1 && break
  kill -0 "$ctrl_pid" 2>/dev/null || { cat "$demo/kelp-ctrl.log" >&2; echo "demo: kelp-ctrl exited" >&2; exit 1; }
  sleep 0.2
done

# --- a sample UpdatablePod and its target pod --------------------------------------------------
kubectl apply -f config/samples/updatablepod.yaml
for _ in $(seq 1 100); do
  kubectl get pod web >/dev/null 2>&1 && break
  sleep 0.2
done
echo
kubectl get updatablepods,pods -o wide
cat <<TXT

kelp-ctrl runs with the ServiceAccount kelp-system/kelp-ctrl-controller-manager's token and its
least-privilege RBAC. Its log: $demo/kelp-ctrl.log
Metrics: http://127.0.0.1:$metrics_port/metrics   Readiness: http://127.0.0.1:$health_port/readyz

Try, in another terminal:
  export KUBECONFIG=$admin PATH=$KUBE_BIN:\$PATH
  # change the image: the pod is patched in place (same UID)
  kubectl patch updatablepod web --type=json -p '[{"op":"replace","path":"/spec/containers/0/image","value":"nginx:1.27"}]'
  kubectl get pod web -o jsonpath='{.metadata.uid} {.spec.containers[0].image}{"\n"}'
  # change an environment variable: the pod is deleted for a rebuild; there is no kubelet
  # here, so finish the deletion as one would and watch the new pod appear
  kubectl patch updatablepod web --type=json -p '[{"op":"replace","path":"/spec/containers/0/env/0/value","value":"bye"}]'
  kubectl delete pod web --grace-period=0 --force; sleep 1; kubectl get pod web
  # an invalid pod definition is refused by the webhook
  kubectl patch updatablepod web --type=json -p '[{"op":"replace","path":"/spec/containers/0/name","value":"Not_Valid"}]'

Ctrl-C stops kelp-ctrl and the control plane.
TXT
wait "$ctrl_pid"
