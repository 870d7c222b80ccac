#!/usr/bin/env bash
# Builds the Debian package: build-deb/vellumark_<version>_<arch>.deb, or
# OUTDIR/vellumark_<version>_<arch>.deb with `build-deb.sh OUTDIR` (OUTDIR is
# emptied first).
# The source is copied into that folder with packaging/linux/debian as its
# debian/ folder, and dpkg-buildpackage runs on that copy, so that nothing is
# written into the project or its other build folders.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/lib.sh"
need_packages "${DEB_BUILD_PACKAGES[@]}"

version=$(sed -n 's/^project(vellumark VERSION \([0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")
changelog_version=$(dpkg-parsechangelog -l "$top/packaging/linux/debian/changelog" -S Version)
if [ "$version" != "$changelog_version" ]; then
    echo "packaging/linux/debian/changelog is at $changelog_version, CMakeLists.txt at $version:" >&2
    echo "  add a changelog entry for $version" >&2
    exit 1
fi

out=${1:-$top/build-deb}
mkdir -p "$out"
out=$(cd "$out" && pwd -P)
real_top=$(cd "$top" && pwd -P)
# The folder is emptied, and the source copied from the project leaves out
# only its build folders: OUTDIR is one of those, or outside the project.
case $out/ in
    "$real_top"/build*/*) ;;
    "$real_top"/*)
        echo "OUTDIR $out is inside the project but not in a build* folder of it" >&2
        exit 1
        ;;
esac
case $real_top/ in
    "$out"/*)
        echo "OUTDIR $out holds the project" >&2
        exit 1
        ;;
esac
src=$out/vellumark-$version
rm -rf "$out"
mkdir -p "$src"
# Everything but git's data and the build folders, build-deb among them.
tar -C "$top" --anchored --exclude=./.git --exclude='./build*' -cf - . | tar -C "$src" -xf -
cp -R "$top/packaging/linux/debian" "$src/debian"

# Unsigned: the package is for this machine's apt-get, not an archive.
(cd "$src" && dpkg-buildpackage -b -us -uc)

deb=$out/vellumark_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "dpkg-buildpackage made no $deb" >&2; exit 1; }
echo "Built $deb"
