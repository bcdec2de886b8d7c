# shellcheck shell=bash
# Phone simulators for the scripts, sourced:
#   start_phone_sim PORT_VAR COMMAND [ARGS...]
# starts COMMAND (phone-sim, the packaged rivazivov-phone-sim, either through
# a runner such as qemu) with its standard error where the caller's goes,
# waits for the port it prints as its first line and puts it in PORT_VAR;
# phone_sim_pid is the simulator's process. stop_phone_sim stops the last
# one started, stop_phone_sims every one still running; sourcing this sets
# an exit trap that calls it (a script with a trap of its own calls it
# there).

phone_sim_pids=()
phone_sim_pid=

start_phone_sim() {
  local port_var=$1 fd line
  shift
  # Its standard output is read through a pipe of our own: no file to plant.
  exec {fd}< <(exec "$@")
  phone_sim_pid=$!
  phone_sim_pids+=("$phone_sim_pid")
  # The first line or the end of the output, whichever comes; the bound is
  # for a simulator that hangs before it prints (an emulated start is slow).
  if ! read -r -t 60 -u "$fd" line || [ -z "$line" ]; then
    exec {fd}<&-
    echo "phone simulator ($*) printed no port" >&2
    return 1
  fi
  exec {fd}<&-
  printf -v "$port_var" '%s' "$line"
}

# stop_phone_sim [PID]: ends the simulator (the last one started when none
# is named) and waits for it; its exit code (0: it ended cleanly).
stop_phone_sim() {
  local pid=${1:-$phone_sim_pid} code=0 kept=() other
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || code=$?
  for other in "${phone_sim_pids[@]}"; do [ "$other" == "$pid" ] || kept+=("$other"); done
  phone_sim_pids=("${kept[@]}")
  [ "$pid" != "$phone_sim_pid" ] || phone_sim_pid=
  return "$code"
}

stop_phone_sims() {
  while ((${#phone_sim_pids[@]})); do
    stop_phone_sim "${phone_sim_pids[0]}" || true
  done
}

trap stop_phone_sims EXIT
