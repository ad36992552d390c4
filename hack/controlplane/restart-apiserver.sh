#!/usr/bin/env bash
# Restarts the kube-apiserver of a control plane started by start.sh STATE_DIR, with the same
# command line, and waits until it is ready again. etcd keeps running, so no data is lost;
# every client's watch breaks, as in a rolling upgrade of the API server.
#
#   restart-apiserver.sh STATE_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
state=${1:?usage: restart-apiserver.sh STATE_DIR}
[[ -f $state/env && -f $state/apiserver.args ]] || { echo "controlplane/restart: no control plane in $state" >&2; exit 1; }
# shellcheck disable=SC1091
. "$state/env"
stop_pid "$APISERVER_PID"
launch_apiserver "$state"
wait_apiserver_ready "$state" || { echo "controlplane/restart: kube-apiserver did not become ready" >&2; exit 1; }
