#!/usr/bin/env bash
# The layers of src/ depend one way: the program's top over the subsystems, the subsystems over
# the shared state, the shared state over the leaf helpers. The top, the shared state and the
# helpers share src/core, so a file's layer comes from its name there and from its folder
# elsewhere. A file includes only files of a lower layer (or of its own folder and layer); two
# subsystems of one layer never include each other.
#
#   scripts/include-check.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "${here}/src"

declare -A rank=([helpers]=0 [state]=1 [account]=2 [probe]=2 [notifier]=3 [top]=4)

# The layer of a path under src/ ("core/globals.h"), or nothing for platform, resources and
# the system.
layer() {
  local folder=${1%%/*} name=${1##*/}
  name=${name%.*}
  case "${folder}" in
    core)
      case "${name}" in
        main | window_proc | command_line) echo top ;;
        account_record | globals | messages | status | status_words) echo state ;;
        *) echo helpers ;;
      esac
      ;;
    account | probe | notifier) echo "${folder}" ;;
    *) if [ -d "${folder}" ]; then echo unranked; fi ;;
  esac
}

problems=0
while IFS=: read -r file included; do
  from=$(layer "${file}")
  to=$(layer "${included}")
  if [ "${from}" = unranked ]; then
    echo "  src/${file%%/*} has no layer in scripts/include-check.sh"
    problems=$((problems + 1))
    continue
  fi
  [ -n "${to}" ] || continue
  [ "${from}" = "${to}" ] && continue
  if [ "${to}" = unranked ] || ((rank[${to}] >= rank[${from}])); then
    echo "  ${file} (${from}) includes ${included} (${to})"
    problems=$((problems + 1))
  fi
done < <(grep -Ho '^#include "[^"]*"' */*.h */*.cpp | sed 's/#include "\(.*\)"/\1/')
((problems == 0)) || die "${problems} include(s) against the direction of the layers"
echo "the layers of src/ include one way: top > notifier > account, probe > state > helpers"
