#!/usr/bin/env bash
# Stops a control plane started by start.sh STATE_DIR: kwok and kube-scheduler (when it has
# simulated nodes), kube-controller-manager, kube-apiserver, then etcd; each gets SIGTERM and, if it has not exited after 10 s, SIGKILL.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
state=${1:?usage: stop.sh STATE_DIR}
[[ -f $state/env ]] || exit 0
# shellcheck disable=SC1091
. "$state/env"

stop_pid "${KWOK_PID:-}"
stop_pid "${SCHEDULER_PID:-}"
stop_pid "${CONTROLLER_MANAGER_PID:-}"
stop_pid "${APISERVER_PID:-}"
stop_pid "${ETCD_PID:-}"
if [[ -n ${WATCHDOG_PID:-} && $WATCHDOG_PID != "$$" && $WATCHDOG_PID != "$PPID" ]]; then
  kill "$WATCHDOG_PID" 2>/dev/null
fi
exit 0
