#!/usr/bin/env bash
# Measures vellumark against its floors, side by side in one run:
#   rotation  vellumark vs bare_loop --flush --thumbnail (on each file
#             jpegtran started on the picture, again on a thumbnail's bytes
#             through pipes, the copy flushed and renamed; nothing else) on
#             16 camera-size and on 200 small pictures
#   preview   the 200 small pictures with a 320x240 preview in a Nikon
#             maker note: vellumark against itself on the same pictures
#             whose note holds none, and against bare_loop with a third run
#             for the preview: what a file with a preview costs
#   flush     bare_loop --flush vs bare_loop on both sets: what the flush
#             before the rename costs
#   scan      vellumark vs scan_floor (list the tree, open, read APP1, close)
#             on 5,000 upright pictures
#   memory    vellumark's peak resident set (GNU time) on 5,000 and 50,000
#   growth    vellumark and scan_floor on 1,000 / 10,000 / 50,000 pictures
# Each pair is timed by hyperfine in ROUNDS rounds that alternate which of
# the two goes first; the figures pool every run of every round. Results go
# to BUILD-FOLDER/bench-results/<date>/ (summary.md, hyperfine logs, JSON).
#
# Usage: bench/run.sh [BUILD-FOLDER]          (default: build-bench at the top)
# Knobs: ROUNDS (20, best even), and runs per round and command: BIG_RUNS (1),
#        SMALL_RUNS (1), SCAN_RUNS (5), GROWTH_RUNS (2); RSS_RUNS (5) and
#        OWN_RUNS (10, perf stat of each side's own process) in all;
#        MEASURES, a subset of "big small preview flush scan growth memory" (all seven).
set -euo pipefail
export LC_ALL=C

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/lib.sh"
need_packages cmake g++ make libjpeg-turbo-progs hyperfine time jq

build=$(realpath -m "${1:-$top/build-bench}")
ROUNDS=${ROUNDS:-20}
BIG_RUNS=${BIG_RUNS:-1}
SMALL_RUNS=${SMALL_RUNS:-1}
SCAN_RUNS=${SCAN_RUNS:-5}
GROWTH_RUNS=${GROWTH_RUNS:-2}
RSS_RUNS=${RSS_RUNS:-5}
OWN_RUNS=${OWN_RUNS:-10}
MEASURES=${MEASURES:-big small preview flush scan growth memory}

die() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }
# Wanted MEASURE: whether MEASURES names it.
Wanted() { [[ " $MEASURES " == *" $1 "* ]]; }

# ---------------------------------------------------------------------------
# Build: the program with its default flags, and the floors beside it.
cmake -S "$top" -B "$build" -DBUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target vellumark bare_loop scan_floor make_picture same_work -j "$(nproc)" >/dev/null
program=$build/vellumark
bareLoop=$build/bench/bare_loop
scanFloor=$build/bench/scan_floor
sameWork=$build/bench/same_work

# vellumark looks for jpegtran in its own folder first, then on PATH; the bare
# loop must start the very same file.
[ ! -e "$build/jpegtran" ] || die "$build/jpegtran exists; vellumark would start that one"
tool=$(command -v jpegtran) || die "jpegtran not found on PATH"
# No "press any key" wait at the end of a timed run.
export PROMPT=1

data=$build/bench-data
"$top/bench/make_photos.sh" "$build/bench/make_picture" "$data"
work=$build/bench-work
mkdir -p "$work"

stamp=$(date -u +%Y%m%d-%H%M%S)
results=$build/bench-results/$stamp
mkdir -p "$results"
ln -sfn "$stamp" "$build/bench-results/latest"
summary=$results/summary.md
log=$results/hyperfine.log

# The 1-minute load average every 10 seconds while the run lasts: other
# work on the machine shows here, and in the spread of the round ratios.
while sleep 10; do cut -d' ' -f1 /proc/loadavg; done >"$results/load.log" 2>/dev/null &
loadSampler=$!
trap 'kill "$loadSampler" 2>/dev/null || true' EXIT

# A word for hyperfine -N, which splits its command lines as a POSIX shell would.
q() { printf '%q' "$1"; }

