# Sourced by scripts/run and the end-to-end test: a demo directory with the simulated column, the
# logger and a settings file that wires them to the controller.
#   demo_setup DIR LOGGER SPEED   writes DIR/zuduzad.log and DIR/start-logger.sh (LOGGER = the
#                                 tarnovit-logger binary; tarnovit-settings is taken from the
#                                 same build, or from $TARNOVIT_SETTINGS_TOOL)
#   demo_start_column DIR SIM SPEED [column-sim options...]   starts the simulator (pid in DIR/sim.pid)
#   demo_start_logger DIR          starts DIR/start-logger.sh and waits up to 5 s for its pid file
#   demo_start_controller DIR TARNOVIT   the controller on DIR/port, started, its trace in
#                                  DIR/trace.jsonl (offscreen unless QT_QPA_PLATFORM says); pid in ctl_pid
#   demo_run_window DIR TARNOVIT [options...]   the window on DIR/port, started, until it closes or
#                                  Ctrl+C / SIGTERM ends it in order; then everything else stops
# DEMO_TANK (tank limit, tenths of a degree, default 900) and DEMO_NET_VODI (condenser overheat
# ticks, default 10) tune the settings; DEMO_LOG_PERIOD the logger's period (s, default 0.5).

# The settings file, written by tarnovit-settings through the controller's own codec, so that
# the demo directory may have any path the code page can hold (spaces, Cyrillic).
#   demo_settings DIR TOOL   TOOL = the tarnovit-settings binary
demo_settings() {
    local dir=$1 tool=$2 tank=${DEMO_TANK:-900} role i r
    local a=("LogPath(1)=$dir/keeper.log" "Path=$dir/start-logger.sh")
    a+=("opstop(1)=False" "opstop(2)=False" "opstop(3)=True")   # control by both sensors
    # Role menus: valve open pin 2, valve close pin 3, system stop pin 4, lift up pin 5,
    # lift down pin 6, coil cooling pin 7, working signal pin 8.
    r=1
    for role in ps pf ss lu ld zm puls; do
        for i in 1 2 3 4 5 6 7 8; do
            [ "$i" = "$r" ] && a+=("$role($i)=True") || a+=("$role($i)=False")
        done
        r=$((r + 1))
    done
    # Dephlegmator, packing, tank, condenser stop, coil (tenths of a degree), then their texts.
    a+=("V(1)=784" "V(2)=786" "V(3)=$tank" "V(4)=400" "V(5)=300")
    a+=("T2(1)=78.4" "T2(2)=78.6" "T2(3)=$((tank / 10))" "T2(4)=40" "T2(5)=30")
    a+=("Inter=1" "Interval=1")                                # one-second tick
    # Sensor columns: dephlegmator 1, packing 2, tank 3, condenser output 4.
    for role in da na kub kul; do
        for i in 1 2 3 4 5; do a+=("$role($i)=False"); done
    done
    a+=("da(1)=True" "na(2)=True" "kub(3)=True" "kul(4)=True")
    a+=("time3_def=2000" "peregrev_def=60" "voda_vkl_def=1000" "step_up=1000" "step_d=4000"
        "hot=990" "Ch_log=1" "lift_up_def=4" "lift_down_def=1" "lift_speed=1000"
        "net_vodi_def=${DEMO_NET_VODI:-10}" "wait_def=3" "wait_ch=1" "Ch_pulse=1" "dopusk=1"
        "time_error_def=5")
    rm -f "$dir/zuduzad.log"
    "$tool" "$dir/zuduzad.log" "${a[@]}"
}

demo_setup() {
    local dir=$1 logger=$2 speed=${3:-60}
    mkdir -p "$dir/w1"
    # The logger lives in BUILD/tools/logger/, tarnovit-settings at BUILD/.
    demo_settings "$dir" "${TARNOVIT_SETTINGS_TOOL:-$(dirname "$logger")/../../tarnovit-settings}"
    cat > "$dir/start-logger.sh" <<SCRIPT
#!/bin/sh
# Started by the controller's watchdog (and by the demo): the logger for the simulated column.
# --replace: one that still holds the log (hung, or writing a failed sensor) is ended first,
# found by the pid file and confirmed by its program and the log's lock. The simulator's five
# sensors are named column by column, so that a restart with one of them gone moves no other.
exec "$logger" --devices "$dir/w1" --log "$dir/keeper.log" --period ${DEMO_LOG_PERIOD:-0.5} --speed $speed \
    --sensors 28-000000000001,28-000000000002,28-000000000003,28-000000000004,28-000000000005 \
    --pidfile "$dir/logger.pid" --replace >>"$dir/logger.out" 2>&1
SCRIPT
    chmod +x "$dir/start-logger.sh"
}

