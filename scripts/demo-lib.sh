# Sourced by scripts/run and the end-to-end test: a demo directory with the simulated column, the
# logger and a settings file that wires them to the controller.
#   demo_setup DIR LOGGER SPEED   writes DIR/zuduzad.log and DIR/start-logger.sh (LOGGER = the
#                                 tarnovit-logger binary)
#   demo_start_column DIR SIM SPEED [column-sim options...]   starts the simulator (pid in DIR/sim.pid)
# DEMO_TANK (tank limit, tenths of a degree, default 900) and DEMO_NET_VODI (condenser overheat
# ticks, default 10) tune the settings.

# The settings file: 110 lines, CR LF, ASCII only (so the code page does not matter).
demo_settings() {
    local dir=$1 l=() i
    l+=(" 0 " "$dir/keeper.log" "$dir/start-logger.sh")
    l+=(False False True)                               # control by both sensors
    # Role menus, 8 items each: valve open pin 2, valve close pin 3, system stop pin 4,
    # lift up pin 5, lift down pin 6, coil cooling pin 7, working signal pin 8.
    local role
    for role in 1 2 3 4 5 6 7; do
        for i in 1 2 3 4 5 6 7 8; do [ "$i" = "$role" ] && l+=(True) || l+=(False); done
    done
    local tank=${DEMO_TANK:-900}
    l+=("78.4" "78.6" "$((tank / 10))" "40" "30")     # threshold texts
    l+=(" 784 " " 786 " " ${DEMO_TANK:-900} " " 400 " " 300 ")  # dephlegmator, packing, tank, condenser stop, coil
    l+=("1" " 1 ")                                      # one-second tick
    for i in 1 2 3 4 5; do [ $i = 1 ] && l+=(True) || l+=(False); done   # dephlegmator: sensor 1
    for i in 1 2 3 4 5; do [ $i = 2 ] && l+=(True) || l+=(False); done   # packing: sensor 2
    for i in 1 2 3 4 5; do [ $i = 3 ] && l+=(True) || l+=(False); done   # tank: sensor 3
    for i in 1 2 3 4 5; do [ $i = 4 ] && l+=(True) || l+=(False); done   # condenser output: sensor 4
    l+=("2000" "60" "1000" "1000" "4000" " 990 " " 1 " "4" "1" "1000" "${DEMO_NET_VODI:-10}" "3" " 1 " " 1 " " 1 " "5")
    [ ${#l[@]} -eq 110 ] || { echo "demo settings: ${#l[@]} lines" >&2; return 1; }
    printf '%s\r\n' "${l[@]}" > "$dir/zuduzad.log"
}

demo_setup() {
    local dir=$1 logger=$2 speed=${3:-60}
    mkdir -p "$dir/w1"
    demo_settings "$dir"
    cat > "$dir/start-logger.sh" <<SCRIPT
#!/bin/sh
# Started by the controller's watchdog (and by the demo): the logger for the simulated column.
exec "$logger" --devices "$dir/w1" --log "$dir/keeper.log" --period 0.5 --speed $speed \
    --pidfile "$dir/logger.pid" >>"$dir/logger.out" 2>&1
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
