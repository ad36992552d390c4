#!/usr/bin/env bash
# The main job on one machine: builds kelp-ctrl, starts the local control plane and runs
# kelp-ctrl against it. Ctrl-C stops everything; nothing is left running.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELP_BUILD_TESTS=OFF >/dev/null
ninja -C build/release kelp-ctrl

state="$root/build/demo-controlplane"
rm -rf "$state"
cleanup() { hack/controlplane/stop.sh "$state"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
hack/controlplane/start.sh "$state" --owner-pid $$
# shellcheck disable=SC1091
. "$state/env"
export KUBECONFIG
kubectl() { "$KUBE_BIN/kubectl" "$@"; }

kubectl apply --server-side -k config/crd

echo
echo "The local control plane runs at $KUBE_SERVER."
echo "kubectl for it:  $KUBE_BIN/kubectl --kubeconfig=$KUBECONFIG"
echo
build/release/cmd/kelp-ctrl/kelp-ctrl "$@"
