# Shared by the scripts of the local control plane; sourced, not run.

# stop_pid PID [SIGNAL]: SIGNAL (default TERM), then SIGKILL after 10 s; returns once the
# process is gone.
stop_pid() {
  local pid=$1 sig=${2:-TERM}
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill "-$sig" "$pid" 2>/dev/null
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

# launch_etcd STATE_DIR: starts etcd with the command line kept in STATE_DIR/etcd.args and
# records its pid in STATE_DIR/env (the last value counts).
launch_etcd() {
  local state=$1
  # shellcheck disable=SC1091
  . "$state/env"
  # shellcheck disable=SC1091
  . "$state/etcd.args"
  setsid "$KUBE_BIN/etcd" "${etcd_args[@]}" >>"$state/logs/etcd.log" 2>&1 </dev/null &
  echo "ETCD_PID=$!" >>"$state/env"
}

# wait_etcd_ready STATE_DIR: waits up to 60 s until etcd answers its health check.
wait_etcd_ready() {
  local state=$1
  for _ in $(seq 1 300); do
    # shellcheck disable=SC1091
    . "$state/env"
    curl -fsS --max-time 2 "http://127.0.0.1:$ETCD_CLIENT_PORT/health" 2>/dev/null | grep -q '"health":"true"' && return 0
    kill -0 "$ETCD_PID" 2>/dev/null || { echo "controlplane: etcd exited" >&2; return 1; }
    sleep 0.2
  done
  return 1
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

# restart_signal [--kill]: the signal named by the arguments after STATE_DIR (TERM, or KILL with
# --kill), or a usage error.
restart_signal() {
  case ${1:-} in
    "") echo TERM ;;
    --kill) echo KILL ;;
    *) return 1 ;;
  esac
}
