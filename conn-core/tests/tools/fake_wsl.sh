#!/usr/bin/env bash
# A stand-in for wsl.exe, put first on PATH as "wsl.exe" by the tests.
#   -l -q                    the names of $FAKE_WSL_DISTROS (default "Ubuntu"), UTF-16LE, CR LF
#   -d NAME --exec CMD ...   CMD run as in the distribution: HOME is the distribution's home
#                            ($FAKE_WSL_INSIDE_HOME, default /root) under $TARVO_WSL_VIEW_ROOT/NAME,
#                            and arguments under that home are translated the same way.
#                            `sh -c 'printf %s "$HOME"'` prints $FAKE_WSL_HOME (printf format,
#                            default "/root\n"); `wslpath -a P` prints P.
#   -d NAME -u root -e mount ...   a drive mount: exits $FAKE_WSL_MOUNT_EXIT (default 0) after
#                            writing $FAKE_WSL_MOUNT_STDERR to standard error.
# Every call's arguments are appended to $FAKE_WSL_LOG, one per line, then a line "--".
# A name in $FAKE_WSL_DEAD cannot start: $FAKE_WSL_STDERR on standard error, exit 1. A name in
# $FAKE_WSL_HANG never ends; the hung process's id goes to $FAKE_WSL_HANG_PID.
set -u
if [ -n "${FAKE_WSL_LOG:-}" ]; then
  { printf '%s\n' "$@"; echo "--"; } >>"$FAKE_WSL_LOG"
fi
if [ "$#" -eq 2 ] && [ "$1" = "-l" ] && [ "$2" = "-q" ]; then
  for name in ${FAKE_WSL_DISTROS-Ubuntu}; do printf '%s\r\n' "$name"; done | iconv -f UTF-8 -t UTF-16LE
  exit 0
fi
[ "${1:-}" = "-d" ] || exit 2
name=$2
shift 2
case " ${FAKE_WSL_DEAD:-} " in *" $name "*)
  printf '%b' "${FAKE_WSL_STDERR:-}" >&2
  exit 1 ;;
esac
case " ${FAKE_WSL_HANG:-} " in *" $name "*)
  sleep 1000 &
  [ -n "${FAKE_WSL_HANG_PID:-}" ] && echo $! >"$FAKE_WSL_HANG_PID"
  wait
  exit 1 ;;
esac
if [ "${1:-}" = "-u" ]; then
  printf '%b' "${FAKE_WSL_MOUNT_STDERR:-}" >&2
  exit "${FAKE_WSL_MOUNT_EXIT:-0}"
fi
[ "${1:-}" = "--exec" ] || exit 2
shift
if [ "${1:-}" = "sh" ] && [ "${3:-}" = 'printf %s "$HOME"' ]; then
  printf "${FAKE_WSL_HOME-/root\\n}"
  exit 0
fi
if [ "${1:-}" = "wslpath" ]; then
  printf '%s\n' "$3"
  exit 0
fi
view=${TARVO_WSL_VIEW_ROOT:?}/$name
inside=${FAKE_WSL_INSIDE_HOME:-/root}
args=()
for arg in "$@"; do
  case "$arg" in "$inside"/*) arg="$view$arg" ;; esac
  args+=("$arg")
done
mkdir -p "$view$inside"
HOME="$view$inside" exec "${args[@]}"
