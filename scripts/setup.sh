#!/usr/bin/env bash
# Installs every Debian package that building, testing and running kelp-ctrl needs.
# Idempotent: packages already installed are skipped, and `apt-get update` runs at most
# once, only when something must be installed.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git ca-certificates clang-14 libclang-rt-14-dev
  clang-format-16 clang-tidy-16
  # libraries
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-system1.81-dev
  libcurl4-openssl-dev libssl-dev openssl
  libyaml-cpp-dev libtomlplusplus-dev libre2-dev libfmt-dev
  libgoogle-perftools-dev google-perftools
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-prometheus-client python3-yaml groff-base man-db zsh bash wrk curl procps psmisc
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq || { echo "setup: apt-get update failed" >&2; exit 1; }
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || { echo "setup: apt-get install failed for: ${missing[*]}" >&2; exit 1; }
fi

if ! command -v go >/dev/null 2>&1 && [[ ! -x /usr/local/go/bin/go ]]; then
  echo "setup: the Go toolchain (go) is required to build the local control plane" >&2
  exit 1
fi
