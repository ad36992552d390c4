#!/usr/bin/env bash
# Restarts the kube-apiserver of a control plane started by start.sh STATE_DIR, with the same
# command line, and waits until it is ready again. etcd keeps running, so no data is lost;
# every client's watch breaks, as in a rolling upgrade of the API server. With --kill the
# server gets SIGKILL instead of SIGTERM: it ends at once, without closing its connections
# or watches in order, as in a crash.
#
#   restart-apiserver.sh STATE_DIR [--kill]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
usage="usage: restart-apiserver.sh STATE_DIR [--kill]"
state=${1:?$usage}
sig=$(restart_signal "${2:-}") || { echo "controlplane/restart: $usage" >&2; exit 2; }
[[ -f $state/env && -f $state/apiserver.args ]] || { echo "controlplane/restart: no control plane in $state" >&2; exit 1; }
# shellcheck disable=SC1091
. "$state/env"
stop_pid "$APISERVER_PID" "$sig"
launch_apiserver "$state"
wait_apiserver_ready "$state" || { echo "controlplane/restart: kube-apiserver did not become ready" >&2; exit 1; }
