#!/usr/bin/env bash
# Restarts the etcd of a control plane started by start.sh STATE_DIR, with the same command
# line and data directory, and waits until etcd and kube-apiserver are ready again. Nothing
# written before is lost; while etcd is down every request that reaches storage fails. With
# --kill etcd gets SIGKILL instead of SIGTERM, as in a crash.
#
#   restart-etcd.sh STATE_DIR [--kill]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
usage="usage: restart-etcd.sh STATE_DIR [--kill]"
state=${1:?$usage}
sig=$(restart_signal "${2:-}") || { echo "controlplane/restart-etcd: $usage" >&2; exit 2; }
[[ -f $state/env && -f $state/etcd.args ]] || { echo "controlplane/restart-etcd: no control plane in $state" >&2; exit 1; }
# shellcheck disable=SC1091
. "$state/env"
stop_pid "$ETCD_PID" "$sig"
launch_etcd "$state"
wait_etcd_ready "$state" || { echo "controlplane/restart-etcd: etcd did not become ready" >&2; exit 1; }
wait_apiserver_ready "$state" || { echo "controlplane/restart-etcd: kube-apiserver did not become ready" >&2; exit 1; }
