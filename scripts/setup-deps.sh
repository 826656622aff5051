#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12: safe to repeat.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libarchive-dev libssl-dev
  nlohmann-json3-dev libbrotli-dev libfmt-dev libgtest-dev libgmock-dev libcpp-httplib-dev
  libbenchmark-dev libglib2.0-dev libsecret-1-dev
  nodejs npm
  xvfb xauth dbus-x11 xdg-utils fonts-noto-cjk fonts-noto-color-emoji
  zip unzip curl
  libarchive-tools
  clang-19 libclang-rt-19-dev llvm-19
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from elsewhere than Debian (a newer build already on PATH): keep it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs/}"); missing=("${missing[@]/npm/}")
fi
read -r -a missing <<<"${missing[*]:-}"

if ((${#missing[@]})); then
  echo "==> installing Debian packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  if ! $SUDO apt-get update -q >/dev/null; then
    echo "setup failed: apt-get update did not succeed (network or sources?)" >&2; exit 1
  fi
  if ! DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    echo "setup failed: could not install: ${missing[*]}" >&2; exit 1
  fi
fi

# The front end's build tools (Vite 7) need Node.js 20.19 or newer.
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)' 2>/dev/null; then
  echo "setup failed: Node.js 20.19 or newer is needed to build the front end (found: $(node -v 2>/dev/null || echo none))" >&2
  exit 1
fi

# Front-end packages: only when the lock file changed since the last install.
if [ -f frontend/package-lock.json ]; then
  stamp=frontend/node_modules/.installed-lock
  if [ ! -f "$stamp" ] || ! cmp -s frontend/package-lock.json "$stamp"; then
    echo "==> npm ci (frontend)"
    if ! (cd frontend && npm ci --no-audit --no-fund); then
      echo "setup failed: npm ci in frontend/ did not succeed" >&2; exit 1
    fi
    cp frontend/package-lock.json "$stamp"
  fi
fi
