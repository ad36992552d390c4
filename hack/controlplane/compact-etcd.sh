#!/usr/bin/env bash
# Compacts the etcd of a control plane started by start.sh STATE_DIR up to its current
# revision, as kube-apiserver's compactor does every --etcd-compaction-interval (5 min by
# default): afterwards a watch from any older resource version is answered 410 Gone by the
# storage (a resource served from the API server's watch cache keeps its own window).
# Prints the revision compacted to. Uses etcd's JSON gateway (/v3/kv/...), so no etcdctl is
# needed.
#
#   compact-etcd.sh STATE_DIR
set -euo pipefail
state=${1:?usage: compact-etcd.sh STATE_DIR}
[[ -f $state/env ]] || { echo "controlplane/compact-etcd: no control plane in $state" >&2; exit 1; }
# shellcheck disable=SC1091
. "$state/env"
etcd="http://127.0.0.1:$ETCD_CLIENT_PORT"
# The header of any range answer carries the current revision ("AA==" is the key "\0").
revision=$(curl -fsS --max-time 10 -X POST "$etcd/v3/kv/range" -d '{"key":"AA=="}' \
  | python3 -c 'import json, sys; print(json.load(sys.stdin)["header"]["revision"])')
curl -fsS --max-time 30 -X POST "$etcd/v3/kv/compaction" -d "{\"revision\":\"$revision\",\"physical\":true}" >/dev/null
echo "$revision"
