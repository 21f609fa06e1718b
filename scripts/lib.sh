# Shared by the scripts: the packages the project needs and a configured build tree.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian 12 packages: building (with a compiler cache) and running the tool, and the fonts its window uses
# ("编号" needs a CJK font) and the record's database drivers. The test and CI extras cover
# namespaces, fuzzing, benchmarks, the PostgreSQL server the record's tests start and the
# Wireshark dissector (tshark, with dumpcap for the captures it reads).
RUN_PACKAGES=(build-essential cmake ninja-build ccache qtbase5-dev qtbase5-dev-tools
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

# The compiler cache lives outside the clone, so a fresh clone, every build tree of it and
# every later run share it. Paths under the clone are hashed relative to it and the build
# tree's own folder is left out of the hash. A file compiled with a precompiled header is
# cached with that header's contents, which name the tree's path: its objects are shared
# by later builds of the same tree (and of a clone at the same place).
use_compiler_cache() {
    command -v ccache >/dev/null || return 1
    export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/brelvix-ipconfig/ccache}
    export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-4G}
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
    export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    # Without these ccache compiles every user of a precompiled header again.
    export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
}

# configure_tree DIR [CMAKE ARGS...]: configures DIR from this clone (Ninja when there; the
# compiler cache when there). Every script configures its build tree through this.
configure_tree() {
    local dir=$1
    shift
    local args=()
    if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
        args+=(-G Ninja)
    fi
    if use_compiler_cache; then
        args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$ROOT" -B "$dir" "${args[@]}" "$@" >/dev/null
}

# The flags of the working trees (build/ for scripts/run and scripts/test, build-qt6/), whose
# programs are tested and run, never shipped: optimised, so that what
# only optimised code shows still shows, but cheaper than the package's -O2 -g; no debug
# information, which would be most of the compile and link time. The sanitizer builds keep
# line tables (-g1) for their reports.
DEV_BUILD_FLAGS=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG")
SANITIZER_BUILD_FLAGS=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1")

# build_tree DIR [TARGET...]: builds DIR incrementally, every target or the ones named.
build_tree() {
    local dir=$1
    shift
    local targets=()
    if [ $# -gt 0 ]; then
        targets=(--target "$@")
    fi
    cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
}

# configure_and_build DIR [CMAKE ARGS...]: both of the above (only the targets named in
# BUILD_TARGETS when it is set).
configure_and_build() {
    local dir=$1
    configure_tree "$@"
    local targets=()
    if [ -n "${BUILD_TARGETS:-}" ]; then
        read -r -a targets <<<"$BUILD_TARGETS"
    fi
    build_tree "$dir" "${targets[@]}"
}
