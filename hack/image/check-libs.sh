#!/usr/bin/env bash
# Checks that the Containerfile describes the image hack/image/build.sh writes, and that every
# shared library a kelp-ctrl binary needs comes from an installed Debian package, so that
# hack/image/rootfs.sh can gather it.
#
#   hack/image/check-libs.sh BINARY CONTAINERFILE
#
# The Containerfile's runtime stage must be the root file system of hack/image/rootfs.sh on an
# empty base, with the user and entry point of hack/image/image.json. Libraries come from the
# binary's dynamic section (NEEDED), are resolved with ldd and mapped to their Debian package
# with dpkg. The sanitizer runtimes of a test build are not part of an image.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

binary=${1:?usage: check-libs.sh BINARY CONTAINERFILE}
recipe=${2:?usage: check-libs.sh BINARY CONTAINERFILE}
status=0
complain() { echo "check-libs: $*" >&2; status=1; }

# The runtime stage: its lines from "FROM ... AS runtime" to the end or the next FROM.
runtime=$(awk '/^FROM .* AS runtime/ { on = 1 } on && /^FROM / && !/AS runtime/ { on = 0 } on' "$recipe")
[[ -n $runtime ]] || complain "$recipe has no runtime stage"
read -r user entrypoint < <(python3 -c '
import json, sys
i = json.load(open(sys.argv[1]))
print(i["user"], json.dumps(i["entrypoint"]))' "$here/image.json")
grep -qx 'FROM scratch AS runtime' <<<"$runtime" || complain "the runtime stage of $recipe must start FROM scratch"
grep -q 'hack/image/rootfs.sh ' "$recipe" || complain "$recipe does not assemble the image with hack/image/rootfs.sh"
grep -qx 'COPY --from=build /rootfs/ /' <<<"$runtime" || complain "the runtime stage of $recipe does not copy the assembled root file system"
grep -qx "USER $user" <<<"$runtime" || complain "the runtime stage of $recipe must run as USER $user (hack/image/image.json)"
grep -qxF "ENTRYPOINT $entrypoint" <<<"$runtime" \
  || complain "the runtime stage of $recipe must have ENTRYPOINT $entrypoint (hack/image/image.json)"

ldd_out=$(ldd "$binary")
if grep -q "not found" <<<"$ldd_out"; then
  echo "check-libs: unresolved libraries:" >&2
  grep "not found" <<<"$ldd_out" >&2
  exit 1
fi
while read -r lib; do
  case $lib in libasan.so* | libubsan.so* | libtsan.so* | liblsan.so*) continue ;; esac
  path=$(awk -v l="$lib" '$1 == l { print $3 }' <<<"$ldd_out")
  real=$(readlink -f "$path")
  pkg=""
  for candidate in "$path" "$real" "${real#/usr}" "/usr$real"; do
    pkg=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1) && [[ -n $pkg ]] && break
  done
  [[ -n $pkg ]] || complain "$lib ($path) belongs to no Debian package"
done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

if ((status == 0)); then
  echo "check-libs: $recipe describes the image of hack/image/build.sh, and every library of $(basename "$binary") comes from a Debian package"
fi
exit $status
