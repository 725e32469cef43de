#!/usr/bin/env bash
# Installs what building, running and testing Yotra needs on Debian 12. Idempotent: only
# missing packages are installed.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config libgtest-dev libgmock-dev
  # the source's layout, checked by scripts/test.sh
  clang-format
  # the desktop backend
  libfltk1.3-dev libx11-dev libxcursor-dev libxinerama-dev libxft-dev libxext-dev libxfixes-dev libxrender-dev
  # desktop tests and screenshots
  xvfb xauth openbox xdotool wmctrl x11-utils x11-apps imagemagick tesseract-ocr
  # a real POP3 and IMAP server for the probe's tests
  dovecot-core dovecot-pop3d dovecot-imapd
  # TLS for today's servers: the system's GnuTLS (the module links libgnutls30) and the trust
  # store it verifies against; the command that makes the TLS tests' certificates
  libgnutls28-dev ca-certificates openssl
  # fuzzing and sanitizer runtimes
  clang libclang-rt-14-dev
  # packaging checks, the Debian package (scripts/package.sh) and the login entry's launcher
  desktop-file-utils man-db groff-base dpkg-dev file lintian libglib2.0-bin
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  # Dovecot's package starts a system service; the tests run instances of their own instead.
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if command -v systemctl >/dev/null 2>&1; then
    "${sudo[@]}" systemctl disable --now dovecot >/dev/null 2>&1 || true
  fi
fi
