#!/usr/bin/env bash
# One whole check over TLS against Dovecot (pop3s on 127.0.0.1, a certificate from a test
# authority made here), yotra against curl doing the same exchange, as whole processes taking
# turns (bench_exec_time): `yotra-account --check` (greeting, USER, PASS, STAT, QUIT; the system's
# trust store and the cafile) and `curl -X STAT -I pop3s://...` (greeting, CAPA, AUTH PLAIN, STAT,
# QUIT). curl runs twice: trusting the test authority alone (--cacert CA, as a user would call
# it), and trusting the system's store and the authority, as yotra does. Not a test: the figures
# depend on the machine. The goal: yotra within 1.05 times curl.
#
#   bench/tls_check.sh [build folder] [runs]     (default build/bench, 200 runs of each)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
root=${here}
build=$(realpath -m "${1:-${root}/build/bench}")
runs=${2:-200}

if ! command -v curl >/dev/null; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends curl >/dev/null ||
    die "curl is not installed and apt-get could not install it"
fi
command -v openssl >/dev/null || die "the openssl command is not installed (Debian: openssl)"
trust=/etc/ssl/certs/ca-certificates.crt
[ -s "${trust}" ] || die "no system trust store ${trust} (Debian: ca-certificates)"

mkdir -p "${build}"
cmake -S "${root}" --preset bench -B "${build}" >"${build}.configure.log"
cmake --build "${build}" --target benches -j"${jobs}" >"${build}.build.log"
bin() { find "${build}" -name "$1" -type f -perm -u+x | head -n1; }
account_bin=$(bin yotra-account)
[ -n "${account_bin}" ] || die "no yotra-account in ${build}"

work=$(mktemp -d)
at_exit 'rm -rf "${work}"'

key=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
openssl req -x509 "${key[@]}" -days 2 -keyout "${work}/ca.key" -out "${work}/ca.pem" -subj "/CN=bench authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new "${key[@]}" -keyout "${work}/server.key" -subj "/CN=localhost" 2>/dev/null |
  openssl x509 -req -CA "${work}/ca.pem" -CAkey "${work}/ca.key" -days 2 -out "${work}/server.pem" -extfile <(
    printf '%s\n' "subjectAltName=DNS:localhost" "basicConstraints=critical,CA:FALSE" \
      "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth"
  ) 2>/dev/null
cat "${trust}" "${work}/ca.pem" >"${work}/system-and-ca.pem"
# Dovecot reads the certificate as another user when this runs as root.
chmod 755 "${work}"
chmod 644 "${work}/server.pem" "${work}/server.key"

# A password of this run alone; it goes to the programs through files and pipes, never on a
# command line, and is never printed.
BENCH_PASS=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
export BENCH_PASS

# Dovecot serves until its standard input closes: a sleeping writer keeps it open.
mkfifo "${work}/dovecot.stdin"
"$(bin bench_dovecot)" alice "${work}/server.pem" "${work}/server.key" <"${work}/dovecot.stdin" \
  >"${work}/dovecot.ports" 2>"${work}/dovecot.log" &
dovecot_pid=$!
# Stopped by closing its input (the keeper goes first), so that it takes its Dovecot down itself.
at_exit "wait ${dovecot_pid} 2>/dev/null"
sleep infinity >"${work}/dovecot.stdin" &
track_process $!
both_ports_or_ended() { [ "$(wc -l <"${work}/dovecot.ports")" -ge 2 ] || ! kill -0 "${dovecot_pid}" 2>/dev/null; }
wait_until 30 both_ports_or_ended || true
port=$(sed -n 2p "${work}/dovecot.ports")
[ -n "${port}" ] || die "Dovecot did not start: $(cat "${work}/dovecot.log")"

mkdir "${work}/account"
(cd "${work}/account" && printf '%s\n' "${BENCH_PASS}" |
  "${account_bin}" --tls --cafile "${work}/ca.pem" localhost "${port}" alice >/dev/null) ||
  die "yotra-account could not store the account"
(umask 077 && printf 'machine localhost login alice password %s\n' "${BENCH_PASS}" >"${work}/netrc")
unset BENCH_PASS

# Each must count the mailbox once before it is timed.
(cd "${work}/account" && "${account_bin}" --check) >"${work}/check.txt" 2>&1 ||
  die "yotra-account --check did not count: $(cat "${work}/check.txt")"
curl_common=(-sS --netrc-file "${work}/netrc" -X STAT -I "pop3s://localhost:${port}/")
curl "${curl_common[@]}" --cacert "${work}/ca.pem" >"${work}/curl.txt" 2>&1 ||
  die "curl did not log in: $(cat "${work}/curl.txt")"

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
  "$(uname -sr), load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u +%Y-%m-%d)"
echo "server: $("$(PATH=${PATH}:/usr/sbin command -v dovecot)" --version) (pop3s on 127.0.0.1:${port});" \
  "curl: $(curl --version | head -n 1 | cut -d' ' -f1-5)"
tls_lib=$(ldd "$(dirname "${account_bin}")/yotra-tls.so" 2>/dev/null | grep -oE 'lib(gnutls|mbed[a-z]*)\.so[.0-9]*' | head -n 1 || true)
echo "yotra's TLS module: $(dirname "${account_bin}")/yotra-tls.so (${tls_lib:-linked in whole})"
echo "one whole check over TLS, ${runs} runs of each, in turns:"
cd "${work}/account"
"$(bin bench_exec_time)" "${runs}" \
  "curl --cacert CA" -- "$(command -v curl)" "${curl_common[@]}" --cacert "${work}/ca.pem" -- \
  "yotra-account --check" -- "${account_bin}" --check -- \
  "curl --cacert system+CA" -- "$(command -v curl)" "${curl_common[@]}" --cacert "${work}/system-and-ca.pem"