# ---------------------------------------------------------------------------
# The machine, first: the lead re-runs this elsewhere, and a busy machine
# shows in the load average.
cpu=$(grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//')
{
  echo "# vellumark benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "- machine: $(nproc) cores, $cpu, kernel $(uname -r)"
  echo "- command: ROUNDS=$ROUNDS BIG_RUNS=$BIG_RUNS SMALL_RUNS=$SMALL_RUNS SCAN_RUNS=$SCAN_RUNS" \
    "GROWTH_RUNS=$GROWTH_RUNS RSS_RUNS=$RSS_RUNS OWN_RUNS=$OWN_RUNS MEASURES=\"$MEASURES\" bench/run.sh $build"
  echo "- load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- jpegtran: $tool ($(dpkg-query -W -f='libjpeg-turbo-progs ${Version}' libjpeg-turbo-progs 2>/dev/null || echo unknown))"
  echo "- $(hyperfine --version), $(c++ --version | head -1), build $(grep -m1 CMAKE_BUILD_TYPE: "$build/CMakeCache.txt" | cut -d= -f2)"
  echo "- rounds: $ROUNDS (runs per round: big $BIG_RUNS, small $SMALL_RUNS, scan $SCAN_RUNS, growth $GROWTH_RUNS)"
  echo "- file system of the data: $(df -T "$data" | awk 'NR == 2 { print $2 }')"
  echo
  echo "Wall time in ms, mean ± sd over all runs of all rounds."
  echo
  echo "| measure | vellumark | floor | ratio of means | ratio of medians | round ratios: median (min..max) | CPU ratio | own-CPU estimate | target | verdict |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
} >"$summary"

# Pooled figures of one pair from its per-round JSON files (times in
# seconds): "progMean progSd progMedian floorMean floorSd floorMedian
# meanRatio medianRatio roundMedian roundMin roundMax cpuRatio progCpu
# floorCpu cpuRoundMedian". A round ratio compares the two commands' means
# within one round; the CPU figures are user + system time, the tool's
# included, and cpuRoundMedian is the median of the rounds' CPU ratios.
Pool() {
  local name=$1 file
  for file in "$results/$name".r*.json; do
    jq -r --arg round "$file" '.results[] | .command as $c
      | ("cpu \($c) \(.user + .system) \(.times | length) \($round)"), (.times[] | "time \($c) \($round) \(.)")' "$file"
  done | sort -k1,1 -k2,2 -k4,4g | awk '
    $1 == "cpu" { cpu[$2] += $3 * $4; cpuRuns[$2] += $4; roundCpu[$2 " " $5] = $3; next }
    {
      c = $2; n[c]++; sum[c] += $4; sq[c] += $4 * $4; sorted[c, n[c]] = $4
      rn[c " " $3]++; rsum[c " " $3] += $4; rounds[$3] = 1
    }
    function sd(c) { return n[c] > 1 ? sqrt((sq[c] - sum[c] * sum[c] / n[c]) / (n[c] - 1)) : 0 }
    function median(c) {
      return n[c] % 2 ? sorted[c, (n[c] + 1) / 2] : (sorted[c, n[c] / 2] + sorted[c, n[c] / 2 + 1]) / 2
    }
    END {
      k = 0
      for (r in rounds) {
        ratio = (rsum["program " r] / rn["program " r]) / (rsum["floor " r] / rn["floor " r])
        for (i = k; i > 0 && ratios[i - 1] > ratio; i--)
          ratios[i] = ratios[i - 1]
        ratios[i] = ratio
        ratio = roundCpu["program " r] / roundCpu["floor " r]
        for (i = k; i > 0 && cpuRatios[i - 1] > ratio; i--)
          cpuRatios[i] = cpuRatios[i - 1]
        cpuRatios[i] = ratio
        k++
      }
      roundMedian = k % 2 ? ratios[(k - 1) / 2] : (ratios[k / 2 - 1] + ratios[k / 2]) / 2
      cpuRoundMedian = k % 2 ? cpuRatios[(k - 1) / 2] : (cpuRatios[k / 2 - 1] + cpuRatios[k / 2]) / 2
      pm = sum["program"] / n["program"]; fm = sum["floor"] / n["floor"]
      cpuRatio = (cpu["program"] / cpuRuns["program"]) / (cpu["floor"] / cpuRuns["floor"])
      printf "%.6f %.6f %.6f %.6f %.6f %.6f %.4f %.4f %.4f %.4f %.4f %.4f %.6f %.6f %.4f\n", pm, sd("program"),
             median("program"), fm, sd("floor"), median("floor"), pm / fm,
             median("program") / median("floor"), roundMedian, ratios[0], ratios[k - 1], cpuRatio,
             cpu["program"] / cpuRuns["program"], cpu["floor"] / cpuRuns["floor"], cpuRoundMedian
    }'
}

# Seconds as milliseconds with one decimal.
Ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }

