# Shared by the scripts: the packages the project needs and a configured build tree.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian 12 packages: building and running the tool, and the fonts its window uses
# ("编号" needs a CJK font) and the record's database drivers. The test and CI extras cover
# namespaces, fuzzing, benchmarks, the PostgreSQL server the record's tests start and the
# Wireshark dissector (tshark, with dumpcap for the captures it reads).
RUN_PACKAGES=(build-essential cmake ninja-build qtbase5-dev qtbase5-dev-tools
    fonts-dejavu-core fonts-wqy-microhei iproute2 util-linux libqt5sql5-sqlite libqt5sql5-psql)
TEST_PACKAGES=("${RUN_PACKAGES[@]}" clang libclang-rt-14-dev libbenchmark-dev xvfb xauth
    postgresql tshark)
# The same build with Qt 6 instead of Qt 5 (scripts/test --qt6).
QT6_PACKAGES=(qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql)
# The Debian package and its checks (scripts/package): dpkg-shlibdeps, which reads the
# binaries with file; manual pages from --help; the checkers of the package, its desktop
# entry and its AppStream metadata.
PACKAGE_PACKAGES=(dpkg-dev file help2man lintian desktop-file-utils appstream)

# ensure_packages NAME...: installs what is missing when root, else prints the line to run.
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq >&2
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
    else
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

# configure_and_build DIR [CMAKE ARGS...]: configures once, then builds incrementally
# (only the targets named in BUILD_TARGETS when it is set).
configure_and_build() {
    local dir=$1
    shift
    local generator=()
    if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
        generator=(-G Ninja)
    fi
    cmake -S "$ROOT" -B "$dir" "${generator[@]}" "$@" >/dev/null
    local targets=()
    if [ -n "${BUILD_TARGETS:-}" ]; then
        read -r -a targets <<<"$BUILD_TARGETS"
        targets=(--target "${targets[@]}")
    fi
    cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
}
