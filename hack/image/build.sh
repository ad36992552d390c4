#!/usr/bin/env bash
# Builds the kelp-ctrl container image without a container engine: the Release binary (built in
# build/release when missing or stale), stripped, with exactly the shared libraries it loads, the
# CA certificates and the non-root user 65532 (hack/image/rootfs.sh), written as an OCI image
# layout into OUT_DIR (hack/image/oci.py). The same commit gives the same digests: every time
# stamp, the binary's build date included, is the commit's time.
#
#   hack/image/build.sh OUT_DIR
#
# Prints the manifest digest. Push it with any OCI tool, e.g.
#   skopeo copy oci:OUT_DIR:VERSION docker://REGISTRY/kelp-ctrl:VERSION
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:?usage: build.sh OUT_DIR}
die() { echo "image/build: $*" >&2; exit 1; }
for tool in cmake ninja strip ldd python3 git; do
  command -v "$tool" >/dev/null || die "$tool is required but was not found (scripts/setup.sh)"
done

cd "$root"
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
revision=$(git rev-parse HEAD)
version=$(sed -n 's/^project(kelp-ctrl VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || die "no version in CMakeLists.txt"

# Configuring again is cheap and records the commit's time as the build date.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
SOURCE_DATE_EPOCH=$epoch cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKELP_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
ninja -C build/release -j "${KELP_JOBS:-2}" kelp-ctrl >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strip --strip-all -o "$work/kelp-ctrl" build/release/cmd/kelp-ctrl/kelp-ctrl
"$here/rootfs.sh" "$work/kelp-ctrl" "$work/rootfs"
python3 "$here/oci.py" "$work/rootfs" "$out" --tag "$version" --created "$epoch" \
  --label "org.opencontainers.image.title=kelp-ctrl" \
  --label "org.opencontainers.image.version=$version" \
  --label "org.opencontainers.image.revision=$revision"
