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
  tinyproxy microsocks chromium
)
# Node.js and npm drive the browser tests; a machine that has them already (from elsewhere than
# Debian) keeps its own.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
else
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
fi

# The browser tests' driver, exactly as pinned in tests/e2e/package-lock.json; it drives Debian's
# chromium, so no browser is downloaded. Installed again only when the lock file changed.
e2e="$(cd "$(dirname "$0")/../tests/e2e" && pwd)"
if ! cmp -s "$e2e/package-lock.json" "$e2e/node_modules/.installed-lock.json"; then
  (cd "$e2e" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
  cp "$e2e/package-lock.json" "$e2e/node_modules/.installed-lock.json"
  echo "setup: installed the browser test driver"
fi