# MeasurePair NAME RUNS PREPARE PROGRAM-COMMAND FLOOR-COMMAND [FLOOR-PREPARE]
# ROUNDS hyperfine runs of both commands; odd rounds start with vellumark,
# even ones with the floor. Round 1 warms up each command twice. With
# FLOOR-PREPARE, PREPARE comes before each run of vellumark only and
# FLOOR-PREPARE before each of the floor's (two sets of pictures).
MeasurePair() {
  local name=$1 runs=$2 prepare=$3 programCommand=$4 floorCommand=$5 floorPrepare=${6:-} round warmup
  local -a order prepareArgs=()
  [ -z "$prepare" ] || prepareArgs=(--prepare "$prepare")
  for ((round = 1; round <= ROUNDS; round++)); do
    if ((round % 2 == 1)); then
      order=(-n program "$programCommand" -n floor "$floorCommand")
      [ -z "$floorPrepare" ] || prepareArgs=(--prepare "$prepare" --prepare "$floorPrepare")
    else
      order=(-n floor "$floorCommand" -n program "$programCommand")
      [ -z "$floorPrepare" ] || prepareArgs=(--prepare "$floorPrepare" --prepare "$prepare")
    fi
    warmup=0
    ((round > 1)) || warmup=2
    echo "== $name, round $round" >>"$log"
    hyperfine -N --style basic --warmup "$warmup" --runs "$runs" "${prepareArgs[@]}" \
      --export-json "$results/$name.r$round.json" "${order[@]}" >>"$log" 2>&1 ||
      die "hyperfine failed on $name; see $log"
  done
}

# Report NAME LABEL TARGET-RATIO [OWN-PROGRAM OWN-FLOOR]: one row of the
# summary table. The verdict goes by the median of the round ratios: each
# round compares runs made next to each other, and the median passes over a
# round that a burst of load from elsewhere hit on one side only, which moves
# the pooled mean. On a quiet machine the two agree. With the
# two processes' own CPU seconds (their children's left out), the row also
# shows 1 + (own CPU of vellumark - own CPU of the floor) / the floor's wall
# time, and the same over the floor's CPU time: what the wall and the CPU
# ratio would be if the tool's runs took the same time on both sides. The
# rotation targets are set in CPU time, and one jpegtran run's CPU time
# swings by 10 % under other work on the machine, so those rows get a second
# verdict on that CPU estimate.
Report() {
  local name=$1 label=$2 target=$3 ownProgram=${4:-} ownFloor=${5:-} verdict own="-" ownCpu=""
  local pm psd pmed fm fsd fmed ratio medianRatio roundMedian lo hi cpuRatio pcpu fcpu cpuRoundMedian
  read -r pm psd pmed fm fsd fmed ratio medianRatio roundMedian lo hi cpuRatio pcpu fcpu cpuRoundMedian < <(Pool "$name")
  if [ -n "$ownProgram" ] && [ -n "$ownFloor" ]; then
    own=$(awk -v p="$ownProgram" -v f="$ownFloor" -v w="$fm" -v c="$fcpu" \
      'BEGIN { printf "%.4f wall, %.4f CPU (%.1f vs %.1f ms)", 1 + (p - f) / w, 1 + (p - f) / c, p * 1000, f * 1000 }')
    ownCpu=$(awk -v p="$ownProgram" -v f="$ownFloor" -v c="$fcpu" 'BEGIN { printf "%.4f", 1 + (p - f) / c }')
  fi
  if [ "$target" = "-" ]; then
    verdict="-"
  else
    verdict=$(awk -v r="$roundMedian" -v t="$target" 'BEGIN { print (r <= t ? "met" : "NOT met") }')
    if [ -n "$ownCpu" ]; then
      verdict="wall $verdict, CPU $(awk -v r="$ownCpu" -v t="$target" 'BEGIN { print (r <= t ? "met" : "NOT met") }')"
    fi
    target="≤ $target"
  fi
  printf '| %s | %s ± %s (median %s) | %s ± %s (median %s) | %s | %s | **%s** (%s..%s) | %s | %s | %s | %s |\n' \
    "$label" "$(Ms "$pm")" "$(Ms "$psd")" "$(Ms "$pmed")" "$(Ms "$fm")" "$(Ms "$fsd")" "$(Ms "$fmed")" \
    "$ratio" "$medianRatio" "$roundMedian" "$lo" "$hi" "$cpuRatio (rounds $cpuRoundMedian)" "$own" "$target" "$verdict" | tee -a "$summary"
}

