# Shared by the quick-start scripts: installs what is missing through apt-get
# when run as root, and otherwise says which command would.

# need_packages PACKAGE...: every package installed, or a clear exit.
need_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q </dev/null && apt-get install -y -q "${missing[@]}" </dev/null && return 0
        echo "apt-get could not install: ${missing[*]}" >&2
        exit 1
    fi
    echo "Missing packages. Run this, then try again:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
}

# The packages the native program and its test suite need.
# FUSE stands in for file systems that fail calls, for NFSv4's ACLs and,
# with exfat-fuse and fusefat, for a camera's exFAT and FAT cards.
NATIVE_PACKAGES=(cmake g++ make libgtest-dev libjpeg-turbo-progs libimage-exiftool-perl strace imagemagick
    fuse3 libfuse3-dev pkg-config exfat-fuse exfatprogs fusefat dosfstools)

# Besides those, every build type with g++ and clang++ under Ninja.
BUILDS_PACKAGES=(ninja-build clang)

# Besides those, the Windows program, its jpegtran.exe (nasm assembles
# libjpeg-turbo's SIMD code, without which the build stops), its tests under
# wine and its release zip (zip packs it, unzip unpacks it as a user would).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 nasm wine wine64 googletest zip unzip)

# unrandomized COMMAND...: COMMAND with its address layout left unrandomized
# where the system lets a process ask for it, as it is elsewhere. For wine:
# its loader sits at a fixed address and the kernel starts its heap at random
# up to 1 GB above it; about one start in two thousand the heap takes the page
# wine keeps for Windows' shared user data (0x7ffe0000), and wine ends at once
# with status 1, printing nothing. Unrandomized, the heap begins just above
# the loader every time, in COMMAND and in everything it starts.
unrandomized() {
    if setarch -R true 2>/dev/null; then setarch -R "$@"; else "$@"; fi
}

# What tools/build-deb.sh needs to build the Debian package.
DEB_BUILD_PACKAGES=(build-essential cmake debhelper dpkg-dev)
