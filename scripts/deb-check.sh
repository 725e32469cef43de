#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it as CI does: lintian finds no
# error; its dependencies come from the programs and the TLS module (GnuTLS, no mbedTLS) and
# apt can resolve them on this machine; installed with dpkg into a scratch root it holds stripped
# programs that find their libraries, and those programs work (the headless demo, yotra-account
# writing an account, --check against the demo peer, a Maildir account written and counted, a
# check over TLS against Dovecot with a test authority through the installed module,
# --autostart); removed again, it leaves nothing behind.
# The machine's own package database is not touched.
#
#   scripts/deb-check.sh [BUILD_DIR]     (the build of the demo peer; default build/default)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:-${here}/build/default}

deb=$("${here}/scripts/package.sh" | tail -n 1)
work=$(mktemp -d)
at_exit 'rm -rf "${work}"'

echo "Debian package check of ${deb}:"

# --- the package file ------------------------------------------------------------------------
lintian_out=${work}/lintian.txt
lintian --fail-on error "${deb}" >"${lintian_out}" 2>&1 || true
check "lintian reports no error" bash -c "! grep -q '^E: ' '${lintian_out}'"
grep '^[EW]: ' "${lintian_out}" | sed 's/^/        /' || true
depends=$(dpkg-deb -f "${deb}" Depends)
check "its dependencies come from the programs (${depends})" bash -c "grep -q 'libfltk1.3' <<<'${depends}' && grep -q 'libx11-6' <<<'${depends}'"
check "it depends on GnuTLS (libgnutls30)" bash -c "grep -qE '(^|, )libgnutls30( |,|\$)' <<<'${depends}'"
check "it depends on no mbedTLS" bash -c "! grep -qi 'mbed' <<<'${depends}'"
recommends=$(dpkg-deb -f "${deb}" Recommends)
check "it recommends ca-certificates (Recommends: ${recommends:-none})" \
  bash -c "grep -qE '(^|, )ca-certificates( |,|\$)' <<<'${recommends}'"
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
check "the TLS module uses the system's shared GnuTLS and no mbedTLS" \
  bash -c "ldd '${tls_module}' | grep -q 'libgnutls\.so\.30 => /' && ! ldd '${tls_module}' | grep -qE 'mbed|not found'"
for f in yotra yotra-account; do
  check "${f} does not map GnuTLS until an account asks for TLS" bash -c "! ldd '${bin}/${f}' | grep -q gnutls"
done
# No program links GnuTLS, so only the module can have brought libgnutls30 into Depends: the
# module is among the files dpkg-shlibdeps read. Every package it needs alone must be there, and
# GnuTLS with the very version the module asks for.
module_depends=$(cd "${work}" && mkdir -p shlibdeps/debian && : >shlibdeps/debian/control &&
  cd shlibdeps && dpkg-shlibdeps -O "${tls_module}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
module_in_depends() {
  local dep
  grep -q 'libgnutls30' <<<"${module_depends}" || return 1
  while IFS= read -r dep; do
    case "${dep}" in
      libgnutls30*) grep -qF -- "${dep}" <<<"${depends}" || return 1 ;;
      *) grep -qE -- "(^|, )${dep%% *}( |,|\$)" <<<"${depends}" || return 1 ;;
    esac
  done < <(tr ',' '\n' <<<"${module_depends}" | sed 's/^ *//')
}
check "Depends holds what dpkg-shlibdeps computes for the TLS module alone (${module_depends:-nothing})" module_in_depends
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
cmake --build "${build}" -j"${jobs}" --target yotra-demo-peer >/dev/null
account=${work}/account
mkdir "${account}"
start_demo_peer "${peer}" "${work}/peer.log" --quit-after 60 --schedule "mail=3"
port=${peer_port}
check "the installed yotra-account writes the account" \
  bash -c "cd '${account}' && printf 'deb-check-secret\n' | '${bin}/yotra-account' 127.0.0.1 '${port}' alice >/dev/null && test -f yotra33.ini"
# The check against the peer's mailbox: must succeed; without the option it fails here.
check_out=${work}/check.txt
status=0
(cd "${account}" && "${bin}/yotra-account" --check >"${check_out}" 2>&1) || status=$?
check "the installed yotra-account --check reaches the demo peer (status ${status})" test "${status}" = 0
[ "${status}" = 0 ] || sed 's/^/        /' "${check_out}"
check "yotra-account --check does not show the password" bash -c "! grep -qF deb-check-secret '${check_out}'"