demo_start_column() {
    local dir=$1 sim=$2 speed=$3
    shift 3
    "$sim" --port "$dir/port" --devices "$dir/w1" --speed "$speed" \
        --state "$dir/column.json" --logger-pidfile "$dir/logger.pid" --quiet "$@" >"$dir/column-sim.out" 2>&1 &
    echo $! > "$dir/sim.pid"
}

# Ends the simulator and the logger and waits (up to 10 s) until both are gone, so that the demo
# directory can be removed without a process still writing into it.
demo_stop_all() {
    local dir=$1 f pid pids=()
    for f in sim.pid logger.pid; do
        [ -s "$dir/$f" ] || continue
        pid=$(cat "$dir/$f" 2>/dev/null) || continue
        [[ "$pid" =~ ^[0-9]+$ ]] || continue
        kill "$pid" 2>/dev/null && pids+=("$pid")
    done
    for _ in $(seq 100); do
        local alive=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ $alive = 0 ] && return 0
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}

# A test's cleanup: the controller (pid in ctl_pid) ended with SIGTERM and waited for, its orderly
# stop included, then the simulator, the logger of the pid file and the first logger in
# $first_logger (a logger started by the watchdog may have replaced the pid file), each waited
# for, and only then the directory removed (unless KEEP is set), so that no process writes into
# a directory being removed.
demo_cleanup() {
    local dir=$1
    if [ -n "${ctl_pid:-}" ] && kill -0 "$ctl_pid" 2>/dev/null; then
        kill -TERM "$ctl_pid" 2>/dev/null || true
        for _ in $(seq 200); do kill -0 "$ctl_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$ctl_pid" 2>/dev/null || true
        wait "$ctl_pid" 2>/dev/null || true
    fi
    demo_stop_all "$dir"
    if [ -n "${first_logger:-}" ] && kill "$first_logger" 2>/dev/null; then
        for _ in $(seq 100); do kill -0 "$first_logger" 2>/dev/null || break; sleep 0.1; done
    fi
    [ -n "${KEEP:-}" ] || rm -rf "$dir"
}

demo_start_logger() {
    local dir=$1
    sleep 0.3
    "$dir/start-logger.sh" &
    for _ in $(seq 50); do [ -s "$dir/logger.pid" ] && break; sleep 0.1; done
}

demo_start_controller() {
    local dir=$1 tarnovit=$2
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$tarnovit" --workdir "$dir" --port1 "virtual:$dir/port" \
        --port2 none --start --trace "$dir/trace.jsonl" >"$dir/tarnovit.out" 2>&1 &
    ctl_pid=$!
}

# The window for a person (scripts/run, tarnovit-demo). Without a screen it runs on a virtual one
# (Xvfb), in a session of its own, so that Ctrl+C reaches the controller, which stops the system
# in order, and not the screen under it. Ctrl+C and SIGTERM end the controller first (its orderly
# stop leaves the stop image on the port), then the logger, the simulator and that screen.
demo_run_window() {
    local dir=$1 tarnovit=$2 n status=0
    shift 2
    _demo_dir=$dir _demo_ctl= _demo_xvfb=
    trap _demo_finish EXIT
    trap 'echo "stopping the demo: the controller stops the system first ..."; exit 130' INT
    trap 'exit 143' TERM
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
        for n in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
        setsid Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >"$dir/xvfb.out" 2>&1 </dev/null &
        _demo_xvfb=$!
        for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
        export DISPLAY=":$n"
        echo "No display: the window runs on a virtual screen (Xvfb $DISPLAY, nothing to see);"
        echo "follow the run in $dir/trace.jsonl and $dir/keeper.log; Ctrl+C ends it."
    fi
    "$tarnovit" --workdir "$dir" --port1 "virtual:$dir/port" --port2 none --start --trace "$dir/trace.jsonl" "$@" &
    _demo_ctl=$!
    wait "$_demo_ctl" || status=$?
    _demo_ctl=
    return "$status"
}

_demo_finish() {
    trap - INT TERM
    if [ -n "${_demo_ctl:-}" ] && kill -0 "$_demo_ctl" 2>/dev/null; then
        kill -TERM "$_demo_ctl" 2>/dev/null || true
        wait "$_demo_ctl" 2>/dev/null || true
    fi
    demo_stop_all "$_demo_dir"
    if [ -n "${_demo_xvfb:-}" ]; then kill "$_demo_xvfb" 2>/dev/null || true; fi
    if [ -n "${_demo_on_exit:-}" ]; then eval "$_demo_on_exit"; fi
}
