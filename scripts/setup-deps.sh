#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Safe to run again: it only calls apt-get when a package is missing, and npm ci
# only when the lock file changed since the last install.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libsqlite3-dev sqlite3 libicu-dev nlohmann-json3-dev libcurl4-openssl-dev
  libsodium-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libkeybinder-3.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libtsan2 clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14
  nodejs npm
  xvfb xauth xdotool x11-utils imagemagick dbus dbus-x11 python3 python3-dbus python3-gi
  chromium
  b3sum jdupes rdfind fdupes plocate
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The machine may bring its own Node.js outside apt; keep it rather than pulling Debian's.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front end, and the assistant protocol client that tests `quillo --mcp`.
for project in "$here/web" "$here/native/tests/mcp_e2e"; do
  if [ -f "$project/package-lock.json" ]; then
    stamp="$project/node_modules/.quillo-lock-stamp"
    if [ ! -f "$stamp" ] || ! cmp -s "$project/package-lock.json" "$stamp"; then
      (cd "$project" && npm ci --no-audit --no-fund --loglevel=error)
      cp "$project/package-lock.json" "$stamp"
    fi
  fi
done
