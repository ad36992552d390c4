#!/usr/bin/env bash
# Builds the Go peers of kelp-ctrl for the side-by-side benchmarks (controller/ and webhook/, each
# its own module pinned by its go.mod/go.sum) from the Go module proxy into a cache outside the
# repository keyed by those pins and the sources. Later runs reuse the cache. Prints the
# directory holding the binaries: controller and webhook.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
die() { echo "peer/build: $*" >&2; exit 1; }

GO=${GO:-$(command -v go || echo /usr/local/go/bin/go)}
[[ -x $GO ]] || die "the Go toolchain (go) is required but was not found"
command -v sha256sum >/dev/null || die "sha256sum is required but was not found"

key=$(cat "$here/build.sh" "$here"/controller/go.{mod,sum} "$here"/controller/*.go \
  "$here"/webhook/go.{mod,sum} "$here"/webhook/*.go | sha256sum | cut -c1-12)
cache=${KELP_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelp-ctrl}
bin="$cache/peer-$key"
if [[ -x $bin/controller && -x $bin/webhook ]]; then
  echo "$bin"
  exit 0
fi

echo "peer/build: building the Go peers into $bin (first run only; takes minutes)" >&2
tmp="$bin.tmp.$$"
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT
export GOFLAGS=-mod=readonly CGO_ENABLED=0
for peer in controller webhook; do
  (cd "$here/$peer" && "$GO" build -trimpath -ldflags=-s -o "$tmp/$peer" .) >&2 \
    || die "go build of the $peer peer failed"
done
rm -rf "$bin"
mv "$tmp" "$bin"
trap - EXIT
echo "$bin"
