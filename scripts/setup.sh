#!/usr/bin/env bash
# Installs every build, test and benchmark dependency from Debian's packages.
# Idempotent; needs root (CI runs as root). Nothing is downloaded from elsewhere.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build git
  libboost-all-dev libcrypto++-dev libjsoncpp-dev libwebsocketpp-dev
  libsqlite3-dev libsqlitecpp-dev libcurl4-openssl-dev libssl-dev
  qt6-base-dev libxkbcommon-dev libgl-dev
  libgtest-dev libgmock-dev
  nginx xvfb xauth aria2 curl bc python3
  tinyproxy microsocks
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
# The distribution's nginx and tinyproxy services are never used; tests start their own instances.
if command -v systemctl >/dev/null 2>&1; then
  for service in nginx tinyproxy; do $SUDO systemctl disable --now "$service" >/dev/null 2>&1 || true; done
fi
echo "setup: installed ${missing[*]}"
