#!/usr/bin/env bash
# What a finish that copies a large video onto the photos disk costs the
# other commands. `media` is an ext4 disk of its own (a loop device on an
# image file) held to USB-stick speed (HESTO_BENCH_DISK_RATE bytes a second
# of writing, default 20 MiB/s, through the block I/O controller: cgroup v1
# blkio.throttle.write_bps_device, or cgroup v2 io.max with the host in a
# group of its own). Through the test host, 400 properties are saved and a
# 20 MiB video is stored on that disk; then the 95th percentile of
# properties_search and of a 1 MiB range request of that video is measured
# with nothing else running, and again while media_finish moves a 1 GiB
# video (HESTO_BENCH_VIDEO_MB) from the staging folder onto the disk. Prints
# each percentile beside its floor (the same request without the copy) as a
# ratio, with the copy's own speed (which shows the throttle held).
#
# Mounting and throttling need root; where the machine denies them, `media`
# is a folder on another file system (/dev/shm) without any throttle, and
# the output says so.
#
#   bench/media_copy_latency.sh [hesto-testhost]   (default build/bin/hesto-testhost)
#   HESTO_BENCH_VIDEO_MB=1024 HESTO_BENCH_DISK_RATE=20971520
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
host_bin="$(realpath "${1:-$here/build/bin/hesto-testhost}")"
video_mb="${HESTO_BENCH_VIDEO_MB:-1024}"
rate="${HESTO_BENCH_DISK_RATE:-20971520}"
for tool in python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
pid="" device="" throttle_file="" group="" shm_media=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [ -n "$throttle_file" ] && [ -n "$device" ]; then
    if [ -n "$group" ]; then echo "$(device_number) wbps=max" >"$throttle_file" 2>/dev/null || true
    else echo "$(device_number) 0" >"$throttle_file" 2>/dev/null || true; fi
  fi
  if [ -n "$group" ]; then rmdir "$group" 2>/dev/null || true; fi
  if [ -n "$device" ]; then
    umount "$work/data/media" 2>/dev/null || true
    losetup -d "$device" 2>/dev/null || true
  fi
  if [ -n "$shm_media" ]; then rm -rf "$shm_media"; fi
  rm -rf "$work"
}
trap cleanup EXIT
device_number() { printf '%d:%d' "0x$(stat -c %t "$device")" "0x$(stat -c %T "$device")"; }

mkdir -p "$work/data"
disk="an unthrottled folder on /dev/shm (mounting or throttling denied here)"
if [ "$(id -u)" -eq 0 ] && command -v losetup >/dev/null && command -v mkfs.ext4 >/dev/null; then
  truncate -s "$((video_mb * 2 + 512))M" "$work/photos.img"
  mkfs.ext4 -q -F "$work/photos.img"
  mkdir "$work/data/media"
  if device=$(losetup -f --show "$work/photos.img" 2>/dev/null) && mount "$device" "$work/data/media" 2>/dev/null; then
    chmod 700 "$work/data/media"
    if [ -w /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device ]; then
      throttle_file=/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
      echo "$(device_number) $rate" >"$throttle_file"
      disk="a loop ext4 disk written at $rate bytes/s at most (cgroup v1 blkio throttle)"
    elif grep -qw io /sys/fs/cgroup/cgroup.controllers 2>/dev/null; then
      group="/sys/fs/cgroup/hesto-bench-$$"
      echo "+io" >/sys/fs/cgroup/cgroup.subtree_control 2>/dev/null || true
      mkdir "$group"
      throttle_file="$group/io.max"
      echo "$(device_number) wbps=$rate" >"$throttle_file"
      disk="a loop ext4 disk written at $rate bytes/s at most (cgroup v2 io.max)"
    else
      disk="a loop ext4 disk, unthrottled (no block I/O controller here)"
    fi
  else
    device=""
    rmdir "$work/data/media"
  fi
fi
if [ ! -d "$work/data/media" ]; then
  shm_media=$(mktemp -d /dev/shm/hesto-bench-media-XXXXXX)
  ln -s "$shm_media" "$work/data/media"
fi

