#!/usr/bin/env bash
# Builds Yotra and starts it on this display, in the current folder (where it keeps
# "yotra33.ini"). Installs what it needs first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

"${here}/scripts/setup.sh"
cmake --preset default -S "${here}" >/dev/null
cmake --build --preset default -j"$(nproc)" --target yotra
exec "${here}/build/default/entry/yotra" "$@"
