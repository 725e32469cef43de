#!/usr/bin/env bash
# The modules of src/ depend one way: the program's top over the subsystems, the subsystems
# over the shared state, the shared state over the leaf helpers. A module includes only modules
# of a lower rank (and itself); two modules of one rank never include each other.
#
#   scripts/include-check.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "${here}/src"

declare -A rank=([common]=0 [state]=1 [account]=2 [probe]=2 [notifier]=3 [program]=4)

problems=0
for folder in */; do
  module=${folder%/}
  [ -n "${rank[${module}]+set}" ] || {
    echo "  src/${module} has no rank in scripts/include-check.sh"
    problems=$((problems + 1))
    continue
  }
  while IFS=: read -r file included; do
    target=${included%%/*}
    [ "${target}" = "${module}" ] && continue
    [ -n "${rank[${target}]+set}" ] || continue # platform, resources, the system
    if ((rank[${target}] >= rank[${module}])); then
      echo "  ${file} (${module}) includes ${included} (${target})"
      problems=$((problems + 1))
    fi
  done < <(grep -Ho '^#include "[^"]*"' "${module}"/*.h "${module}"/*.cpp | sed 's/#include "\(.*\)"/\1/')
done
((problems == 0)) || die "${problems} include(s) against the direction of the modules"
echo "the modules of src/ include one way: program > notifier > account, probe > state > common"
