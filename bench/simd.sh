#!/usr/bin/env bash
# What libjpeg-turbo's SIMD code saves in the Windows release: the release's
# jpegtran.exe under wine turning the 16 camera-size pictures (4032x3024,
# Orientation 6) with `-rotate 90 -copy all`, as vellumark starts it, against
# the same jpegtran.exe with JSIMD_FORCENONE=1, which its SIMD dispatch
# reads through getenv and which sends it down the C paths. Wine's start-up
# is the larger part of each run's wall time, so one wine server is kept
# running for the whole measure (wineserver -p) and user CPU is the figure
# that counts; the start-up alone (jpegtran.exe -version) is timed beside
# it, so that the turns' own CPU can be told. Debian's /usr/bin/jpegtran
# (the same source) is timed both ways for reference. Before the timings,
# the four tools' outputs of each picture are checked to be the same bytes.
#
# Usage: bench/simd.sh [WINDOWS-BUILD-FOLDER [BENCH-BUILD-FOLDER]]
#        (defaults: build-win, whose release zip is unpacked and used, and
#        build-bench, whose bench-data holds the pictures)
# Knobs: RUNS (5): timed runs of each command over the 16 pictures.
# Results go to BENCH-BUILD-FOLDER/bench-results/simd-<date>/summary.md.
set -euo pipefail
export LC_ALL=C

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/lib.sh"
need_packages cmake g++ make libjpeg-turbo-progs hyperfine jq wine wine64 unzip

win=$(realpath -m "${1:-$top/build-win}")
build=$(realpath -m "${2:-$top/build-bench}")
RUNS=${RUNS:-5}
die() { printf 'simd.sh: %s\n' "$*" >&2; exit 1; }

zip=$(find "$win" -maxdepth 1 -name 'vellumark-*-win64.zip' | sort | tail -n 1)
[ -n "$zip" ] || die "no release zip in $win: cmake --build $win --target release"

cmake -S "$top" -B "$build" -DBUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target make_picture -j "$(nproc)" >/dev/null
data=$build/bench-data
"$top/bench/make_photos.sh" "$build/bench/make_picture" "$data"
pictures=("$data"/big/pristine/*.jpg)
[ ${#pictures[@]} -eq 16 ] || die "expected 16 pictures in $data/big/pristine"

stamp=$(date -u +%Y%m%d-%H%M%S)
results=$build/bench-results/simd-$stamp
mkdir -p "$results"
work=$results/work
mkdir -p "$work/unpacked" "$work/out"
unzip -q "$zip" -d "$work/unpacked"
exe=$(find "$work/unpacked" -name jpegtran.exe | head -n 1)
[ -n "$exe" ] || die "$zip holds no jpegtran.exe"

# A prefix of the measure's own, its server kept up until the end.
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
unrandomized wine cmd /c exit >/dev/null 2>&1 || die "wine does not start in $WINEPREFIX"

# The same bytes from all four, picture by picture.
for picture in "${pictures[@]}"; do
  name=$(basename "$picture")
  jpegtran -rotate 90 -copy all -outfile "$work/out/native.jpg" "$picture"
  JSIMD_FORCENONE=1 jpegtran -rotate 90 -copy all -outfile "$work/out/native-c.jpg" "$picture"
  unrandomized wine "$exe" -rotate 90 -copy all -outfile "$work/out/exe.jpg" "$picture" </dev/null
  JSIMD_FORCENONE=1 unrandomized wine "$exe" -rotate 90 -copy all -outfile "$work/out/exe-c.jpg" "$picture" </dev/null
  for other in native-c exe exe-c; do
    cmp -s "$work/out/native.jpg" "$work/out/$other.jpg" || die "$name: $other gives other bytes than /usr/bin/jpegtran"
  done
done
echo "simd.sh: the four tools give the same bytes for all ${#pictures[@]} pictures"

# TurnAll ENV TOOL...: the shell loop one timed run makes.
TurnAll() {
  printf 'for f in %s/*.jpg; do env %s %s -rotate 90 -copy all -outfile %s/out/t.jpg "$f" </dev/null || exit; done' \
    "$data/big/pristine" "$1" "$2" "$work"
}
unrandomized hyperfine --runs "$RUNS" --warmup 1 --export-json "$results/simd.json" \
  -n "wine start-up" "for f in $data/big/pristine/*.jpg; do wine $exe -version </dev/null 2>/dev/null || exit; done" \
  -n "jpegtran.exe" "$(TurnAll JSIMD_FORCENONE= "wine $exe")" \
  -n "jpegtran.exe, JSIMD_FORCENONE=1" "$(TurnAll JSIMD_FORCENONE=1 "wine $exe")" \
  -n "/usr/bin/jpegtran" "$(TurnAll JSIMD_FORCENONE= jpegtran)" \
  -n "/usr/bin/jpegtran, JSIMD_FORCENONE=1" "$(TurnAll JSIMD_FORCENONE=1 jpegtran)" \
  | tee "$results/hyperfine.log"

# Per picture, in ms: wall mean, user and system CPU; the turn's own user
# CPU with wine's start-up taken off; the C paths against the SIMD ones.
cpu=$(grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//')
{
  echo "# jpegtran.exe with and without its SIMD code, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "- machine: $(nproc) cores, $cpu; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- $zip, $(wine --version), $(hyperfine --version), RUNS=$RUNS over ${#pictures[@]} pictures of 4032x3024"
  echo
  jq -r --argjson n "${#pictures[@]}" '
    (.results[] | select(.command == "wine start-up") | .user / $n * 1000) as $startup
    | (.results | map({(.command): (.user / $n * 1000)}) | add) as $user
    | "| command | wall ms | user ms | system ms | user ms less wine start-up |",
      "|---|---|---|---|---|",
      (.results[] | "| \(.command) | \(.mean / $n * 1000 | round) | \(.user / $n * 1000 | round) | \(.system / $n * 1000 | round) | \(if (.command | startswith("jpegtran.exe")) then (.user / $n * 1000 - $startup | round) else "" end) |"),
      "",
      "User CPU without SIMD against with it: jpegtran.exe \($user["jpegtran.exe, JSIMD_FORCENONE=1"] / $user["jpegtran.exe"] * 100 | round / 100)x (less start-up: \(($user["jpegtran.exe, JSIMD_FORCENONE=1"] - $startup) / ($user["jpegtran.exe"] - $startup) * 100 | round / 100)x); /usr/bin/jpegtran \($user["/usr/bin/jpegtran, JSIMD_FORCENONE=1"] / $user["/usr/bin/jpegtran"] * 100 | round / 100)x."
  ' "$results/simd.json"
} >"$results/summary.md"
rm -rf "$work"
cat "$results/summary.md"
