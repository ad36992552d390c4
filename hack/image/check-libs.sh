#!/usr/bin/env bash
# Checks that every shared library a kelp-ctrl binary needs directly comes from a package that
# the Containerfile's runtime stage installs, or from the base image.
#
#   hack/image/check-libs.sh BINARY CONTAINERFILE
#
# Libraries come from the binary's dynamic section (NEEDED), are resolved with ldd and mapped to
# their Debian package with dpkg; packages the runtime stage pulls in as dependencies of the
# listed ones need no entry. The sanitizer runtimes of a test build are not part of an image.
set -euo pipefail

binary=${1:?usage: check-libs.sh BINARY CONTAINERFILE}
recipe=${2:?usage: check-libs.sh BINARY CONTAINERFILE}

# What debian:bookworm-slim has already (apt itself depends on these).
base=(libc6 libgcc-s1 libstdc++6)

# The package names of the runtime stage's apt-get install command.
mapfile -t listed < <(awk '
  /^FROM .* AS runtime/ { runtime = 1; next }
  /^FROM / { runtime = 0 }
  runtime && /apt-get install/ { install = 1 }
  install {
    for (i = 1; i <= NF; i++) {
      if ($i == "&&" && seen) { install = 0; break }
      if ($i ~ /^[a-z0-9][a-z0-9.+-]+$/ && $i != "apt-get" && $i != "install") { print $i; seen = 1 }
    }
  }' "$recipe")
if ((${#listed[@]} == 0)); then
  echo "check-libs: no runtime packages found in $recipe" >&2
  exit 1
fi

allowed=" ${base[*]} ${listed[*]} "
status=0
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
  if [[ -z $pkg ]]; then
    echo "check-libs: $lib ($path) belongs to no Debian package" >&2
    status=1
  elif [[ $allowed != *" $pkg "* ]]; then
    echo "check-libs: $lib comes from $pkg, which the runtime stage of $recipe does not install" >&2
    status=1
  fi
done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

if ((status == 0)); then
  echo "check-libs: every library of $(basename "$binary") is installed by the runtime stage"
fi
exit $status
