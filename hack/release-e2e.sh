#!/usr/bin/env bash
# The release artefacts against one local control plane (hack/controlplane):
#   install  dist/install.yaml applied server-side: every object created, the Deployment taken,
#            the webhook's certificate given as a Secret from a test CA and its caBundle patched;
#   image    the image unpacked into a root file system (hack/image/unpack.py); its kelp-ctrl,
#            run in it by chroot as user 65532 with the installed ServiceAccount's token and
#            the Secret's certificate, reconciles an UpdatablePod (target pod created, owned,
#            status mirrored) and serves the webhook the API server calls;
#   chart    dist/chart rendered by helm, with its defaults and with every option on, accepted
#            by a server-side dry run.
#
#   hack/release-e2e.sh IMAGE_DIR [HELM]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
image=${1:?usage: release-e2e.sh IMAGE_DIR [HELM]}
helm=${2:-$("$here/helm/build.sh")}
image=$(cd "$image" && pwd)
[[ $(id -u) -eq 0 ]] || { echo "release-e2e: needs root (chroot)"; exit 77; }

fail() { echo "release-e2e: FAIL: $*" >&2; exit 1; }
step() { printf '\n--- %s\n' "$*"; }
# Polls "$@" for up to 60 s.
eventually() {
  local i
  for ((i = 0; i < 120; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.5; done
  return 1
}

bin=$("$here/controlplane/build.sh")
# Named like the test harness's state, so that scripts/test.sh notices anything left running.
state=$(mktemp -d /tmp/kelp-envtest-release.XXXXXX)
ctrl_pid=""
cleanup() {
  [[ -n $ctrl_pid ]] && kill "$ctrl_pid" 2>/dev/null && wait "$ctrl_pid" 2>/dev/null
  "$here/controlplane/stop.sh" "$state/cp" >/dev/null 2>&1
  rm -rf "$state"
}
trap cleanup EXIT
"$here/controlplane/start.sh" "$state/cp" --owner-pid $$ >/dev/null
kubectl() { "$bin/kubectl" --kubeconfig="$state/cp/admin.kubeconfig" "$@"; }
ns=kelp-system
svc=kelp-ctrl-webhook-service

step "install: dist/install.yaml"
kubectl apply --server-side -f "$root/dist/install.yaml" >"$state/applied" || fail "kubectl apply of dist/install.yaml"
want=$(grep -c '^kind: ' "$root/dist/install.yaml")
got=$(kubectl get -f "$root/dist/install.yaml" -o name | wc -l)
((got == want)) || fail "dist/install.yaml has $want objects, the cluster $got"
kubectl wait --for=condition=Established --timeout=60s crd/updatablepods.kelp.io >/dev/null
deploy_image=$(kubectl -n $ns get deploy kelp-ctrl-controller-manager -o jsonpath='{.spec.template.spec.containers[0].image}')
version=$(sed -n 's/^project(kelp-ctrl VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ $deploy_image == "kelp-ctrl:$version" ]] || fail "the Deployment runs $deploy_image, not kelp-ctrl:$version"
[[ $(kubectl -n $ns get pdb kelp-ctrl-controller-manager -o jsonpath='{.spec.minAvailable}') == 1 ]] \
  || fail "the PodDisruptionBudget does not keep one replica"
for r in admin editor viewer; do
  kubectl get clusterrole kelp-ctrl-updatablepod-$r >/dev/null || fail "no ClusterRole kelp-ctrl-updatablepod-$r"
done
# The built-in roles' aggregation rules select them (this control plane runs no aggregation
# controller, so the selection itself is what is checked).
for pair in admin:admin editor:edit viewer:view; do
  selector=$(kubectl get clusterrole "${pair#*:}" -o jsonpath='{.aggregationRule.clusterRoleSelectors[0].matchLabels}' \
    | python3 -c 'import json,sys; print(",".join(f"{k}={v}" for k, v in json.load(sys.stdin).items()))')
  selected=$(kubectl get clusterroles -l "$selector" -o name)
  grep -qx "clusterrole.rbac.authorization.k8s.io/kelp-ctrl-updatablepod-${pair%:*}" <<<"$selected" \
    || fail "the ${pair#*:} ClusterRole does not aggregate kelp-ctrl-updatablepod-${pair%:*}"
done

# The webhook certificate, without cert-manager: a test CA, a serving certificate for the
# Service (and 127.0.0.1, where this test runs the controller), a Secret, the caBundle.
pki=$state/pki
mkdir -p "$pki"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj "/CN=kelp-release-e2e-ca" -keyout "$pki/ca.key" -out "$pki/ca.crt" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$svc.$ns.svc" \
  -keyout "$pki/tls.key" -out "$pki/tls.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s.%s.svc,DNS:%s.%s.svc.cluster.local,IP:127.0.0.1\n' $svc $ns $svc $ns >"$pki/ext"
openssl x509 -req -in "$pki/tls.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" -CAcreateserial \
  -days 1 -extfile "$pki/ext" -out "$pki/tls.crt" 2>/dev/null
kubectl -n $ns create secret tls kelp-ctrl-webhook-server-cert --cert="$pki/tls.crt" --key="$pki/tls.key" >/dev/null
ca=$(base64 -w0 <"$pki/ca.crt")
# One patch operation per webhook of the configuration.
webhook_patch() {  # webhook_patch OP SUBPATH VALUE
  local n i ops=""
  n=$(kubectl get validatingwebhookconfiguration kelp-ctrl-validating-webhook-configuration -o jsonpath='{range .webhooks[*]}x{end}')
  for ((i = 0; i < ${#n}; i++)); do
    ops+="${ops:+,}{\"op\":\"$1\",\"path\":\"/webhooks/$i/clientConfig$2\",\"value\":$3}"
  done
  kubectl patch validatingwebhookconfiguration kelp-ctrl-validating-webhook-configuration --type=json -p "[$ops]" >/dev/null
}
webhook_patch add /caBundle "\"$ca\""
echo "install: $got objects created, Deployment kelp-ctrl:$version accepted, certificate Secret and caBundle in place"

step "image: unpack and run"
rootfs=$state/rootfs
config=$(python3 "$here/image/unpack.py" "$image" "$rootfs") || fail "unpacking the image"
python3 -c 'import json,sys; c=json.loads(sys.argv[1]); assert c["User"]=="65532:65532" and c["Entrypoint"]==["/usr/local/bin/kelp-ctrl"], c' "$config" \
  || fail "the image's configuration: $config"
entry=/usr/local/bin/kelp-ctrl
run_image() { chroot --userspec=65532:65532 "$rootfs" "$entry" "$@"; }
printed=$(run_image --version) || fail "kelp-ctrl --version in the image"
[[ $printed == "kelp-ctrl version $version" ]] || fail "kelp-ctrl --version printed: $printed"
# Nothing in the image but the program, its libraries and its few files.
[[ ! -e $rootfs/bin/sh && ! -e $rootfs/usr/bin/sh ]] || fail "the image has a shell"
echo "image: kelp-ctrl --version as 65532 in the unpacked image: $printed"

# The controller with the installed ServiceAccount's own token: only its RBAC.
token=$(kubectl -n $ns create token kelp-ctrl-controller-manager --duration=1h)
server=$(kubectl config view --minify -o jsonpath='{.clusters[0].cluster.server}')
mkdir -p "$rootfs/run/kelp" "$rootfs/run/kelp/certs"
cp "$pki/tls.crt" "$pki/tls.key" "$rootfs/run/kelp/certs/"
cat >"$rootfs/run/kelp/kubeconfig" <<KC
apiVersion: v1
kind: Config
clusters:
- name: local
  cluster:
    server: $server
    certificate-authority-data: $(kubectl config view --raw --minify --flatten -o jsonpath='{.clusters[0].cluster.certificate-authority-data}')
users:
- name: kelp-ctrl
  user:
    token: $token
contexts:
- name: kelp-ctrl
  context: {cluster: local, user: kelp-ctrl}
current-context: kelp-ctrl
KC
chown -R 65532:65532 "$rootfs/run/kelp"
chmod -R go-rwx "$rootfs/run/kelp"
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
webhook_port=$(port)
health_port=$(port)
# As the Deployment runs it: a read-only root file system with a scratch /tmp. Started in this
# process's place by exec all the way (no subshell between this script and kelp-ctrl).
unshare --mount --propagation private -- sh -c '
  mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && mount -t tmpfs -o size=64m tmpfs "$1/tmp" &&
  exec chroot --userspec=65532:65532 "$@"' sh "$rootfs" "$entry" --kubeconfig /run/kelp/kubeconfig --log-format json --log-level info \
  --webhooks-cert-dir /run/kelp/certs --webhooks-address "127.0.0.1:$webhook_port" \
  --health-address "127.0.0.1:$health_port" --metrics-address 0 >"$state/ctrl.log" 2>&1 &
ctrl_pid=$!
ready() { kill -0 "$ctrl_pid" && curl -sf "http://127.0.0.1:$health_port/readyz"; }
eventually ready || { cat "$state/ctrl.log" >&2; fail "the image's kelp-ctrl never got ready"; }
# The API server calls the image's webhook where it runs, trusting the Secret's CA.
url="https://127.0.0.1:$webhook_port/validate-kelp-io-v1-updatablepod"
webhook_patch replace "" "{\"url\":\"$url\",\"caBundle\":\"$ca\"}"

kubectl create namespace smoke >/dev/null
upod() {
  printf 'apiVersion: kelp.io/v1\nkind: UpdatablePod\nmetadata:\n  name: %s\n  namespace: smoke\nspec:\n  containers:\n  - name: main\n    image: %s\n' "$1" "$2"
}
if upod bad "" | kubectl apply -f - >"$state/refused" 2>&1; then fail "an UpdatablePod without an image was admitted"; fi
grep -q 'denied the request' "$state/refused" || { cat "$state/refused" >&2; fail "the webhook did not refuse the invalid UpdatablePod"; }
upod web busybox:1.36 | kubectl apply -f - >/dev/null || fail "the webhook refused a valid UpdatablePod"
uid=$(kubectl -n smoke get updatablepod web -o jsonpath='{.metadata.uid}')
eventually kubectl -n smoke get pod web || { cat "$state/ctrl.log" >&2; fail "no target pod"; }
owner=$(kubectl -n smoke get pod web -o jsonpath='{.metadata.ownerReferences[0].uid}/{.metadata.ownerReferences[0].controller}')
[[ $owner == "$uid/true" ]] || fail "the target pod's owner is $owner, not $uid/true"
# Playing scheduler and kubelet.
printf 'apiVersion: v1\nkind: Binding\nmetadata:\n  name: web\ntarget:\n  apiVersion: v1\n  kind: Node\n  name: node-a\n' \
  | kubectl -n smoke create -f - >/dev/null
kubectl -n smoke patch pod web --subresource=status --type=strategic \
  -p '{"status":{"phase":"Running","conditions":[{"type":"Ready","status":"True"}]}}' >/dev/null
mirrored() {
  [[ $(kubectl -n smoke get updatablepod web -o jsonpath='{.status.phase}/{.spec.nodeName}') == Running/node-a ]]
}
eventually mirrored || { cat "$state/ctrl.log" >&2; fail "the pod's status and node were not mirrored"; }
kill -TERM "$ctrl_pid"
code=0
wait "$ctrl_pid" || code=$?
((code == 0)) || { tail -n 5 "$state/ctrl.log" >&2; fail "the image's kelp-ctrl exited with $code on SIGTERM"; }
ctrl_pid=""
echo "image: the image's kelp-ctrl, on a read-only root file system, refused an invalid UpdatablePod, created the target pod, pinned it and mirrored its status, and stopped cleanly"

step "chart: helm template | kubectl apply --server-side --dry-run=server"
export HELM_CACHE_HOME=$state/helm/cache HELM_CONFIG_HOME=$state/helm/config HELM_DATA_HOME=$state/helm/data
kubectl create namespace kelp-chart >/dev/null
cat >"$state/all-on.yaml" <<'VALUES'
image: {repository: registry.example.com/kelp-ctrl, digest: "sha256:0000000000000000000000000000000000000000000000000000000000000000"}
replicas: 3
log: {level: debug, format: keyvalue}
rebuild:
  labels: [app, tier]
  annotations: [config-hash]
  sequentialDeletionLabels: [group]
  sequentialDeletionRequeue: 10s
requeue: 10m
validation: {enabled: false}
extraArgs: ["--debug-autostart"]
webhook:
  certificate: {caBundle: "LS0tLS1CRUdJTg=="}
  certManager: {enabled: true}
metrics: {serviceMonitor: {enabled: true, labels: {release: prometheus}}}
networkPolicy: {apiServerCIDRs: [10.0.0.0/24, 10.0.1.0/24]}
nodeSelector: {kubernetes.io/os: linux}
tolerations: [{key: dedicated, operator: Equal, value: controllers, effect: NoSchedule}]
affinity: {nodeAffinity: {requiredDuringSchedulingIgnoredDuringExecution: {nodeSelectorTerms: [{matchExpressions: [{key: kubernetes.io/arch, operator: In, values: [amd64]}]}]}}}
priorityClassName: system-cluster-critical
podAnnotations: {example.com/team: platform}
VALUES
for values in "" "$state/all-on.yaml"; do
  args=(template chart "$root/dist/chart" --namespace kelp-chart --include-crds)
  [[ -n $values ]] && args+=(--values "$values")
  "$helm" lint --strict "$root/dist/chart" ${values:+--values "$values"} >"$state/lint" 2>&1 || { cat "$state/lint" >&2; fail "helm lint ${values:+with $values}"; }
  "$helm" "${args[@]}" >"$state/chart.yaml" || fail "helm template ${values:+with $values}"
  # cert-manager and the Prometheus operator are not installed here: their objects are
  # rendered, but only the rest can be dry-run.
  python3 - "$state/chart.yaml" "$state/core.yaml" <<'PY'
import sys, yaml
docs = [d for d in yaml.safe_load_all(open(sys.argv[1])) if d]
skip = {"cert-manager.io/v1", "monitoring.coreos.com/v1"}
print("rendered:", ", ".join(sorted(d["kind"] for d in docs)))
yaml.safe_dump_all([d for d in docs if d["apiVersion"] not in skip], open(sys.argv[2], "w"))
PY
  kubectl apply --server-side --dry-run=server -f "$state/core.yaml" >"$state/dry" 2>&1 \
    || { cat "$state/dry" >&2; fail "the chart ${values:+with $values }failed the server-side dry run"; }
  echo "chart${values:+ (every option on)}: $(wc -l <"$state/dry") objects pass the server-side dry run"
done
# Values that cannot work are refused with a message that says why.
while IFS='|' read -r set message; do
  if "$helm" template chart "$root/dist/chart" --set "$set" >"$state/refused" 2>&1; then
    fail "helm template accepted --set $set"
  fi
  grep -qF "$message" "$state/refused" || { cat "$state/refused" >&2; fail "helm template --set $set: no clear message"; }
done <<'CASES'
replicas=1|replicas (1) must exceed podDisruptionBudget.minAvailable (1)
metrics.service.enabled=false,metrics.serviceMonitor.enabled=true|metrics.serviceMonitor.enabled needs metrics.service.enabled
CASES
echo "chart: impossible values refused with their reason"
echo
echo "release-e2e: PASS"
