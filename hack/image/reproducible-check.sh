#!/usr/bin/env bash
# Builds the image twice from the same commit, the second time with the binary linked anew, and
# fails unless both OCI layouts are byte for byte the same (so the same index and manifest
# digests). Leaves the first one in OUT_DIR/image for the end-to-end test.
#
#   hack/image/reproducible-check.sh OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:?usage: reproducible-check.sh OUT_DIR}
mkdir -p "$out"
first=$("$here/build.sh" "$out/image")
rm -f "$root/build/release/cmd/kelp-ctrl/kelp-ctrl"
second=$("$here/build.sh" "$out/again")
index=$(sha256sum <"$out/image/index.json" | cut -d' ' -f1)
if [[ $first != "$second" ]] || ! diff -r "$out/image" "$out/again" >/dev/null; then
  echo "image: two builds of one commit differ: manifest $first and $second" >&2
  diff -r "$out/image" "$out/again" >&2 || true
  exit 1
fi
rm -rf "$out/again"
layer=$(python3 -c '
import json, sys, os
d = sys.argv[1]
m = json.load(open(os.path.join(d, "index.json")))["manifests"][0]["digest"].split(":")[1]
l = json.load(open(os.path.join(d, "blobs/sha256", m)))["layers"][0]
print(l["size"])' "$out/image")
unpacked=$(python3 -c '
import gzip, json, sys, os
d = sys.argv[1]
m = json.load(open(os.path.join(d, "index.json")))["manifests"][0]["digest"].split(":")[1]
l = json.load(open(os.path.join(d, "blobs/sha256", m)))["layers"][0]["digest"].split(":")[1]
print(len(gzip.decompress(open(os.path.join(d, "blobs/sha256", l), "rb").read())))' "$out/image")
echo "image: reproducible — index sha256:$index, manifest $first"
echo "image: layer $((layer / 1024)) KiB compressed, $((unpacked / 1024)) KiB uncompressed"