# Every picture is read once, so that the first timed command does not pay
# for the disk; the warm-up runs then warm the folder and inode caches.
echo "Warming the page cache"
find "$data" -type f -exec cat {} + >/dev/null

# ---------------------------------------------------------------------------
# Rotation. The restore (restore.sh) is hyperfine's --prepare: outside the
# timed part. Both sides turn every picture of the set with -rotate 90, and
# a thumbnail of 160x120 with -rotate 90 -trim -optimize -copy none.
# A check first: on one copy each, the two leave the same picture. Outside
# APP1 the bytes are the same; APP1 keeps its place and length, and differs
# only in the fields vellumark sets (Orientation 1, the turned thumbnail and
# its length), since bare_loop drops the thumbnail it turns (same_work.cpp).
CheckSameWork() {
  local set=$1 file
  bash "$top/bench/restore.sh" "$data/$set/pristine" "$work/check-program"
  bash "$top/bench/restore.sh" "$data/$set/pristine" "$work/check-floor"
  "$program" "$work/check-program" >"$results/check-$set.out"
  "$bareLoop" --flush --thumbnail "$data/$set/thumbnail.jpg" "$tool" -rotate 90 -- "$work/check-floor"/*.jpg
  for file in "$work/check-program"/*.jpg; do
    "$sameWork" "$file" "$work/check-floor/${file##*/}" ||
      die "$file: vellumark and bare_loop differ beyond APP1's Orientation and thumbnail"
  done
  rm -rf "$work/check-program" "$work/check-floor"
}

# OwnCpu PRISTINE FOLDER COMMAND...: the mean CPU seconds of the command's
# own process over OWN_RUNS runs (perf stat --no-inherit: the tool it starts
# is left out), each run on a fresh copy; prints nothing without perf.
OwnCpu() {
  local pristine=$1 folder=$2 i
  shift 2
  perf stat --no-inherit -x, -e task-clock -o /dev/null -- true >/dev/null 2>&1 || return 0
  for ((i = 0; i < OWN_RUNS; i++)); do
    bash "$top/bench/restore.sh" "$pristine" "$folder"
    perf stat --no-inherit -x, -e task-clock -o "$results/own.tmp" -- "$@" >/dev/null
    awk -F, '$3 == "task-clock" { print $1 / 1000 }' "$results/own.tmp"
  done | awk '{ sum += $1 } END { if (NR > 0) printf "%.6f\n", sum / NR }'
  rm -f "$results/own.tmp"
}

# Words CMD...: the command as one line for hyperfine -N.
Words() { local word; for word in "$@"; do printf '%q ' "$word"; done; }

MeasureRotation() {
  local set=$1 runs=$2 label=$3 target=$4 folder=$work/$1 floorCommand name ownProgram ownFloor
  local -a floorArgs=("$bareLoop" --flush --thumbnail "$data/$set/thumbnail.jpg" "$tool" -rotate 90 --)
  CheckSameWork "$set"
  for name in "$data/$set/pristine"/*.jpg; do
    floorArgs+=("$folder/${name##*/}")
  done
  floorCommand=$(Words "${floorArgs[@]}")
  echo "Measuring: $label"
  MeasurePair "rotate-$set" "$runs" \
    "bash $(q "$top/bench/restore.sh") $(q "$data/$set/pristine") $(q "$folder")" \
    "$(q "$program") $(q "$folder")" "$floorCommand"
  ownProgram=$(OwnCpu "$data/$set/pristine" "$folder" "$program" "$folder")
  ownFloor=$(OwnCpu "$data/$set/pristine" "$folder" "${floorArgs[@]}")
  Report "rotate-$set" "$label" "$target" "$ownProgram" "$ownFloor"
  rm -rf "$folder"
}

