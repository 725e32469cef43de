#!/usr/bin/env bash
# Builds the Debian package yotra_<version>_<arch>.deb (CPack's DEB generator) in its own build
# folder, with Debian's hardening flags, the system's shared libraries (the dependencies come from
# dpkg-shlibdeps) and stripped programs, and prints where it is. Installs what it needs first.
#
#   scripts/package.sh          (YOTRA_PACKAGE_BUILD_DIR: the build folder, default build/package)
#
# Then: sudo apt install ./build/package/deb/yotra_*.deb
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${YOTRA_PACKAGE_BUILD_DIR:-${here}/build/package}

"${here}/scripts/setup.sh" --package

# The flags a Debian package is built with; CMake takes CFLAGS, CXXFLAGS and LDFLAGS from the
# environment at the first configuration, but not CPPFLAGS.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="${CFLAGS} ${CPPFLAGS}" CXXFLAGS="${CXXFLAGS} ${CPPFLAGS}"

options=()
if command -v ccache >/dev/null 2>&1; then
  options=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Ninja where it is installed (scripts/test.sh installs it), for a folder not yet made with make.
# The system's linker, as Debian links its packages (YOTRA_FAST_LINKER off).
if command -v ninja >/dev/null 2>&1 && [ ! -f "${build}/CMakeCache.txt" ]; then
  options+=(-G Ninja)
fi
cmake -S "${here}" -B "${build}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DYOTRA_STATIC_TOOLKIT=OFF -DYOTRA_PACKAGE_DEB=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DYOTRA_FAST_LINKER=OFF \
  "${options[@]}" >/dev/null
# Only what the package holds; the tests are not built here.
cmake --build "${build}" -j"${jobs}" --target yotra yotra-account >/dev/null
rm -rf "${build}/deb"
(cd "${build}" && cpack -G DEB >/dev/null)
shopt -s nullglob
debs=("${build}"/deb/yotra_*.deb)
((${#debs[@]} == 1)) || die "cpack left ${#debs[@]} packages in ${build}/deb, not one"
echo "${debs[0]}"
