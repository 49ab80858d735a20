#!/usr/bin/env bash
# Soak run: flies the viewer (zarngl-checked: the real viewer with GL errors
# made fatal and a frame counter read with SIGUSR1) over the baked draft world
# on a private Xvfb server for a given time, sending random key taps (every
# binding), held arrow and page keys, mouse moves and window resizes (down to a
# width or height of 0, which only a window manager's notice can give, and back).
# Every 10 s it samples the frame rate and the viewer's resident memory (in a
# quiet moment at a small window size, see memory_sample). Fails on a crash, a
# GL error, anything on stderr, a hang (no new frame for 10 s) or resident
# memory growing by more than 1 MB after the warm-up (see the verdict below);
# at the end Escape must end the viewer with status 0.
#
#   ./soak.sh [SECONDS]          default 1800; the warm-up is a quarter of it,
#                                at least 20 s and at most 120 s
#   ./soak.sh --build DIR ...    use the build in DIR (default build/)
#   ./soak.sh --world DIR ...    fly over the baked world in DIR (e.g. data)
#                                instead of the draft world
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
build=build
world=
while [ "${1:-}" = "--build" ] || [ "${1:-}" = "--world" ]; do
  [ "$1" = "--build" ] && build=$2 || world=$2
  shift 2
done
duration=${1:-1800}
warmup=$((duration / 4))
[ $warmup -lt 20 ] && warmup=20
[ $warmup -gt 120 ] && warmup=120
hang_seconds=10
growth_limit_kb=1024

if [ ! -x "$build/zarngl-checked" ] || [ ! -x "$build/zarn-xsend" ] || [ ! -x "$build/tools/bake/zarnbake" ]; then
  scripts/deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target zarngl-checked zarn-xsend zarnbake
fi
if [ -z "$world" ]; then
  world=$build/draft-world
  if [ "$(cat "$world/VERSION" 2>/dev/null)" != "$("$build/tools/bake/zarnbake" --stamp draft)" ]; then
    "$build/tools/bake/zarnbake" --preset draft --output "$world" --quiet
  fi
fi
world=$(cd "$world" && pwd)
viewer=$(cd "$build" && pwd)/zarngl-checked
xsend=$(cd "$build" && pwd)/zarn-xsend