! Wanted big || MeasureRotation big "$BIG_RUNS" "rotation, 16 pictures of 12 MP" 1.02
! Wanted small || MeasureRotation small "$SMALL_RUNS" "rotation, 200 pictures of 640x480" 1.05

# ---------------------------------------------------------------------------
# Preview: the small set's pictures, each with a Nikon maker note whose
# PreviewIFD holds a 320x240 preview, which vellumark turns with one more
# jpegtran run (-trim -optimize -copy none, through pipes, as the
# thumbnail) and writes in place. Two pairs: vellumark on that set against
# vellumark on the same pictures whose note (as long, under a header no
# camera writes) holds no preview it knows, whose difference is the cost of
# the preview alone; and vellumark on that set against bare_loop with a
# third tool run, on the first picture's preview. A check first, on a copy
# of each set: every file is turned with nothing left sideways, and where
# exiftool is at hand the turned file's preview reads 240x320.
CheckPreviews() {
  local set line size
  for set in preview note; do
    bash "$top/bench/restore.sh" "$data/$set/pristine" "$work/check-$set"
    "$program" "$work/check-$set" >"$results/check-$set.out"
    line=$(grep -m1 -e 'sideways' -e 'dropped' "$results/check-$set.out" || true)
    [ -z "$line" ] || die "$set: a file was not wholly turned: $line"
    [ "$(grep -c -e '--> rotate 90$' "$results/check-$set.out")" = 200 ] ||
      die "$set: not every picture was turned; see $results/check-$set.out"
  done
  if command -v exiftool >/dev/null 2>&1; then
    size=$(exiftool -b -PreviewImage "$work/check-preview/IMG_0001.jpg" | exiftool -s3 -ImageSize -)
    [ "$size" = 240x320 ] || die "the turned preview reads ${size:-nothing}, not 240x320"
    size=$(exiftool -s3 -PreviewImageLength "$work/check-note/IMG_0001.jpg")
    [ -z "$size" ] || die "the unknown note's file has a preview for exiftool"
  fi
  rm -rf "$work/check-preview" "$work/check-note"
}

MeasurePreview() {
  local runs=$1 folder=$work/preview noted=$work/note name count=0 ownPreview ownNote ownFloor
  local pm fm pcpu fcpu
  local -a floorArgs=("$bareLoop" --flush --thumbnail "$data/preview/thumbnail.jpg" --thumbnail
    "$data/preview/preview.jpg" "$tool" -rotate 90 --)
  CheckPreviews
  for name in "$data/preview/pristine"/*.jpg; do
    floorArgs+=("$folder/${name##*/}")
    count=$((count + 1))
  done
  echo "Measuring: a file with a preview against one without"
  MeasurePair preview-cost "$runs" \
    "bash $(q "$top/bench/restore.sh") $(q "$data/preview/pristine") $(q "$folder")" \
    "$(q "$program") $(q "$folder")" "$(q "$program") $(q "$noted")" \
    "bash $(q "$top/bench/restore.sh") $(q "$data/note/pristine") $(q "$noted")"
  ownPreview=$(OwnCpu "$data/preview/pristine" "$folder" "$program" "$folder")
  ownNote=$(OwnCpu "$data/note/pristine" "$noted" "$program" "$noted")
  Report preview-cost "preview, 200 × 640x480 with a 320x240 preview, against vellumark on them with none (floor column)" - \
    "$ownPreview" "$ownNote"
  read -r pm _ _ fm _ _ _ _ _ _ _ _ pcpu fcpu _ < <(Pool preview-cost)
  previewLines+=("$(awk -v n="$count" -v pm="$pm" -v fm="$fm" -v pc="$pcpu" -v fc="$fcpu" \
    -v op="${ownPreview:-}" -v on="${ownNote:-}" 'BEGIN {
    printf "- a file with a 320x240 preview against one without: wall %.1f against %.1f ms over %d files, %+.3f ms per file; CPU (jpegtran'"'"'s included) %.1f against %.1f ms, %+.3f ms per file",
           pm * 1000, fm * 1000, n, (pm - fm) / n * 1000, pc * 1000, fc * 1000, (pc - fc) / n * 1000
    if (op != "" && on != "")
      printf "; vellumark'"'"'s own CPU %.1f against %.1f ms, %+.3f ms per file", op * 1000, on * 1000, (op - on) / n * 1000
  }')")
  echo "Measuring: a file with a preview against the floor with a third tool run"
  MeasurePair preview-floor "$runs" \
    "bash $(q "$top/bench/restore.sh") $(q "$data/preview/pristine") $(q "$folder")" \
    "$(q "$program") $(q "$folder")" "$(Words "${floorArgs[@]}")"
  ownFloor=$(OwnCpu "$data/preview/pristine" "$folder" "${floorArgs[@]}")
  Report preview-floor "preview, 200 × 640x480 with a 320x240 preview, against bare_loop --flush --thumbnail T --thumbnail P" - \
    "$ownPreview" "$ownFloor"
  rm -rf "$folder" "$noted"
}

