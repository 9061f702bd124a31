# Sourced by scripts/run and the end-to-end test: a demo directory with the simulated column, the
# logger and a settings file that wires them to the controller.
#   demo_setup DIR LOGGER SPEED   writes DIR/zuduzad.log and DIR/start-logger.sh (LOGGER = the
#                                 tarnovit-logger binary; tarnovit-settings is taken from the
#                                 same build, or from $TARNOVIT_SETTINGS_TOOL)
#   demo_start_column DIR SIM SPEED [column-sim options...]   starts the simulator (pid in DIR/sim.pid)
#   demo_start_logger DIR          starts DIR/start-logger.sh and waits up to 5 s for its pid file
#   demo_start_controller DIR TARNOVIT   the controller on DIR/port, started, its trace in
#                                  DIR/trace.jsonl (offscreen unless QT_QPA_PLATFORM says); pid in ctl_pid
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

demo_stop_all() {
    local dir=$1 f
    for f in sim.pid logger.pid; do
        [ -s "$dir/$f" ] && kill "$(cat "$dir/$f")" 2>/dev/null || true
    done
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

# For the end-to-end tests: ends what a test started in DIR (the controller in $ctl_pid, the
# simulator, the logger of the pid file and the first logger in $first_logger, which a logger
# started by the watchdog may have replaced) and removes DIR unless KEEP is set.
demo_cleanup() {
    local dir=$1
    [ -n "${ctl_pid:-}" ] && kill "$ctl_pid" 2>/dev/null || true
    demo_stop_all "$dir"
    [ -n "${first_logger:-}" ] && kill "$first_logger" 2>/dev/null || true
    # The simulator may write a sensor file once more before its signal ends it.
    if [ -z "${KEEP:-}" ]; then
        rm -rf "$dir" 2>/dev/null || { sleep 0.5; rm -rf "$dir" 2>/dev/null; } || true
    fi
}

