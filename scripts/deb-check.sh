#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it as CI does: lintian finds no
# error; apt can resolve its dependencies on this machine; installed with dpkg into a scratch
# root it holds stripped programs that find their libraries, and those programs work (the
# headless demo, yotra-account writing an account, --check against the demo peer, --autostart);
# removed again, it leaves nothing behind. The machine's own package database is not touched.
#
#   scripts/deb-check.sh [BUILD_DIR]     (the build of the demo peer; default build/default)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${here}/build/default}

deb=$("${here}/scripts/package.sh" | tail -n 1)
work=$(mktemp -d)
peer_pid=
cleanup() {
  if [ -n "${peer_pid}" ]; then
    kill "${peer_pid}" 2>/dev/null || true
    wait "${peer_pid}" 2>/dev/null || true
  fi
  rm -rf "${work}"
}
trap cleanup EXIT

failures=0
pass() { printf '  ok    %s\n' "$*"; }
fail() {
  printf '  FAIL  %s\n' "$*"
  failures=$((failures + 1))
}
check() {
  local what=$1
  shift
  if "$@"; then pass "${what}"; else fail "${what}"; fi
}

echo "Debian package check of ${deb}:"

# --- the package file ------------------------------------------------------------------------
lintian_out=${work}/lintian.txt
lintian --fail-on error "${deb}" >"${lintian_out}" 2>&1 || true
check "lintian reports no error" bash -c "! grep -q '^E: ' '${lintian_out}'"
grep '^[EW]: ' "${lintian_out}" | sed 's/^/        /' || true
depends=$(dpkg-deb -f "${deb}" Depends)
check "its dependencies come from the programs (${depends})" bash -c "grep -q 'libfltk1.3' <<<'${depends}' && grep -q 'libx11-6' <<<'${depends}'"
check "apt can install it here (dependencies resolvable)" bash -c "apt-get install -s -qq '${deb}' >/dev/null 2>&1"
for field in Section:mail Priority:optional; do
  check "${field%%:*} is ${field#*:}" test "$(dpkg-deb -f "${deb}" "${field%%:*}")" = "${field#*:}"
done

# --- installed into a scratch root -----------------------------------------------------------
root=${work}/root
mkdir -p "${root}/var/lib/dpkg/info" "${root}/var/lib/dpkg/updates"
: >"${root}/var/lib/dpkg/status"
find "${root}" | sort >"${work}/before.txt"
# The scratch database knows no other package: the dependencies were checked against the
# machine above.
dpkg_root=(dpkg --root="${root}" --log=/dev/null --force-depends --force-script-chrootless)
if [ "$(id -u)" -ne 0 ]; then
  dpkg_root+=(--force-not-root)
fi
check "dpkg installs it" bash -c "$(printf '%q ' "${dpkg_root[@]}") -i '${deb}' >/dev/null"
bin=${root}/usr/bin
for f in yotra yotra-account; do
  check "${f} is stripped" bash -c "file -b '${bin}/${f}' | grep -q ', stripped'"
  check "${f} finds all its libraries" bash -c "ldd '${bin}/${f}' | grep -q . && ! ldd '${bin}/${f}' | grep -q 'not found'"
done
check "yotra uses the system's shared FLTK" bash -c "ldd '${bin}/yotra' | grep -q 'libfltk\.so'"
tls_module=$(find "${root}/usr/lib" -path '*/yotra/yotra-tls.so' -print -quit)
check "the TLS module is in /usr/lib" test -n "${tls_module}"
check "the TLS module uses the system's shared mbedTLS" bash -c "ldd '${tls_module}' | grep -q 'libmbedtls\.so' && ! ldd '${tls_module}' | grep -q 'not found'"
check "yotra does not map mbedTLS until an account asks for TLS" bash -c "! ldd '${bin}/yotra' | grep -q mbed"
for page in yotra yotra-account; do
  file=${root}/usr/share/man/man1/${page}.1.gz
  check "${page}(1) is compressed and renders without a warning" \
    bash -c "gzip -t '${file}' && test -z \"\$(zcat '${file}' | groff -man -Tutf8 -ww -z 2>&1)\""
done
check "copyright and changelog.Debian.gz are in /usr/share/doc/yotra" \
  test -s "${root}/usr/share/doc/yotra/copyright" -a -s "${root}/usr/share/doc/yotra/changelog.Debian.gz"