previewLines=()
! Wanted preview || MeasurePreview "$SMALL_RUNS"

# SyscallTimes PRISTINE FOLDER COMMAND...: "fdatasync rename renames", the
# mean wall seconds of one fdatasync and of one rename call of the command's
# own process (strace -T; the tool it starts is not traced) and the number of
# renames, over OWN_RUNS runs, each on a fresh copy; prints nothing without
# strace. On ext4 a rename over an existing file starts the writeback of the
# new one's data (auto_da_alloc), so the rename costs less after a flush.
SyscallTimes() {
  local pristine=$1 folder=$2 i
  shift 2
  command -v strace >/dev/null 2>&1 || return 0
  for ((i = 0; i < OWN_RUNS; i++)); do
    bash "$top/bench/restore.sh" "$pristine" "$folder"
    strace -e trace=fdatasync,rename -T -o "$results/strace.tmp" -- "$@" >/dev/null
    sed -n 's/^\(fdatasync\|rename\)(.*<\([0-9.]*\)>$/\1 \2/p' "$results/strace.tmp"
  done | awk '{ sum[$1] += $2; n[$1]++ }
    END { if (n["rename"] > 0) printf "%.6f %.6f %d\n", n["fdatasync"] ? sum["fdatasync"] / n["fdatasync"] : 0,
                                      sum["rename"] / n["rename"], n["rename"] }'
  rm -f "$results/strace.tmp"
}

# ---------------------------------------------------------------------------
# Flush: the floor with the copy flushed to the disk before its rename
# (the "vellumark" side of the pair) against the floor without it, on the
# picture alone. The row's ratios are the flush's share. On a busy machine
# jpegtran's own swings hide it there, so the line below the table also
# gives the time inside fdatasync and rename with and without the flush, and
# bare_loop's own CPU with and without it: the flush's cost per picture.
MeasureFlush() {
  local set=$1 runs=$2 label=$3 folder=$work/$1 name count ownFlush ownPlain
  local syncMean renameFlush renamePlain calls
  local pm fm pcpu fcpu
  local -a files=() flushArgs plainArgs
  for name in "$data/$set/pristine"/*.jpg; do
    files+=("$folder/${name##*/}")
  done
  count=${#files[@]}
  flushArgs=("$bareLoop" --flush "$tool" -rotate 90 -- "${files[@]}")
  plainArgs=("$bareLoop" "$tool" -rotate 90 -- "${files[@]}")
  echo "Measuring: $label"
  MeasurePair "flush-$set" "$runs" \
    "bash $(q "$top/bench/restore.sh") $(q "$data/$set/pristine") $(q "$folder")" \
    "$(Words "${flushArgs[@]}")" "$(Words "${plainArgs[@]}")"
  ownFlush=$(OwnCpu "$data/$set/pristine" "$folder" "${flushArgs[@]}")
  ownPlain=$(OwnCpu "$data/$set/pristine" "$folder" "${plainArgs[@]}")
  read -r syncMean renameFlush calls < <(SyscallTimes "$data/$set/pristine" "$folder" "${flushArgs[@]}") || true
  read -r _ renamePlain _ < <(SyscallTimes "$data/$set/pristine" "$folder" "${plainArgs[@]}") || true
  Report "flush-$set" "$label" - "$ownFlush" "$ownPlain"
  read -r pm _ _ fm _ _ _ _ _ _ _ _ pcpu fcpu _ < <(Pool "flush-$set")
  flushLines+=("$(awk -v n="$count" -v l="$label" -v pm="$pm" -v fm="$fm" -v pc="$pcpu" -v fc="$fcpu" \
    -v of="${ownFlush:-}" -v op="${ownPlain:-}" -v sm="${syncMean:-}" -v rf="${renameFlush:-}" \
    -v rp="${renamePlain:-}" -v calls="${calls:-}" 'BEGIN {
    printf "- %s: wall %.1f against %.1f ms, %+.2f ms per picture; CPU %.1f against %.1f ms, %+.3f ms per picture",
           l, pm * 1000, fm * 1000, (pm - fm) / n * 1000, pc * 1000, fc * 1000, (pc - fc) / n * 1000
    if (sm != "" && rp != "")
      printf "; per picture (strace -T, %d files) fdatasync %.2f ms and rename %.2f ms against rename %.2f ms without: %+.2f ms, %.1f %% of the floor'"'"'s wall time without the flush",
             calls, sm * 1000, rf * 1000, rp * 1000, (sm + rf - rp) * 1000, (sm + rf - rp) * n / fm * 100
    if (of != "" && op != "")
      printf "; bare_loop'"'"'s own CPU %.1f against %.1f ms, %+.3f ms per picture", of * 1000, op * 1000, (of - op) / n * 1000
  }')")
  rm -rf "$folder"
}

