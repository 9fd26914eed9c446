#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, and nothing that is
# already there. Quick when everything is present: it only compares package lists and lock files.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git curl
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libboost1.81-dev libboost-url1.81-dev
  libssl-dev openssl libcurl4-openssl-dev nlohmann-json3-dev minisign liburing-dev
  libbrotli-dev brotli libnotify-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth dbus-x11 imagemagick chromium
  nodejs npm
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# node and npm may come from elsewhere than Debian (a newer Node is fine).
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# npm folders: install when node_modules is older than the lock file.
for dir in web tools/devdaemon e2e; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.bootstrap-stamp"
  if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
    echo "bootstrap: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
done
