#!/usr/bin/env bash
# Fails when the committed release files (dist/install.yaml, the chart's CRD and RBAC files)
# differ from a fresh render of config/ by hack/dist.sh.
#
#   hack/dist-check.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
KELP_IMAGE= "$here/dist.sh" "$out" >/dev/null
status=0
version=$(sed -n 's/^project(kelp-ctrl VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
for field in version appVersion; do
  got=$(sed -n "s/^$field: \"\\{0,1\\}\\([^\"]*\\)\"\\{0,1\\}$/\\1/p" "$root/dist/chart/Chart.yaml")
  if [[ $got != "$version" ]]; then
    echo "dist-check: dist/chart/Chart.yaml has $field $got, the project version is $version" >&2
    status=1
  fi
done
diff -u "$root/dist/install.yaml" "$out/install.yaml" || status=1
diff -ru "$root/dist/chart/crds" "$out/chart/crds" || status=1
diff -ru "$root/dist/chart/files" "$out/chart/files" || status=1
if ((status)); then
  echo "dist-check: the release files are stale; refresh them with: hack/dist.sh" >&2
  exit 1
fi
echo "dist-check: dist/ is current"