# A local mailbox with the installed programs, no server and no display: yotra-account --maildir
# writes the account for a Maildir of this run holding one new message (delivered as an agent
# does: tmp/, then new/), and --check counts it.
local_check() {
  local d=${work}/local out=${work}/local-check.txt status=0 counted=0
  local maildir=${d}/Maildir
  mkdir -m 700 "${d}" "${maildir}" "${maildir}/new" "${maildir}/cur" "${maildir}/tmp" "${d}/account"
  printf 'From: sender@example.org\nSubject: deb-check\n\nHello.\n' >"${maildir}/tmp/1.M1P1.deb-check"
  mv "${maildir}/tmp/1.M1P1.deb-check" "${maildir}/new/"
  check "the installed yotra-account writes a Maildir account" \
    bash -c "cd '${d}/account' && '${bin}/yotra-account' --maildir '${maildir}' >/dev/null 2>&1 &&
             test -f yotra33.ini && grep -qx 'protocol = maildir' yotra-connection.conf"
  (cd "${d}/account" && "${bin}/yotra-account" --check >"${out}" 2>&1) || status=$?
  [ "${status}" = 0 ] && grep -qxF "1 unread of 1 in ${maildir}" "${out}" && counted=1
  check "the installed yotra-account --check on it reports 1 unread (status ${status})" test "${counted}" = 1
  [ "${counted}" = 1 ] || sed 's/^/        /' "${out}"
}
local_check

