#!/usr/bin/env bash
# Installs or removes the Tarvo daemon inside a Linux (WSL) distribution, for the user it runs as.
#   install --bin PATH   copy PATH to ~/.local/bin/tarvod and start it: as a systemd user unit
#                        where `systemctl --user` works, else in a session of its own (setsid)
#   uninstall            stop it and remove the unit and the program
# A failed step prints "install failed at: <step>" and exits non-zero.
set -uo pipefail

bin_dir="$HOME/.local/bin"
program="$bin_dir/tarvod"
state_dir="$HOME/.local/share/tarvo"
unit_dir="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user"
unit="$unit_dir/tarvod.service"
pid_file="$state_dir/tarvod.pid"
port="${TARVO_DAEMON_PORT:-9700}"

fail() {
  echo "install failed at: $1"
  exit 1
}

# One word of an ExecStart line, double-quoted so that a home with spaces is read as it is: % is
# doubled everywhere, and in the arguments $ is doubled and backslash and quote escaped. systemd
# takes no quote, backslash or line feed in the program's own path, and no line feed anywhere.
systemd_word() {
  local word=$2
  case "$word" in *$'\n'*) return 1 ;; esac
  if [ "$1" = program ]; then
    case "$word" in *\"* | *\\*) return 1 ;; esac
  else
    word=${word//\\/\\\\}
    word=${word//\"/\\\"}
    word=${word//\$/\$\$}
  fi
  printf '"%s"' "${word//%/%%}"
}

have_user_systemd() { command -v systemctl >/dev/null 2>&1 && systemctl --user show-environment >/dev/null 2>&1; }

stop_running() {
  if have_user_systemd; then
    systemctl --user disable --now tarvod.service >/dev/null 2>&1 || true
  fi
  if [ -f "$pid_file" ]; then
    pid=$(cat "$pid_file")
    case "$pid" in
      '' | *[!0-9]*) ;;
      *) if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ]; then kill "$pid" 2>/dev/null || true; fi ;;
    esac
    rm -f "$pid_file"
  fi
}

install_daemon() {
  [ "${1:-}" = "--bin" ] && [ -n "${2:-}" ] || fail "arguments"
  source_file=$2
  [ -f "$source_file" ] || fail "download"
  mkdir -p "$bin_dir" "$state_dir" || fail "folders"
  stop_running
  cp -f "$source_file" "$program.new" && chmod 0755 "$program.new" && mv -f "$program.new" "$program" || fail "copy"
  args=(-addr "127.0.0.1:$port" -state "$state_dir/state.json" -pki "$state_dir/pki")
  if have_user_systemd; then
    mkdir -p "$unit_dir" || fail "service"
    exec_line=$(systemd_word program "$program") || fail "service"
    for word in "${args[@]}"; do
      quoted=$(systemd_word argument "$word") || fail "service"
      exec_line="$exec_line $quoted"
    done
    {
      echo "[Unit]"
      echo "Description=Tarvo daemon"
      echo "[Service]"
      echo "ExecStart=$exec_line"
      echo "Restart=on-failure"
      echo "[Install]"
      echo "WantedBy=default.target"
    } >"$unit" || fail "service"
    systemctl --user daemon-reload && systemctl --user enable --now tarvod.service || fail "start"
  else
    setsid "$program" "${args[@]}" </dev/null >>"$state_dir/tarvod.log" 2>&1 &
    echo $! >"$pid_file" || fail "start"
  fi
  echo "installed $program"
}

uninstall_daemon() {
  stop_running
  if [ -f "$unit" ]; then
    rm -f "$unit" || fail "service"
    have_user_systemd && systemctl --user daemon-reload >/dev/null 2>&1
  fi
  rm -f "$program" || fail "remove"
  echo "removed $program"
}

case "${1:-}" in
  install) shift; install_daemon "$@" ;;
  uninstall) uninstall_daemon ;;
  *) fail "arguments" ;;
esac
