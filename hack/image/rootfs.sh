#!/usr/bin/env bash
# Assembles the root file system of the kelp-ctrl image in an empty directory: the binary,
# exactly the shared libraries it loads (its ldd closure, with the dynamic loader), the CA
# certificates, /etc/passwd and /etc/group with the non-root user 65532, and nothing else — no
# shell, no package manager. Files come from the installed Debian packages; symbolic links on
# the way to a library (/lib -> usr/lib, soname -> file) are kept as they are on this machine.
# The Containerfile and hack/image/build.sh both use it, so both describe the same image.
#
#   hack/image/rootfs.sh BINARY DIR
set -euo pipefail
umask 022

binary=${1:?usage: rootfs.sh BINARY DIR}
dir=${2:?usage: rootfs.sh BINARY DIR}
die() { echo "image/rootfs: $*" >&2; exit 1; }

[[ -x $binary ]] || die "$binary is not an executable file"
mkdir -p "$dir"
[[ -z $(ls -A "$dir") ]] || die "$dir is not empty"
dir=$(cd "$dir" && pwd)

# Adds a path of this machine to the tree, following it component by component: a symbolic
# link is copied as a link and its target added too; the last component is copied as a file.
add() {
  local path=$1 prefix="" part target
  local -a parts
  IFS=/ read -ra parts <<<"${path#/}"
  for part in "${parts[@]}"; do
    local cur="$prefix/$part"
    if [[ -L $cur ]]; then
      target=$(readlink "$cur")
      if [[ ! -L $dir$cur ]]; then
        mkdir -p "$dir$prefix"
        ln -s "$target" "$dir$cur"
      fi
      [[ $target == /* ]] || target="$prefix/$target"
      add "$(realpath -s "$target")"
      prefix=$(realpath "$cur")
      continue
    fi
    prefix=$cur
  done
  if [[ -d $prefix ]]; then
    mkdir -p "$dir$prefix"
  elif [[ ! -e $dir$prefix ]]; then
    mkdir -p "$(dirname "$dir$prefix")"
    cp --preserve=mode "$prefix" "$dir$prefix"
  fi
}

ldd_out=$(ldd "$binary") || die "ldd $binary failed"
if grep -q "not found" <<<"$ldd_out"; then
  die "unresolved libraries: $(grep "not found" <<<"$ldd_out" | tr -s ' \t' ' ')"
fi
while read -r lib; do
  case $(basename "$lib") in libasan.so* | libubsan.so* | libtsan.so* | liblsan.so*)
    die "$binary is a sanitizer build; the image takes a Release binary" ;;
  esac
  add "$lib"
done < <(awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' <<<"$ldd_out" | sort -u)

add /etc/ssl/certs/ca-certificates.crt
install -D -m 0755 "$binary" "$dir/usr/local/bin/kelp-ctrl"

install -d -m 0755 "$dir/etc"
printf '%s\n' 'root:x:0:0:root:/root:/sbin/nologin' \
  'nonroot:x:65532:65532:nonroot:/home/nonroot:/sbin/nologin' >"$dir/etc/passwd"
printf '%s\n' 'root:x:0:' 'nonroot:x:65532:' >"$dir/etc/group"
printf '%s\n' 'hosts: files dns' >"$dir/etc/nsswitch.conf"
chmod 0644 "$dir/etc/passwd" "$dir/etc/group" "$dir/etc/nsswitch.conf"
install -d -m 0700 -o 65532 -g 65532 "$dir/home/nonroot"
install -d -m 1777 "$dir/tmp"