# Dovecot's pop3s on a free port of 127.0.0.1, configured in DIR (its certificate, key, passwd
# file and maildirs there already); sets dovecot_pid (the leader of its process group, stopped
# by the caller when it is done) and dovecot_port. Fails when it does not greet after three ports.
dovecot_pid=
dovecot_port=
start_dovecot() {
  local dovecot=$1 d=$2 port login_user
  for _ in 1 2 3; do
    # A port where nothing answers now (bash's /dev/tcp connects or is refused at once).
    port=$((20000 + RANDOM % 40000))
    if (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null; then continue; fi
    {
      printf '%s\n' "protocols = pop3" "listen = 127.0.0.1" "base_dir = ${d}/run" "state_dir = ${d}/state" \
        "log_path = ${d}/log/dovecot.log" "ssl = required" "ssl_cert = <${d}/server.pem" "ssl_key = <${d}/server.key" \
        "disable_plaintext_auth = no" "mail_location = maildir:${d}/mail/%u" \
        "passdb {" "  driver = passwd-file" "  args = scheme=PLAIN username_format=%u ${d}/passwd" "}" \
        "userdb {" "  driver = passwd-file" "  args = username_format=%u ${d}/passwd" "}" \
        "service pop3-login {" "  inet_listener pop3 {" "    port = 0" "  }" \
        "  inet_listener pop3s {" "    port = ${port}" "    ssl = yes" "  }"
      if [ "$(id -u)" -ne 0 ]; then
        # Without root Dovecot cannot switch users: everything runs as the caller, unchrooted.
        login_user=$(id -un)
        printf '%s\n' "  chroot =" "}" "default_internal_user = ${login_user}" "default_login_user = ${login_user}" \
          "default_internal_group = $(id -gn)" "service anvil {" "  chroot =" "}"
      else
        printf '%s\n' "}"
      fi
    } >"${d}/dovecot.conf"
    setsid "${dovecot}" -F -c "${d}/dovecot.conf" >"${d}/log/stdout.log" 2>&1 &
    dovecot_pid=$!
    # Ready when it greets over TLS with the test authority's certificate; a master that ended
    # stops the wait at once.
    dovecot_port=${port}
    wait_until 15 dovecot_greets_or_ended "${d}" || true
    dovecot_greets "${d}" && return 0
    stop_process_group "${dovecot_pid}"
    dovecot_pid=
  done
  dovecot_port=
  return 1
}
dovecot_greets() {
  local greeting
  greeting=$(printf 'QUIT\r\n' | timeout 5 openssl s_client -quiet -connect "127.0.0.1:${dovecot_port}" \
    -CAfile "$1/ca.pem" -verify_return_error -verify_hostname localhost 2>/dev/null | head -n 1) || true
  [[ "${greeting}" == +OK* ]]
}
dovecot_greets_or_ended() { dovecot_greets "$1" || ! kill -0 "${dovecot_pid}" 2>/dev/null; }

# A check over TLS with the installed programs and module: Dovecot's pop3s on 127.0.0.1 with a
# certificate from a test authority made here. The installed yotra-account stores the account
# with --tls and --cafile and counts the mailbox through the installed module, which loads the
# system's GnuTLS that the package depends on.
tls_check() {
  have "the openssl command (the test authority)" "$(command -v openssl)" || return 0
  local dovecot
  dovecot=$(PATH=${PATH}:/usr/sbin command -v dovecot) || true
  [ -x /usr/lib/dovecot/pop3 ] || dovecot=
  have "Dovecot's POP3 server (dovecot-core, dovecot-pop3d)" "${dovecot}" || return 0
  # The mail processes run as another user when this runs as root: the folder must let them in.
  local d
  d=$(mktemp -d /tmp/yotra-deb-check-dovecot.XXXXXX)
  at_exit "rm -rf '${d}'"
  at_exit '[ -z "${dovecot_pid}" ] || stop_process_group "${dovecot_pid}"'
  chmod 755 "${d}"
  local uid gid
  mkdir -p "${d}/run" "${d}/state" "${d}/log" "${d}/mail/alice/new" "${d}/mail/alice/cur" "${d}/mail/alice/tmp"
  for i in 1 2 3; do
    printf 'Subject: %s\r\n\r\nmessage %s\r\n' "${i}" "${i}" >"${d}/mail/alice/new/100000000${i}.M${i}P1.yotra"
  done
  local key=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
  if ! openssl req -x509 "${key[@]}" -days 2 -keyout "${d}/ca.key" -out "${d}/ca.pem" -subj "/CN=yotra deb-check authority" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>"${d}/openssl.log" ||
    ! openssl req -new "${key[@]}" -keyout "${d}/server.key" -subj "/CN=localhost" 2>>"${d}/openssl.log" |
    openssl x509 -req -CA "${d}/ca.pem" -CAkey "${d}/ca.key" -days 2 -out "${d}/server.pem" -extfile <(
      printf '%s\n' "subjectAltName=DNS:localhost" "basicConstraints=critical,CA:FALSE" \
        "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth"
    ) 2>>"${d}/openssl.log"; then
    fail "openssl makes a test authority and a server certificate for localhost"
    sed 's/^/        /' "${d}/openssl.log"
    return 0
  fi
  # A password of this run alone, never printed.
  local secret
  secret=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  if [ "$(id -u)" -eq 0 ]; then
    uid=65534 gid=65534 # Dovecot runs no mail process as root
    chown -R "${uid}:${gid}" "${d}/mail"
  else
    uid=$(id -u) gid=$(id -g)
  fi
  printf 'alice:{PLAIN}%s:%s:%s::%s\n' "${secret}" "${uid}" "${gid}" "${d}/mail/alice" >"${d}/passwd"

  if ! start_dovecot "${dovecot}" "${d}"; then
    fail "Dovecot greets over TLS on 127.0.0.1 with the test authority's certificate"
    cat "${d}/log/stdout.log" "${d}/log/dovecot.log" 2>/dev/null | sed 's/^/        /'
    return 0
  fi
  local port=${dovecot_port}
  pass "Dovecot greets over TLS on 127.0.0.1:${port} with the test authority's certificate"

  # The installed yotra-account, run through a hard link beside a link to the installed module:
  # the program looks beside itself first, so the module of this package is the one loaded even
  # where another yotra is installed on the machine.
  local run=${work}/tls-run account=${work}/tls-account out=${work}/tls-check.txt status=0
  mkdir "${run}" "${account}"
  ln "${bin}/yotra-account" "${run}/yotra-account"
  ln -s "${tls_module}" "${run}/yotra-tls.so"
  check "the installed yotra-account stores an account with --tls and --cafile" \
    bash -c "cd '${account}' && '${run}/yotra-account' --tls --cafile '${d}/ca.pem' localhost '${port}' alice >/dev/null 2>&1 &&
             grep -qx 'security = tls' yotra-connection.conf" <<<"${secret}"
  (cd "${account}" && LD_DEBUG=files LD_DEBUG_OUTPUT="${work}/tls-ld" "${run}/yotra-account" --check >"${out}" 2>&1) ||
    status=$?
  local counted=0
  [ "${status}" = 0 ] && grep -qx '3 messages' "${out}" && counted=1
  check "the installed yotra-account --check counts 3 messages over TLS (status ${status})" test "${counted}" = 1
  [ "${counted}" = 1 ] || sed 's/^/        /' "${out}"
  # What the dynamic loader did in that check: the package's module, and GnuTLS for it.
  check "that check loaded the package's TLS module and the system's GnuTLS for it" \
    bash -c "cat '${work}'/tls-ld.* | grep -qF 'file=${run}/yotra-tls.so' &&
             cat '${work}'/tls-ld.* | grep -qE 'file=libgnutls\.so\.30 .*needed by ${run}/yotra-tls\.so'"
  # Compared inside this shell, so that the password is on no command line.
  local said
  said=$(<"${out}")
  check "the TLS check does not show the password" test "${said/"${secret}"/}" = "${said}"
  rm -f "${run}/yotra-account" "${run}/yotra-tls.so"
  stop_process_group "${dovecot_pid}"
  dovecot_pid=
}
tls_check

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

checks_verdict "Debian package check"
