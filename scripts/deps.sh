# Sourced by the scripts: installs the Debian packages the project needs, if any is missing.
# Works as root, or as a user through sudo. Another apt run (unattended-upgrades, PackageKit, a
# second terminal) is waited for, not taken as an error: apt waits up to TARNOVIT_APT_WAIT seconds
# (default 600) for the dpkg lock.

TARNOVIT_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev
    qt6-base-dev qt6-base-dev-tools xvfb xauth fonts-dejavu-core clang libclang-rt-14-dev
    qt6-charts-dev libftdi1-dev libhidapi-dev libgpiod-dev libmosquitto-dev mosquitto
    mosquitto-clients openssl chromium
    dpkg-dev lintian desktop-file-utils man-db file help2man fakeroot qt6-svg-dev libqt6opengl6-dev
    curl python3 iproute2 git appstream libmicrohttpd-dev prometheus qt6-multimedia-dev libcurl4-openssl-dev pulseaudio pulseaudio-utils dbus-daemon owserver libmodbus-dev xdotool openbox imagemagick x11-utils tzdata)

# The packages of the list that are not usable yet: a package counts only once dpkg has it fully
# configured ("install ok installed"); one that another apt run has unpacked but not configured
# ("half-configured", "unpacked", "triggers-pending") is not usable, so it is installed again
# once that run lets go of the lock.
tarnovit_missing_packages() {
    local p status
    for p in "$@"; do
        status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) || status=
        [ "$status" = "install ok installed" ] || echo "$p"
    done
}

tarnovit_install_deps() {
    local missing wait=${TARNOVIT_APT_WAIT:-600}
    mapfile -t missing < <(tarnovit_missing_packages "${TARNOVIT_PACKAGES[@]}" "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null; then sudo=(sudo); else
            echo "Missing packages (${missing[*]}) and no sudo: install them as root:" >&2
            echo "  apt-get install ${missing[*]}" >&2
            return 1
        fi
    fi
    local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$wait")
    # apt-get update takes the lists lock, which DPkg::Lock::Timeout does not cover on every apt:
    # retry it while another run holds that lock.
    local t=0
    until "${apt[@]}" update -qq; do
        t=$((t + 5))
        if [ "$t" -gt "$wait" ]; then
            echo "apt-get update failed (for ${wait} s): see the lines above" >&2
            return 1
        fi
        echo "apt-get update failed; trying again in 5 s (another apt run may hold its lock)" >&2
        sleep 5
    done
    "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}
