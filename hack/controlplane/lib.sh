# Shared by start.sh, stop.sh, restart-apiserver.sh and scheduler.sh; sourced, not run.

# stop_pid PID: SIGTERM, then SIGKILL after 10 s; returns once the process is gone.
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

# launch_apiserver STATE_DIR: starts kube-apiserver with the command line kept in
# STATE_DIR/apiserver.args and records its pid in STATE_DIR/env (the last value counts).
launch_apiserver() {
  local state=$1
  # shellcheck disable=SC1091
  . "$state/env"
  # shellcheck disable=SC1091
  . "$state/apiserver.args"
  setsid "$KUBE_BIN/kube-apiserver" "${apiserver_args[@]}" \
    >>"$state/logs/kube-apiserver.log" 2>&1 </dev/null &
  echo "APISERVER_PID=$!" >>"$state/env"
}

# wait_apiserver_ready STATE_DIR: waits up to 120 s for /readyz; fails early when etcd or
# kube-apiserver exited.
wait_apiserver_ready() {
  local state=$1
  local i
  for i in $(seq 1 600); do
    # shellcheck disable=SC1091
    . "$state/env"
    curl -fsS --max-time 2 --cacert "$PKI_DIR/ca.crt" --cert "$PKI_DIR/admin.crt" --key "$PKI_DIR/admin.key" \
      "$KUBE_SERVER/readyz" >/dev/null 2>&1 && return 0
    kill -0 "$ETCD_PID" 2>/dev/null || { echo "controlplane: etcd exited" >&2; return 1; }
    kill -0 "$APISERVER_PID" 2>/dev/null || { echo "controlplane: kube-apiserver exited" >&2; return 1; }
    sleep 0.2
  done
  return 1
}

# launch_scheduler STATE_DIR: starts kube-scheduler with the command line kept in
# STATE_DIR/scheduler.args and records its pid in STATE_DIR/env (the last value counts).
launch_scheduler() {
  local state=$1
  # shellcheck disable=SC1091
  . "$state/env"
  # shellcheck disable=SC1091
  . "$state/scheduler.args"
  setsid "$KUBE_BIN/kube-scheduler" "${scheduler_args[@]}" \
    >>"$state/logs/kube-scheduler.log" 2>&1 </dev/null &
  echo "SCHEDULER_PID=$!" >>"$state/env"
}
