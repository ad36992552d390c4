#!/usr/bin/env bash
# Stops or starts again the kube-scheduler of a control plane started by
# start.sh STATE_DIR --nodes N, with the same command line. While it is stopped, new pods that
# name no node stay Pending and unscheduled, as when a cluster's scheduler is down.
#
#   scheduler.sh STATE_DIR stop|start
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
state=${1:?usage: scheduler.sh STATE_DIR stop|start}
action=${2:?usage: scheduler.sh STATE_DIR stop|start}
[[ -f $state/env && -f $state/scheduler.args ]] || { echo "controlplane/scheduler: no control plane with nodes in $state" >&2; exit 1; }
# shellcheck disable=SC1091
. "$state/env"
case $action in
  stop) stop_pid "$SCHEDULER_PID" ;;
  start)
    if kill -0 "$SCHEDULER_PID" 2>/dev/null; then exit 0; fi
    launch_scheduler "$state"
    # It schedules once it has listed the cluster; here it is enough that it did not exit at once.
    sleep 1
    . "$state/env"
    kill -0 "$SCHEDULER_PID" 2>/dev/null || { echo "controlplane/scheduler: kube-scheduler exited; last lines of its log:" >&2; tail -n 25 "$state/logs/kube-scheduler.log" >&2; exit 1; }
    ;;
  *) echo "controlplane/scheduler: unknown action $action (stop or start)" >&2; exit 2 ;;
esac
