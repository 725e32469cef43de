#!/usr/bin/env bash
# Installs what Yotra needs on Debian 12. Idempotent: only missing packages are installed.
#
#   scripts/setup.sh              building the programs and running the demo (scripts/run.sh)
#   scripts/setup.sh --package    and building the Debian package (scripts/package.sh)
#   scripts/setup.sh --tests      and everything the test suite and CI use (scripts/test.sh)
#
# Each list holds one group of packages per line, with why it is there; a package belongs in
# the first list that needs it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# Building the programs and running the demo, on a display or on a virtual one.
run_packages=(
  # build
  build-essential cmake pkg-config
  # the desktop backend (static archives of FLTK and of the libraries only it needs come with these)
  libfltk1.3-dev libx11-dev libxcursor-dev libxinerama-dev libxft-dev libxext-dev libxfixes-dev libxrender-dev
  # the TLS module links the system's GnuTLS
  libgnutls28-dev
  # the status pictures the demo compares its screenshots with (tools/render)
  libpng-dev
  # the demo without a display: a virtual one, its window manager, clicks and screenshots
  xvfb xauth openbox xdotool wmctrl x11-utils imagemagick
)

# Building the Debian package: Debian's build flags, dpkg-shlibdeps and CPack's look at the files.
package_packages=(
  dpkg-dev file
)

# The test suite and the other checks of scripts/test.sh.
test_packages=(
  # the test programs; the quicker build tool and linker the suite's three builds use
  libgtest-dev libgmock-dev ninja-build lld
  # the source's layout
  clang-format
  # desktop tests read text off the screen; xbiff, which bench/idle_desktop.sh measures yotra beside
  tesseract-ocr x11-apps
  # a real POP3 and IMAP server for the probe's tests
  dovecot-core dovecot-pop3d dovecot-imapd
  # a real mbox producer for the local mailboxes' tests (formail)
  procmail
  # desktop notifications: a private session bus and a real notification daemon for their tests;
  # libdbus-1's headers for the C client bench/notify_memory.sh measures yotra's own beside
  dbus-daemon dunst libdbus-1-dev
  # the trust store the TLS module verifies against; the command that makes the tests' certificates
  ca-certificates openssl
  # fuzzing and clang's sanitizer runtimes
  clang libclang-rt-14-dev
  # package checks and the login entry's launcher
  desktop-file-utils man-db groff-base lintian libglib2.0-bin
)

packages=("${run_packages[@]}")
case "${1:-}" in
  "") ;;
  --package) packages+=("${package_packages[@]}") ;;
  --tests) packages+=("${package_packages[@]}" "${test_packages[@]}") ;;
  *) die "unknown argument \"$1\" (scripts/setup.sh [--package | --tests])" ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

say "installing ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
# Dovecot's package starts a system service; the tests run instances of their own instead.
if [[ " ${missing[*]} " == *" dovecot-core "* ]] && command -v systemctl >/dev/null 2>&1; then
  "${sudo[@]}" systemctl disable --now dovecot >/dev/null 2>&1 || true
fi
