#!/usr/bin/env bash
# Installs a build into a temporary prefix, as a package would, and checks what lands there: the
# two programs start from the prefix, yotra-account writes an owner-only settings file without
# showing the password, the manual pages render without a warning, and the desktop entry is
# valid with its program and icon installed.
#
#   scripts/package-check.sh [BUILD_DIR]     (default: build/default, configured already)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:-${here}/build/default}
[ -f "${build}/CMakeCache.txt" ] || die "${build} is not a configured build folder"

cmake --build "${build}" -j"${jobs}" --target yotra yotra-account >/dev/null
work=$(mktemp -d)
at_exit 'rm -rf "${work}"'
prefix=${work}/prefix
cmake --install "${build}" --prefix "${prefix}" >/dev/null

echo "package check of ${build}, installed into a temporary prefix:"

for f in bin/yotra bin/yotra-account; do
  check "${f} is installed and executable" test -x "${prefix}/${f}"
done
for f in share/man/man1/yotra.1 share/man/man1/yotra-account.1 share/applications/yotra.desktop \
  share/icons/hicolor/48x48/apps/yotra.png; do
  check "${f} is installed" test -s "${prefix}/${f}"
done
# The TLS module, which the programs load at the first check over TLS.
tls_module=$(find "${prefix}" -path '*/yotra/yotra-tls.so' -print -quit)
check "the TLS module yotra-tls.so is installed" test -n "${tls_module}"
check "the TLS module finds all its libraries" bash -c "! ldd '${tls_module}' | grep -q 'not found'"
check "the TLS module exports only its entry point" test "$(nm -D --defined-only "${tls_module}" | awk '{ print $3 }')" = yotra_tls_api
check "the icon is 48x48" test "$(identify -format '%wx%h' "${prefix}/share/icons/hicolor/48x48/apps/yotra.png")" = 48x48

# The programs start from the prefix: every library they need is found.
for f in bin/yotra bin/yotra-account; do
  check "${f} finds all its libraries" bash -c "! ldd '${prefix}/${f}' | grep -q 'not found'"
done
status=0
message=$(env -u DISPLAY "${prefix}/bin/yotra" 2>&1 >/dev/null) || status=$?
check "yotra without a display ends with 255 and says why" \
  test "${status}" = 255 -a -n "$(grep -F 'no X display' <<<"${message}")"

# yotra-account: the file it writes is owner-only whatever the umask, and the password shows nowhere.
mkdir "${work}/account"
status=0
output=$(cd "${work}/account" && umask 000 && printf 'pkg-check-secret\n' | "${prefix}/bin/yotra-account" 127.0.0.1 110 alice 2>&1) || status=$?
check "yotra-account writes yotra33.ini" test "${status}" = 0 -a -f "${work}/account/yotra33.ini"
check "the settings file has mode 0600" test "$(stat -c %a "${work}/account/yotra33.ini" 2>/dev/null)" = 600
# 16 address bytes, a pair per character of the longer text (the password, 16), the closing pair.
check "the settings file has the layout's length" test "$(stat -c %s "${work}/account/yotra33.ini" 2>/dev/null)" = 50
password_hidden() { ! grep -qF pkg-check-secret <<<"${output}"; }
check "yotra-account does not show the password" password_hidden

# The programs find the TLS module of this prefix, wherever it lies: an account over TLS against
# the demo peer, which speaks plain POP3, gets as far as the module's own verdict on it.
cmake --build "${build}" -j"${jobs}" --target yotra-demo-peer >/dev/null
demo_peer=$(find "${build}" -name yotra-demo-peer -type f -perm -u+x -print -quit)
start_demo_peer "${demo_peer}" "${work}/peer.log"
mkdir "${work}/tls"
(cd "${work}/tls" && printf 'pkg-check-secret\n' | "${prefix}/bin/yotra-account" --tls 127.0.0.1 "${peer_port}" alice) >/dev/null 2>&1
output=$(cd "${work}/tls" && "${prefix}/bin/yotra-account" --check 2>&1) || true
check "the installed yotra-account loads the installed TLS module" grep -qF 'this port speaks plain POP3' <<<"${output}"
check "yotra-account --check does not show the password" password_hidden

# The manual pages: no warning from groff, and man renders them.
for page in yotra yotra-account; do
  file=${prefix}/share/man/man1/${page}.1
  warnings=$(groff -man -Tutf8 -ww -z "${file}" 2>&1)
  check "${page}(1) renders without a warning" test -z "${warnings}"
  check "man -l shows ${page}(1)" bash -c "LC_ALL=C.UTF-8 MANWIDTH=80 man -l '${file}' 2>/dev/null | grep -q '^NAME'"
done

# The desktop entry: valid, and what it names is installed.
desktop=${prefix}/share/applications/yotra.desktop
problems=$(desktop-file-validate "${desktop}" 2>&1) || true
check "desktop-file-validate finds nothing in yotra.desktop" test -z "${problems}"
[ -z "${problems}" ] || printf '        %s\n' "${problems}"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "${desktop}")
icon_name=$(sed -n 's/^Icon=//p' "${desktop}")
check "the entry's program (${exec_name}) is installed" test -x "${prefix}/bin/${exec_name}"
check "the entry's icon (${icon_name}) is installed" test -f "${prefix}/share/icons/hicolor/48x48/apps/${icon_name}.png"

checks_verdict "package check"
