#!/usr/bin/env bash
# Renders the release files that are made from config/: the one-file installer
# dist/install.yaml (kubectl kustomize config/default, with the image of this version) and the
# parts of the chart that come from config/ as they are — the CRD (dist/chart/crds) and the
# controller's RBAC rules (dist/chart/files). Run it after changing config/; a test fails while
# the committed files are stale (hack/dist-check.sh).
#
#   hack/dist.sh [OUT_DIR]        (default: dist)
#
# KELP_IMAGE overrides the image reference (default kelp-ctrl:VERSION), e.g. to render an
# installer for your own registry: KELP_IMAGE=registry.example.com/kelp-ctrl:0.8.7 hack/dist.sh /tmp/d
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
out=${1:-$root/dist}
die() { echo "dist: $*" >&2; exit 1; }

version=$(sed -n 's/^project(kelp-ctrl VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || die "no version in CMakeLists.txt"
image=${KELP_IMAGE:-kelp-ctrl:$version}
kubectl=${KUBECTL:-$("$root/hack/controlplane/build.sh")/kubectl}
[[ -x $kubectl ]] || die "kubectl not found at $kubectl"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An overlay that only sets the image, so that config/ itself needs no edit per release.
mkdir -p "$work/overlay"
cp -r "$root/config" "$work/config"
cat >"$work/overlay/kustomization.yaml" <<KUST
apiVersion: kustomize.config.k8s.io/v1beta1
kind: Kustomization
resources:
- ../config/default
images:
- name: kelp-ctrl
  newName: ${image%:*}
  newTag: ${image##*:}
KUST
mkdir -p "$out/chart/crds" "$out/chart/files"
{
  echo "# kelp-ctrl $version: everything in one file. Rendered from config/default by hack/dist.sh; do not edit."
  echo "# Provide the webhook certificate first (docs/install.md), then:"
  echo "#   kubectl apply --server-side -f install.yaml"
  "$kubectl" kustomize "$work/overlay"
} >"$out/install.yaml"

# The chart takes the CRD as the installer has it and the RBAC rules as config/ has them.
rm -f "$out"/chart/crds/*.yaml
python3 - "$out/install.yaml" "$out/chart/crds" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
for doc in text.split("\n---\n"):
    if re.search(r"^kind: CustomResourceDefinition$", doc, re.M):
        name = re.search(r"^  name: (\S+)$", doc, re.M).group(1)
        with open(f"{sys.argv[2]}/{name}.yaml", "w") as f:
            f.write("# From config/crd by hack/dist.sh; do not edit.\n" + doc.strip() + "\n")
PY
python3 - "$root/config/rbac" "$out/chart/files" <<'PY'
import sys, yaml
src, dst = sys.argv[1:]
for name, role in (("manager-role-rules.yaml", "role.yaml"),
                   ("leader-election-role-rules.yaml", "leader_election_role.yaml")):
    with open(f"{src}/{role}") as f:
        rules = yaml.safe_load(f)["rules"]
    with open(f"{dst}/{name}", "w") as f:
        f.write(f"# From config/rbac/{role} by hack/dist.sh; do not edit.\n")
        yaml.safe_dump(rules, f, default_flow_style=None, sort_keys=False)
PY
echo "dist: rendered $out (image $image)"