work=$(mktemp -d /tmp/zarn-soak-XXXXXX)
xvfb_pid=""
viewer_pid=""
cleanup() {
  [ -n "$viewer_pid" ] && kill -9 "$viewer_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
ln -s "$world" data
cp -r "$root/shaders" shaders

# A display number chosen by the server itself, so that runs side by side never collide.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>display 2>xvfb.log &
xvfb_pid=$!
for _ in $(seq 300); do [ -s display ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 display)"

"$viewer" >out.txt 2>err.txt &
viewer_pid=$!

fail() {
  echo "soak: FAILED: $*" >&2
  if [ -s err.txt ]; then
    echo "soak: the viewer's stderr:" >&2
    sed 's/^/  /' err.txt >&2
  fi
  exit 1
}
alive() { kill -0 "$viewer_pid" 2>/dev/null; }
check_alive() {
  if ! alive; then
    status=0
    wait "$viewer_pid" || status=$?
    viewer_pid=""
    if grep -q "GL error" err.txt; then fail "GL error"; fi
    fail "the viewer ended by itself (status $status)"
  fi
  [ -s err.txt ] && fail "the viewer wrote to stderr"
  return 0
}
# Sends the viewer a signal and prints the rest of the line it answers with,
# the newest line starting with the given tag (the checked build writes it
# from its own thread; see tests/support/checked_viewer.cpp).
ask() {
  local signal=$1 tag=$2 tries=$3 before
  before=$(grep -c "^$tag " out.txt || true)
  kill "-$signal" "$viewer_pid" 2>/dev/null || return 0
  for _ in $(seq "$tries"); do
    [ "$(grep -c "^$tag " out.txt || true)" -gt "$before" ] && break
    sleep 0.02
  done
  grep "^$tag " out.txt | tail -1 | cut -d' ' -f2-
}
# Frames drawn so far (SIGUSR1).
frames() { ask USR1 frames 50; }
# The viewer's heap figures (kB: in use, of which in blocks mapped one by one,
# held from the system), written after it gave its free heap pages back to the
# system (SIGUSR2).
heap() { ask USR2 heap 100; }
# Resident memory by kind (kB): anonymous, file-backed, shared memory.
rss_kinds() { awk '/^RssAnon:/ {a=$2} /^RssFile:/ {f=$2} /^RssShmem:/ {s=$2} END {print a, f, s}' "/proc/$viewer_pid/status"; }
# User and system CPU time of the viewer, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$viewer_pid/stat"; }

window=$(timeout 120 xdotool search --sync --onlyvisible --name '^ZarnGL$' 2>/dev/null | head -1 || true)
[ -n "$window" ] || { check_alive; fail "no window within 120 s"; }
xdotool windowmove --sync "$window" 0 0
xdotool windowfocus --sync "$window"
started=$(date +%s)
while [ "$(frames)" = "" ] || [ "$(frames)" -lt 1 ]; do
  check_alive
  [ $(($(date +%s) - started)) -gt 120 ] && fail "no frame within 120 s of the window"
  sleep 0.5
done
echo "soak: $DISPLAY, window $window, $duration s with $warmup s of warm-up, world $world"

taps=(h plus minus l t 0 1 2 3 4 5 6)
held_keys=(Up Down Left Right Prior Next)
declare -A held=()
width=800
height=450
zero_until=0
count_taps=0; count_holds=0; count_moves=0; count_resizes=0; count_zero=0

random_action() {
  local r=$((RANDOM % 100))
  if [ $r -lt 35 ]; then
    xdotool key "${taps[$((RANDOM % ${#taps[@]}))]}"
    count_taps=$((count_taps + 1))
  elif [ $r -lt 60 ]; then
    local k=${held_keys[$((RANDOM % ${#held_keys[@]}))]}
    if [ -n "${held[$k]:-}" ]; then xdotool keyup "$k"; unset "held[$k]"; else xdotool keydown "$k"; held[$k]=1; fi
    count_holds=$((count_holds + 1))
  elif [ $r -lt 85 ]; then
    xdotool mousemove --window "$window" $((RANDOM % (width + 1))) $((RANDOM % (height + 1)))
    count_moves=$((count_moves + 1))
  elif [ $r -lt 95 ]; then
    width=$((1 + RANDOM % 800)); height=$((1 + RANDOM % 450))
    xdotool windowsize "$window" "$width" "$height"
    count_resizes=$((count_resizes + 1))
  else
    # The real window keeps its size; only the viewer is told it has none.
    if [ $((RANDOM % 2)) -eq 0 ]; then "$xsend" configure "$window" 0 "$height"; else "$xsend" configure "$window" "$width" 0; fi
    zero_until=$(($(date +%s) + 1))
    count_zero=$((count_zero + 1))
  fi
}
# Shows the window at a size and waits (up to 15 s) for two frames drawn at it.
show_at() {
  width=$1; height=$2; zero_until=0
  xdotool windowsize --sync "$window" "$width" "$height"
  "$xsend" configure "$window" "$width" "$height"
  local first waited=0
  first=$(frames)
  while [ $waited -lt 150 ] && [ "$(frames)" -lt $((first + 2)) ]; do sleep 0.1; waited=$((waited + 1)); done
}
# One memory sample; sets rss (the figure judged) and memory_note. What the
# viewer needs is measured apart from what the GL and the allocator hold for a
# while (found with the heap figures and Mesa's llvmpipe on Xvfb):
# - the GL's buffers follow the window's size (16 bytes a pixel with
#   multisampling, some 13 MB at 800 x 450), and Mesa keeps those of the
#   previous size until the next resize: samples are taken at a small size
#   reached through another small one, where either set is some 150 kB;
# - a frame under way holds the renderer's working memory (tens of MB): the
#   viewer is told it has no area, so that it draws nothing, until the frame
#   count stands still;
# - the allocator keeps freed memory resident (10 to 50 MB that come and go,
#   "before trim" in the log): the viewer gives it back to the system before
#   the reading (SIGUSR2, see heap()).
# The key bindings themselves allocate nothing that stays.
memory_sample() {
  local flight_width=$width flight_height=$height
  show_at 96 54
  show_at 80 45
  "$xsend" configure "$window" 0 "$height"
  local last now_frames waited=0
  last=$(frames)
  while [ $waited -lt 30 ]; do
    sleep 0.3; waited=$((waited + 1))
    now_frames=$(frames)
    [ "$now_frames" = "$last" ] && break
    last=$now_frames
  done
  local untrimmed
  untrimmed=$(awk '/^VmRSS:/ {print $2}' "/proc/$viewer_pid/status")
  read -r heap_use heap_mapped heap_held <<<"$(heap)"
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$viewer_pid/status")
  read -r rss_anon rss_file rss_shmem <<<"$(rss_kinds)"
  memory_note="(before trim $untrimmed kB; heap $heap_use kB in use, $heap_held kB held; anon $rss_anon file $rss_file shmem $rss_shmem kB)"
  # The flight goes on at the size it had.
  width=$flight_width; height=$flight_height
  xdotool windowsize --sync "$window" "$width" "$height"
  "$xsend" configure "$window" "$width" "$height"
}
# Back from a zero size: the viewer is told its real size again.
restore_size() {
  if [ $zero_until -ne 0 ] && [ "$(date +%s)" -ge $zero_until ]; then
    "$xsend" configure "$window" "$width" "$height"
    zero_until=0
  fi
}

# Warm-up: every binding once in each state before anything is measured.
xdotool key --delay 100 h h plus minus l l t t 0 0 1 1 2 2 3 3 4 4 5 5 6 6

start=$(date +%s)
end=$((start + duration))
next_sample=$((start + 10))
last_frames=$(frames)
last_frame_change=$(date +%s)
last_change_ticks=$(cpu_ticks)
sample_frames=$last_frames
sample_time=$start
# The verdict: the least of the last $floor_samples samples against the least
# of the first $floor_samples after the warm-up. Even so measured, resident
# memory moves between levels up to some 1.5 MB apart, for half a minute
# and more at times, and back; over two minutes the least of the samples kept
# within 0.5 MB of the run's least in a 30-minute run, while a leak, which
# only grows, lifts it (4 kB a frame failed the run at its first verdict).
# Runs shorter than the warm-up and four minutes give no verdict.
floor_samples=12
samples=()
least_of() { printf '%s\n' "$@" | sort -n | head -1; }
rss_min=999999999; rss_max=0
baseline=""
max_growth=0
min_fps=""; max_fps=0
while [ "$(date +%s)" -lt $end ]; do
  random_action
  restore_size
  sleep "0.$((2 + RANDOM % 6))"
  check_alive
  now=$(date +%s)
  f=$(frames)
  if [ -n "$f" ] && [ "$f" != "$last_frames" ]; then
    last_frames=$f
    last_frame_change=$now
    last_change_ticks=$(cpu_ticks)
  elif [ $((now - last_frame_change)) -gt $hang_seconds ]; then
    # How much CPU the viewer got meanwhile tells a stuck viewer from a starved one.
    fail "no new frame for $((now - last_frame_change)) s (frame $last_frames;" \
      "$(( ($(cpu_ticks) - last_change_ticks) / $(getconf CLK_TCK) )) s of CPU in that time)"
  fi
  if [ "$now" -ge $next_sample ]; then
    memory_sample
    fps=$(awk -v f="$last_frames" -v p="$sample_frames" -v t="$now" -v s="$sample_time" 'BEGIN {printf "%.2f", (f - p) / (t - s)}')
    sample_frames=$last_frames; sample_time=$now
    t=$((now - start))
    if [ $t -lt $warmup ]; then
      echo "soak: ${t} s  frames $last_frames  fps $fps  rss ${rss} kB $memory_note  warm-up"
    else
      samples+=("$rss")
      [ "$rss" -lt "$rss_min" ] && rss_min=$rss
      [ "$rss" -gt "$rss_max" ] && rss_max=$rss
      if [ -z "$min_fps" ] || awk -v a="$fps" -v b="$min_fps" 'BEGIN {exit !(a < b)}'; then min_fps=$fps; fi
      if awk -v a="$fps" -v b="$max_fps" 'BEGIN {exit !(a > b)}'; then max_fps=$fps; fi
      note=""
      if [ ${#samples[@]} -eq $floor_samples ]; then
        baseline=$(least_of "${samples[@]}")
        note="  floor after warm-up ${baseline} kB"
      elif [ ${#samples[@]} -ge $((2 * floor_samples)) ]; then
        growth=$(($(least_of "${samples[@]: -$floor_samples}") - baseline))
        [ $growth -gt $max_growth ] && max_growth=$growth
        note="  floor ${growth} kB above the one after warm-up"
      fi
      echo "soak: ${t} s  frames $last_frames  fps $fps  rss ${rss} kB $memory_note$note"
      if [ -n "$note" ] && [ "${growth:-0}" -gt $growth_limit_kb ]; then
        fail "resident memory grew by $growth kB after the warm-up (least of the last $floor_samples samples)"
      fi
    fi
    next_sample=$((next_sample + 10))
  fi
done

for k in "${!held[@]}"; do xdotool keyup "$k"; done
"$xsend" configure "$window" "$width" "$height"
total_frames=$(frames)
xdotool key Escape
for _ in $(seq 600); do alive || break; sleep 0.1; done
alive && fail "still running 60 s after Escape"
status=0
wait "$viewer_pid" || status=$?
viewer_pid=""
[ $status -eq 0 ] || fail "Escape ended the viewer with status $status"
[ -s err.txt ] && fail "the viewer wrote to stderr"
[ ${#samples[@]} -gt 0 ] || fail "the run ended before the warm-up did: no memory figure"
elapsed=$(($(date +%s) - start))
echo "soak: PASSED $elapsed s, $total_frames frames (mean $(awk -v f="$total_frames" -v t="$elapsed" 'BEGIN {printf "%.2f", f / t}') fps," \
  "10-s samples after warm-up $min_fps .. $max_fps fps); resident memory after warm-up $rss_min .. $rss_max kB," \
  "floor after warm-up ${baseline:-not reached (run longer)} kB, largest floor growth $max_growth kB; $count_taps key taps, $count_holds held-key changes, $count_moves mouse moves," \
  "$count_resizes resizes, $count_zero zero sizes"
