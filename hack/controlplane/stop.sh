#!/usr/bin/env bash
# Stops a control plane started by start.sh STATE_DIR: kube-controller-manager, kube-apiserver,
# then etcd; each gets SIGTERM and, if it has not exited after 10 s, SIGKILL.
set -uo pipefail
state=${1:?usage: stop.sh STATE_DIR}
[[ -f $state/env ]] || exit 0
# shellcheck disable=SC1091
. "$state/env"

stop_pid() {
  local pid=$1
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
}
stop_pid "${CONTROLLER_MANAGER_PID:-}"
stop_pid "${APISERVER_PID:-}"
stop_pid "${ETCD_PID:-}"
if [[ -n ${WATCHDOG_PID:-} && $WATCHDOG_PID != "$$" && $WATCHDOG_PID != "$PPID" ]]; then
  kill "$WATCHDOG_PID" 2>/dev/null
fi
exit 0
