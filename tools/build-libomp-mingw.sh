#!/usr/bin/env bash
# Builds LLVM's OpenMP runtime (libomp.dll) for 64-bit Windows from Debian's
# own source package llvm-toolchain-14, with clang-14 on the MinGW-w64 target
# (cmake/clang-mingw-w64-x86_64.cmake), and installs it into DIR:
#   DIR/libomp/bin/libomp.dll, DIR/libomp/lib/libomp.dll.a,
#   DIR/libomp/include/omp.h and DIR/libomp/LICENSE.TXT (LLVM's licence).
# Once built, a second call does nothing; it builds again only when this
# script or the toolchain file changed.  The source package is fetched
# through a sources list of its own (deb-src of the archives and suites this
# machine's apt already uses), so the machine's apt configuration and
# package lists stay as they are; of the source only openmp/ is unpacked.
#   tools/build-libomp-mingw.sh DIR
set -euo pipefail
if (($# != 1)); then
    echo "usage: $0 DIR" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../cmake/clang-mingw-w64-x86_64.cmake
mkdir -p "$1"
cache=$(cd "$1" && pwd)
installed=$cache/libomp
stamp=$installed/build-stamp
recipe=$(cat "$0" "$toolchain" | sha256sum | cut -d' ' -f1)

# One build at a time in DIR; a second caller waits and finds it done.
exec 9>"$cache/lock"
flock 9
if [[ -f $stamp && $(sed -n 's/^recipe: //p' "$stamp") == "$recipe" ]]; then
    exit 0
fi

work=$cache/work
rm -rf "$work" "$installed"
mkdir -p "$work/lists/partial" "$work/download"
log=$cache/build.log
: >"$log"
fail() {
    echo "$0: $1; the last lines of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
}

echo "libomp for MinGW: fetching Debian's llvm-toolchain-14 source into $cache"
apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' | sort -u |
    while read -r uri release; do
        printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n\n' "$uri" "$release"
    done >"$work/deb-src.sources"
[[ -s $work/deb-src.sources ]] || fail "apt knows no Debian archive to take the source from"
# Downloads as the calling user (apt's sandbox user could not write here).
apt=(apt-get -q -o "Dir::Etc::SourceList=$work/deb-src.sources" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$work/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
    -o "APT::Sandbox::User=$(id -un)")
"${apt[@]}" update >>"$log" 2>&1 || fail "apt-get update of the deb-src lists failed"
(cd "$work/download" && "${apt[@]}" source --download-only llvm-toolchain-14) >>"$log" 2>&1 ||
    fail "apt-get source llvm-toolchain-14 failed"
version=$(sed -n 's/^Version: //p' "$work"/download/*.dsc)

echo "libomp for MinGW: building libomp $version"
tar -xJf "$work"/download/*.orig.tar.xz -C "$work" --wildcards --no-wildcards-match-slash '*/openmp'
rm -rf "$work/download"
source_dir=$(echo "$work"/*/openmp)
# A reproducible DLL (no time stamp in its header, no path of this folder in
# its messages) that needs no libgcc DLL.
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKARVEX_MINGW_SYSROOT="$work/sysroot" \
    -DCMAKE_C_FLAGS="-ffile-prefix-map=$work/=" -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$work/=" \
    -DCMAKE_INSTALL_PREFIX="$installed" \
    -DOPENMP_ENABLE_LIBOMPTARGET=OFF -DLIBOMP_OMPD_SUPPORT=OFF -DLIBOMP_ASMFLAGS=-m64 \
    "-DLIBOMP_LDFLAGS=-static-libgcc;-Wl,--no-insert-timestamp" >>"$log" 2>&1 ||
    fail "configuring libomp failed"
cmake --build "$work/build" >>"$log" 2>&1 || fail "building libomp failed"
cmake --install "$work/build" >>"$log" 2>&1 || fail "installing libomp failed"
cp "$source_dir/LICENSE.TXT" "$installed/LICENSE.TXT"
rm -rf "$work"
printf 'llvm-toolchain-14: %s\nrecipe: %s\n' "$version" "$recipe" >"$stamp"
echo "libomp for MinGW: $installed/bin/libomp.dll"
