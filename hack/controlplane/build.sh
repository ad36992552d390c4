#!/usr/bin/env bash
# Builds etcd, kube-apiserver, kube-controller-manager, kube-scheduler and kubectl from the Go
# module proxy at the versions pinned by go.mod/go.sum beside this script, and kwok (the kubelet
# of simulated nodes) at the version pinned by kwok/go.mod, into a cache outside the repository
# keyed by those pins. Later runs reuse the cache. Prints the directory holding the binaries.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
die() { echo "controlplane/build: $*" >&2; exit 1; }

GO=${GO:-$(command -v go || echo /usr/local/go/bin/go)}
[[ -x $GO ]] || die "the Go toolchain (go) is required but was not found"
command -v sha256sum >/dev/null || die "sha256sum is required but was not found"

k8s_version=$(awk '$1 == "require" && $2 == "k8s.io/kubernetes" { print $3 }' "$here/go.mod")
[[ -n $k8s_version ]] || die "go.mod does not pin k8s.io/kubernetes"
kwok_version=$(awk '$1 == "sigs.k8s.io/kwok" { print $2 }' "$here/kwok/go.mod")
[[ -n $kwok_version ]] || die "kwok/go.mod does not pin sigs.k8s.io/kwok"
key=$(cat "$here/go.mod" "$here/go.sum" "$here/kwok/go.mod" "$here/kwok/go.sum" "$here/build.sh" \
  | sha256sum | cut -c1-12)
cache=${KELP_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelp-ctrl}
bin="$cache/controlplane/$k8s_version-$key"

tools=(etcd kube-apiserver kube-controller-manager kube-scheduler kubectl kwok)
complete=1
for t in "${tools[@]}"; do [[ -x $bin/$t ]] || complete=0; done
if ((complete)); then
  echo "$bin"
  exit 0
fi

echo "controlplane/build: building Kubernetes $k8s_version, etcd and kwok $kwok_version into $bin (first run only; takes minutes)" >&2
tmp="$bin.tmp.$$"
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT
cd "$here"
export GOFLAGS=-mod=readonly CGO_ENABLED=0
minor=${k8s_version#v1.}; minor=${minor%%.*}
ldflags="-s -X k8s.io/component-base/version.gitVersion=$k8s_version -X k8s.io/component-base/version.gitMajor=1"
ldflags+=" -X k8s.io/component-base/version.gitMinor=$minor -X k8s.io/component-base/version.gitTreeState=clean"
build() {  # build <output name> <package>
  "$GO" build -trimpath -ldflags="$ldflags" -o "$tmp/$1" "$2" >&2 || die "go build of $2 failed"
}
build etcd go.etcd.io/etcd/server/v3
build kube-apiserver k8s.io/kubernetes/cmd/kube-apiserver
build kube-controller-manager k8s.io/kubernetes/cmd/kube-controller-manager
build kube-scheduler k8s.io/kubernetes/cmd/kube-scheduler
build kubectl k8s.io/kubernetes/cmd/kubectl
# kwok has a module of its own: its dependencies follow newer Kubernetes libraries than the
# control plane above, and it needs a newer Go toolchain (see kwok/go.mod).
(cd "$here/kwok" && "$GO" build -trimpath -ldflags="-s" -o "$tmp/kwok" sigs.k8s.io/kwok/cmd/kwok >&2) \
  || die "go build of kwok $kwok_version failed (it needs the Go toolchain named in kwok/go.mod)"
rm -rf "$bin"
mv "$tmp" "$bin"
trap - EXIT
echo "$bin"