flushLines=()
if Wanted flush; then
  MeasureFlush big "$BIG_RUNS" "flush, 16 pictures of 12 MP (bare_loop --flush vs bare_loop)"
  MeasureFlush small "$SMALL_RUNS" "flush, 200 pictures of 640x480 (bare_loop --flush vs bare_loop)"
fi

# ---------------------------------------------------------------------------
# Scan: nothing to turn, nothing to restore.
MeasureScan() {
  local tree=$1 runs=$2 label=$3 target=$4
  echo "Measuring: $label"
  MeasurePair "scan-$tree" "$runs" "" "$(q "$program") $(q "$data/$tree")" \
    "$(q "$scanFloor") $(q "$data/$tree")"
  Report "scan-$tree" "$label" "$target"
}

! Wanted scan || MeasureScan scan5000 "$SCAN_RUNS" "scan, 5,000 upright pictures" 1.2

# ---------------------------------------------------------------------------
# Growth: the same kind of tree at three sizes, 100 pictures a folder.
if Wanted growth; then
  for size in 1000 10000 50000; do
    MeasureScan "grow$size" "$GROWTH_RUNS" "growth, $size upright pictures" -
  done
  declare -A growth floorGrowth
  {
    echo
    echo "Growth (scan of upright trees, 100 pictures a folder; at most linear when the cost of each"
    echo "added picture does not rise by more than 25 % from one step to the next):"
    echo
    echo "| pictures | vellumark | per picture | floor | per picture |"
    echo "|---|---|---|---|---|"
    for size in 1000 10000 50000; do
      read -r pm psd _ fm fsd _ _ < <(Pool "scan-grow$size")
      growth[$size]=$pm
      floorGrowth[$size]=$fm
      awk -v n="$size" -v pm="$pm" -v psd="$psd" -v fm="$fm" -v fsd="$fsd" 'BEGIN {
        printf "| %d | %.1f ms ± %.1f | %.2f µs | %.1f ms ± %.1f | %.2f µs |\n",
               n, pm * 1000, psd * 1000, pm / n * 1e6, fm * 1000, fsd * 1000, fm / n * 1e6 }'
    done
    echo
    # A falling cost per added picture is the caches' doing (the floor shows
    # it too) and no sign of growth beyond linear; a rising one would be.
    awk -v a="${growth[1000]}" -v b="${growth[10000]}" -v c="${growth[50000]}" \
        -v fa="${floorGrowth[1000]}" -v fb="${floorGrowth[10000]}" -v fc="${floorGrowth[50000]}" 'BEGIN {
      first = (b - a) / 9000 * 1e6; second = (c - b) / 40000 * 1e6
      ffirst = (fb - fa) / 9000 * 1e6; fsecond = (fc - fb) / 40000 * 1e6
      printf "- vellumark, cost of each added picture: %.2f µs from 1,000 to 10,000, %.2f µs from 10,000 to 50,000 (%.2f times; the floor %.2f times): %s\n",
             first, second, second / first, fsecond / ffirst, second <= first * 1.25 ? "at most linear" : "NOT linear: the cost per picture rises" }'
  } | tee -a "$summary"