"$host_bin" --data-dir "$work/data" >"$work/out" 2>"$work/err" &
pid=$!
if [ -n "$group" ]; then echo "$pid" >"$group/cgroup.procs"; fi
for _ in $(seq 1 200); do [ -s "$work/out" ] && break; sleep 0.05; done
[[ "$(head -n 1 "$work/out")" =~ ^listening\ on\ (http://127\.0\.0\.1:[0-9]+)$ ]] || { cat "$work/err" >&2; exit 1; }
base="${BASH_REMATCH[1]}"
echo "photos disk: $disk"

PYTHONPATH="$here/shell/tests" python3 - "$base" "$video_mb" <<'PY'
import base64, http.client, os, random, sys, threading, time
from host_client import call, connect, create_office

base, video_mb = sys.argv[1], int(sys.argv[2])
conn = connect(base)
create_office(conn, "2468")
districts = ["المنصور", "الكرادة", "زيونة", "اليرموك", "الأعظمية", "الجادرية", "حي الجامعة", "البياع"]
for n in range(400):
    call(conn, "property_save", {"input": {
        "specifications": {"propertyType": "house", "district": districts[n % len(districts)], "areaSqm": str(150 + n)},
        "offer": {"transactionType": "sale", "askingPrice": str(100000 + 1000 * n)}}})

def upload(size, head=b"\x00\x00\x00\x18ftypisom"):
    conn = connect(base)  # the host closes a connection left idle for 2 s
    media_id = call(conn, "media_begin", {"name": "tour.mp4", "mime": "video/mp4", "role": "public"})["id"]
    piece_size = 1 << 20
    filler = os.urandom(piece_size)
    for offset in range(0, size, piece_size):
        piece = filler[:min(piece_size, size - offset)]
        if offset == 0:
            piece = head + piece[len(head):]
        answer = call(conn, "media_chunk", {"id": media_id, "offset": offset, "data": base64.b64encode(piece).decode()})
        assert answer.get("written") == offset + len(piece), answer
    return media_id

small = 20 << 20
viewed = upload(small)
call(connect(base), "media_finish", {"id": viewed})

def open_connections():
    global search_conn, range_conn
    search_conn, range_conn = connect(base), connect(base)

def again_on_a_closed_connection(step, which):
    # The host closes a connection left idle for 2 s (one that waited behind
    # another request, say): the request is sent again on a fresh one, its
    # time counted from the first try.
    try:
        return step(globals()[which])
    except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError):
        globals()[which] = connect(base)
        return step(globals()[which])

def search(c):
    call(c, "properties_search", {"search": "المنصور"})

def read_range(c):
    first = random.randrange(0, small - (1 << 20))
    c.request("GET", f"/media/{viewed}", headers={"Range": f"bytes={first}-{first + (1 << 20) - 1}"})
    response = c.getresponse()
    body = response.read()
    assert response.status == 206 and len(body) == 1 << 20, (response.status, len(body))

def timed_search():
    start = time.perf_counter()
    again_on_a_closed_connection(search, "search_conn")
    return time.perf_counter() - start

def timed_range():
    start = time.perf_counter()
    again_on_a_closed_connection(read_range, "range_conn")
    return time.perf_counter() - start

def sample(searches, ranges, keep_going):
    # Searches and range requests each on a thread of their own, as the page
    # and the video player send them.
    def each(timed, into):
        while keep_going():
            into.append(timed())
            time.sleep(0.02)
    threads = [threading.Thread(target=each, args=(timed_search, searches)),
               threading.Thread(target=each, args=(timed_range, ranges))]
    for t in threads: t.start()
    for t in threads: t.join()

def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(0.95 * len(ordered)))]

open_connections()
for _ in range(20):  # warm the caches and the host's threads
    timed_search(); timed_range()
floor_searches, floor_ranges = [], []
deadline = time.monotonic() + 15
sample(floor_searches, floor_ranges, lambda: time.monotonic() < deadline)

big = video_mb << 20
moved = upload(big)
done = threading.Event()
finished = {}
def finish():
    finish_conn = http.client.HTTPConnection(conn.host, conn.port, timeout=3600)
    start = time.perf_counter()
    finished["answer"] = call(finish_conn, "media_finish", {"id": moved})
    finished["seconds"] = time.perf_counter() - start
    done.set()
worker = threading.Thread(target=finish)
copy_searches, copy_ranges = [], []
open_connections()
timed_search(); timed_range()
worker.start()
time.sleep(0.2)
sample(copy_searches, copy_ranges, lambda: not done.is_set())
worker.join()
assert finished["answer"]["bytes"] == big, finished["answer"]

ms = lambda s: f"{s * 1000:.2f} ms"
print(f"the copy: {video_mb} MiB in {finished['seconds']:.1f} s ({big / finished['seconds'] / 1e6:.1f} MB/s); "
      f"{len(copy_searches)} searches and {len(copy_ranges)} range requests during it, "
      f"{len(floor_searches)} and {len(floor_ranges)} without")
print(f"properties_search p95 during the copy: {ms(p95(copy_searches))} vs {ms(p95(floor_searches))} without = "
      f"{p95(copy_searches) / p95(floor_searches):.2f}x (goal <= 2x)")
print(f"video range request p95 during the copy: {ms(p95(copy_ranges))} vs {ms(p95(floor_ranges))} without = "
      f"{p95(copy_ranges) / p95(floor_ranges):.2f}x (goal <= 2x)")
PY
