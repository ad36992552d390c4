#!/usr/bin/env bash
# Fails when the committed command reference (docs/reference, docs/man) differs from what the
# binary generates.
#
#   hack/docs-check.sh BINARY
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
binary=${1:?usage: docs-check.sh BINARY}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$here/docs.sh" "$binary" "$out"
if ! diff -ru "$root/docs/reference" "$out/reference" || ! diff -ru "$root/docs/man" "$out/man"; then
  echo "docs-check: the command reference is stale; refresh it with: hack/docs.sh <kelp-ctrl binary> docs" >&2
  exit 1
fi
echo "docs-check: the command reference is current"