fi

# ---------------------------------------------------------------------------
# Peak resident set in KB from GNU time over RSS_RUNS runs: "min median max".
# The trees are upright, so no jpegtran runs and the figure is vellumark's own.
# The caller reads the line through < <(...), which does not wait for the
# end: the file is gone before the line goes out, or its removal could hit
# the next call's first run.
PeakRss() {
  local i kb=()
  for ((i = 0; i < RSS_RUNS; i++)); do
    /usr/bin/time -f '%M' -o "$results/rss.tmp" "$@" >/dev/null 2>&1 || true
    kb+=("$(tail -1 "$results/rss.tmp")")
  done
  rm -f "$results/rss.tmp"
  printf '%s\n' "${kb[@]}" | sort -n | awk '{ kb[NR] = $1 } END { print kb[1], kb[int((NR + 1) / 2)], kb[NR] }'
}

if Wanted memory; then
  echo "Measuring: peak resident set"
  read -r rss5Lo rss5Med rss5Hi < <(PeakRss "$program" "$data/scan5000")
  read -r rss50Lo rss50Med rss50Hi < <(PeakRss "$program" "$data/grow50000")
  read -r rssUsageLo rssUsageMed rssUsageHi < <(PeakRss "$program")
  read -r rssFloorLo rssFloorMed rssFloorHi < <(PeakRss "$scanFloor" "$data/grow50000")
  read -r rssTrueLo rssTrueMed rssTrueHi < <(PeakRss /bin/true)
  {
    echo
    echo "Peak resident set (GNU time, KB, min / median / max of $RSS_RUNS runs; target ≤ 4096 on 5,000 and flat"
    echo "to 50,000, taken here as medians within 128 KB, the spread of one tree's own runs):"
    echo
    echo "| run | peak RSS (KB) |"
    echo "|---|---|"
    echo "| vellumark, 5,000 pictures | $rss5Lo / $rss5Med / $rss5Hi |"
    echo "| vellumark, 50,000 pictures | $rss50Lo / $rss50Med / $rss50Hi |"
    echo "| vellumark, usage text only (no walk) | $rssUsageLo / $rssUsageMed / $rssUsageHi |"
    echo "| scan_floor, 50,000 pictures | $rssFloorLo / $rssFloorMed / $rssFloorHi |"
    echo "| /bin/true | $rssTrueLo / $rssTrueMed / $rssTrueHi |"
    echo
    echo "- memory, ≤ 4096 KB on 5,000 (largest run): $([ "$rss5Hi" -le 4096 ] && echo met || echo "NOT met")"
    echo "- memory, flat from 5,000 to 50,000: median $rss5Med → $rss50Med KB ($((rss50Med - rss5Med)) KB):" \
      "$([ $((rss50Med - rss5Med)) -le 128 ] && echo met || echo "NOT met")"
  } | tee -a "$summary"
fi

if [ ${#previewLines[@]} -gt 0 ]; then
  {
    echo
    echo "Preview (the cost per file of a file whose maker note holds a preview):"
    echo
    printf '%s\n' "${previewLines[@]}"
  } | tee -a "$summary"
fi

if [ ${#flushLines[@]} -gt 0 ]; then
  {
    echo
    echo "Flush before the rename (fdatasync of the copy; CPU is user + system, jpegtran's included):"
    echo
    printf '%s\n' "${flushLines[@]}"
  } | tee -a "$summary"
fi

{
  echo "- load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
  sort -g "$results/load.log" | awk '{ load[NR] = $1 } END {
    if (NR > 0)
      printf "- load average (1 min) during the run, %d samples 10 s apart: min %s, median %s, max %s\n",
             NR, load[1], load[int((NR + 1) / 2)], load[NR] }'
  echo "- run time: $SECONDS s"
} | tee -a "$summary"
echo
echo "Summary: $summary"
