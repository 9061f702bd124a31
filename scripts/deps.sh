# Sourced by the scripts: installs the Debian packages the project needs, if any is missing.
# Works as root, or as a user through sudo.

TARNOVIT_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev
    qt6-base-dev qt6-base-dev-tools xvfb xauth fonts-dejavu-core clang libclang-rt-14-dev
    qt6-charts-dev libftdi1-dev libhidapi-dev libgpiod-dev libmosquitto-dev mosquitto
    mosquitto-clients openssl chromium
    dpkg-dev lintian desktop-file-utils man-db file help2man fakeroot qt6-svg-dev libqt6opengl6-dev
    curl python3 iproute2
    xdotool openbox imagemagick x11-utils)

tarnovit_install_deps() {
    local missing=() p extra=("$@")
    for p in "${TARNOVIT_PACKAGES[@]}" "${extra[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null; then sudo=(sudo); else
            echo "Missing packages (${missing[*]}) and no sudo: install them as root." >&2; return 1
        fi
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