check "the desktop entry is valid" desktop-file-validate "${root}/usr/share/applications/yotra.desktop"

# The installed yotra without a display: the usage text for --help, beside the reason.
status=0
message=$(env -u DISPLAY "${bin}/yotra" --help 2>&1 >/dev/null) || status=$?
usage_shown() { test "${status}" = 255 && grep -qF 'no X display' <<<"${message}" && grep -qF 'Syntax: yotra' <<<"${message}"; }
check "yotra --help without a display ends with 255, says why and shows the usage" usage_shown

# yotra-account against the demo peer on 127.0.0.1.
peer=${build}/tools/demo-peer/yotra-demo-peer
cmake --build "${build}" -j"${YOTRA_JOBS:-$(nproc)}" --target yotra-demo-peer >/dev/null
account=${work}/account
mkdir "${account}"
"${peer}" --quit-after 60 --schedule "mail=3" 0 >"${work}/peer.log" 2>&1 &
peer_pid=$!
for _ in $(seq 50); do
  grep -q "listening on 127.0.0.1:" "${work}/peer.log" && break
  sleep 0.1
done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "${work}/peer.log" | head -n 1)
check "the demo peer listens on 127.0.0.1 (port ${port:-none})" test -n "${port}"
check "the installed yotra-account writes the account" \
  bash -c "cd '${account}' && printf 'deb-check-secret\n' | '${bin}/yotra-account' 127.0.0.1 '${port}' alice >/dev/null && test -f yotra33.ini"
# The check against the peer's mailbox: must succeed; without the option it fails here.
check_out=${work}/check.txt
status=0
(cd "${account}" && "${bin}/yotra-account" --check >"${check_out}" 2>&1) || status=$?
check "the installed yotra-account --check reaches the demo peer (status ${status})" test "${status}" = 0
[ "${status}" = 0 ] || sed 's/^/        /' "${check_out}"
check "yotra-account --check does not show the password" bash -c "! grep -qF deb-check-secret '${check_out}'"
kill "${peer_pid}" 2>/dev/null || true
wait "${peer_pid}" 2>/dev/null || true
peer_pid=

# The login entry from the installed yotra-account starts the installed yotra.
check "yotra-account --autostart names the installed yotra" \
  bash -c "cd '${account}' && XDG_CONFIG_HOME='${work}/config' '${bin}/yotra-account' --autostart -x=0 >/dev/null &&
           grep -qxF 'Exec=${bin}/yotra -x=0' '${work}/config/autostart/'yotra-*.desktop &&
           desktop-file-validate '${work}/config/autostart/'yotra-*.desktop"

# The headless demo with the installed programs.
status=0
YOTRA_BIN_DIR=${bin} YOTRA_BUILD_DIR=${build} YOTRA_DEMO_DIR=${work}/demo \
  "${here}/scripts/run.sh" --headless >"${work}/demo.log" 2>&1 || status=$?
check "the headless demo runs with the installed programs" test "${status}" = 0
grep -F 'running the programs in' "${work}/demo.log" | sed 's/^/        /'
grep -A6 -F 'screenshots of the window' "${work}/demo.log" | sed 's/^/        /'
[ "${status}" = 0 ] || sed 's/^/        /' "${work}/demo.log"

# --- removed again -----------------------------------------------------------------------------
check "dpkg purges it" bash -c "$(printf '%q ' "${dpkg_root[@]}") --purge yotra >/dev/null"
# What the scratch root holds now, beside dpkg's own bookkeeping files.
find "${root}" | sort | grep -v "^${root}/var/lib/dpkg/" >"${work}/after.txt" || true
grep -v "^${root}/var/lib/dpkg/" "${work}/before.txt" >"${work}/before-files.txt" || true
check "nothing of it is left in the scratch root" cmp -s "${work}/before-files.txt" "${work}/after.txt"
cmp -s "${work}/before-files.txt" "${work}/after.txt" || diff "${work}/before-files.txt" "${work}/after.txt" | sed 's/^/        /'
check "dpkg knows no yotra files any more" bash -c "! ls '${root}/var/lib/dpkg/info/' | grep -q '^yotra\.'"

if ((failures)); then
  echo "Debian package check: ${failures} check(s) failed"
  exit 1
fi
echo "Debian package check passed"
