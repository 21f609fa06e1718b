# Shared by tests/wine/run-wine and scripts/windows: a Wine prefix of its own with its
# server, started inside the caller's private network namespace, and Windows programs run
# there with the QT_* variables set on the Windows side (Wine hands none of this
# environment's to the program).
# Set by CMake (cmake/windows.cmake) or the caller:
#   WINE_TEMPLATE           the template prefix (made on first use; a fresh one takes seconds)
#   IPCONFIG_WINE_DLL_DIRS  the folders of the Qt and MinGW DLLs, separated by ":"
#   IPCONFIG_FONTDIR        the fonts the offscreen platform draws with
# shellcheck shell=bash

WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
export WINEDEBUG=${WINEDEBUG:--all}
# No desktop integration, no Mono or Gecko prompts in a prefix that only runs our programs.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"

# windows_path PATH: the same file through Wine's Z: drive (the Unix root).
windows_path() {
    local p
    p=$(realpath -m "$1")
    echo "Z:${p//\//\\}"
}

# wine_start: a copy of the template prefix (made first when missing) and its server, ended
# with the caller's exit (wineserver -k). Copies never share a server (it is one per prefix),
# so runs side by side stay apart.
wine_start() {
    : "${WINE_TEMPLATE:?WINE_TEMPLATE names the template Wine prefix}"
    mkdir -p "$(dirname "$WINE_TEMPLATE")"
    (
        flock 9
        if [ ! -f "$WINE_TEMPLATE/.complete" ]; then
            rm -rf "$WINE_TEMPLATE"
            WINEPREFIX=$WINE_TEMPLATE "$WINE" wineboot --init >/dev/null 2>&1
            WINEPREFIX=$WINE_TEMPLATE "$WINESERVER" -w
            touch "$WINE_TEMPLATE/.complete"
        fi
    ) 9>"$WINE_TEMPLATE.lock"
    WINE_WORK=$(mktemp -d "$(dirname "$WINE_TEMPLATE")/run.XXXXXX")
    export WINEPREFIX="$WINE_WORK/prefix"
    # Hard links: a prefix is hundreds of MB of DLLs that nothing writes to; the registry
    # files, which Wine rewrites, are real copies.
    cp -al "$WINE_TEMPLATE" "$WINEPREFIX"
    local f
    for f in "$WINEPREFIX"/*.reg "$WINEPREFIX/.update-timestamp"; do
        rm -f "$f"
        cp -p "$WINE_TEMPLATE/${f##*/}" "$f"
    done
    trap wine_stop EXIT
    trap 'exit 143' TERM INT
    local dll_path="" dir dll_dirs
    IFS=: read -r -a dll_dirs <<<"${IPCONFIG_WINE_DLL_DIRS:-}"
    for dir in "${dll_dirs[@]}"; do
        dll_path+="${dll_path:+;}$(windows_path "$dir")"
    done
    export WINEPATH=$dll_path
    # Not persistent: "wineserver -w" then waits for the programs, not forever.
    "$WINESERVER"
}

wine_stop() {
    "$WINESERVER" -k 2>/dev/null || true
    rm -rf "$WINE_WORK"
}

# wine_run PROGRAM [ARGS...]: PROGRAM (a Unix path, or a Windows path such as C:\...) with
# this environment's QT_* variables, QT_QPA_FONTDIR, and QT_FORCE_STDERR_LOGGING (QtTest
# writes to a console-less standard error only then). Its exit code is returned.
wine_run() {
    local program=$1 name value
    shift
    case "$program" in /*) program=$(windows_path "$program") ;; esac
    # One word per argument: Wine quotes those with spaces as cmd expects. "&&" sticks to
    # the value, which would otherwise end in a space.
    local line=(set "QT_FORCE_STDERR_LOGGING=1&&")
    [ -n "${IPCONFIG_FONTDIR:-}" ] && line+=(set "QT_QPA_FONTDIR=$(windows_path "$IPCONFIG_FONTDIR")&&")
    while IFS='=' read -r name value; do
        case "$name" in QT_FORCE_STDERR_LOGGING | QT_QPA_FONTDIR) continue ;; esac
        line+=(set "$name=$value&&")
    done < <(env | grep '^QT_[A-Za-z0-9_]*=' || true)
    # cmd's own complaint is kept aside (as well as shown) to tell its 9009, "could not
    # start it", from the program's exit code: the exit code alone arrives as 9009 mod 256.
    # The file lives in the run's folder, which wine_stop removes on every path.
    local err rc=0
    err=$(mktemp -p "$WINE_WORK")
    "$WINE" cmd /c "${line[@]}" "$program" "$@" 2> >(tee "$err" >&2) || rc=$?
    wait $! 2>/dev/null || true
    # Seen once on a CI machine, never here: cmd found the program but Wine could not start
    # it. The program never ran, so running it again changes nothing it did; Wine's error
    # messages are on for that second try, so that a second failure says why.
    if [ "$rc" = $((9009 % 256)) ] && grep -q "^Can't recognize '" "$err"; then
        echo "wine_run: Wine could not start $program; once more, with Wine's error messages" >&2
        rc=0
        WINEDEBUG=err+all "$WINE" cmd /c "${line[@]}" "$program" "$@" || rc=$?
    fi
    rm -f "$err"
    return "$rc"
}
