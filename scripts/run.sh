#!/usr/bin/env bash
# Sets the machine up, builds the program and starts it on the user's display.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup-deps.sh
bash scripts/build.sh release
exec ./build/native/quillo "$@"
