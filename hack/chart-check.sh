#!/usr/bin/env bash
# Fails when the chart with its default values renders other objects than config/default:
# every object of dist/install.yaml but the Namespace (helm installs into one it is given) must
# come out of `helm template` the same, apart from the labels only helm sets, and nothing else.
# Also lints the chart.
#
#   hack/chart-check.sh [HELM]        (default: built by hack/helm/build.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
helm=${1:-$("$here/helm/build.sh")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HELM_CACHE_HOME=$work/cache HELM_CONFIG_HOME=$work/config HELM_DATA_HOME=$work/data

"$helm" lint --strict "$root/dist/chart" >"$work/lint" 2>&1 || { cat "$work/lint" >&2; exit 1; }
"$helm" template kelp-ctrl "$root/dist/chart" --namespace kelp-system --include-crds >"$work/chart.yaml"
python3 - "$root/dist/install.yaml" "$work/chart.yaml" <<'PY'
import sys, yaml

HELM_LABELS = {"app.kubernetes.io/instance", "app.kubernetes.io/managed-by",
               "app.kubernetes.io/version", "helm.sh/chart"}

def objects(path, drop_kinds=()):
    out = {}
    with open(path) as f:
        for o in yaml.safe_load_all(f):
            if not o or o["kind"] in drop_kinds:
                continue
            labels = o["metadata"].get("labels", {})
            for k in HELM_LABELS:
                labels.pop(k, None)
            if not labels:
                o["metadata"].pop("labels", None)
            key = (o["kind"], o["metadata"].get("namespace", ""), o["metadata"]["name"])
            out[key] = o
    return out

config, chart = objects(sys.argv[1], ("Namespace",)), objects(sys.argv[2])
status = 0
for key in sorted(set(config) | set(chart)):
    if key not in chart:
        print(f"chart-check: the chart does not render {key}", file=sys.stderr); status = 1
    elif key not in config:
        print(f"chart-check: the chart renders {key}, which config/default has not", file=sys.stderr); status = 1
    elif config[key] != chart[key]:
        a = yaml.safe_dump(config[key], sort_keys=True).splitlines()
        b = yaml.safe_dump(chart[key], sort_keys=True).splitlines()
        import difflib
        print(f"chart-check: {key} differs (config/default, chart):", file=sys.stderr)
        print("\n".join(difflib.unified_diff(a, b, lineterm="")), file=sys.stderr)
        status = 1
if status == 0:
    print(f"chart-check: the chart renders the {len(chart)} objects of config/default")
sys.exit(status)
PY
