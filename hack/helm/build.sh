#!/usr/bin/env bash
# Builds the helm command line from the Go module proxy at the version pinned by go.mod/go.sum
# beside this script, into a cache outside the repository keyed by those pins. Later runs reuse
# the cache. Prints the path of the helm binary.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
die() { echo "helm/build: $*" >&2; exit 1; }

GO=${GO:-$(command -v go || echo /usr/local/go/bin/go)}
[[ -x $GO ]] || die "the Go toolchain (go) is required but was not found"

version=$(awk '$1 == "require" && $2 == "helm.sh/helm/v3" { print $3 }' "$here/go.mod")
[[ -n $version ]] || die "go.mod does not pin helm.sh/helm/v3"
key=$(cat "$here/go.mod" "$here/go.sum" "$here/build.sh" | sha256sum | cut -c1-12)
cache=${KELP_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelp-ctrl}
bin="$cache/helm/$version-$key"
if [[ -x $bin/helm ]]; then
  echo "$bin/helm"
  exit 0
fi

echo "helm/build: building helm $version into $bin (first run only; takes minutes)" >&2
tmp="$bin.tmp.$$"
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT
cd "$here"
export GOFLAGS=-mod=readonly CGO_ENABLED=0
# The Kubernetes version helm assumes when it renders offline (helm template, helm lint) is that
# of its client-go, as helm's own release build sets it.
k8s=$(awk '$1 == "k8s.io/client-go" { print $2 }' go.mod)
[[ $k8s =~ ^v0\.([0-9]+)\. ]] || die "go.mod does not pin k8s.io/client-go"
minor=${BASH_REMATCH[1]}
ldflags="-s -X helm.sh/helm/v3/internal/version.version=$version"
for pkg in pkg/lint/rules pkg/chartutil; do
  ldflags+=" -X helm.sh/helm/v3/$pkg.k8sVersionMajor=1 -X helm.sh/helm/v3/$pkg.k8sVersionMinor=$minor"
done
"$GO" build -trimpath -ldflags="$ldflags" -o "$tmp/helm" helm.sh/helm/v3/cmd/helm >&2 \
  || die "go build of helm failed"
rm -rf "$bin"
mv "$tmp" "$bin"
trap - EXIT
echo "$bin/helm"
