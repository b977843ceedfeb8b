# Sourced by the tests that run the test host (through start_testhost.sh,
# and by window_lib.sh for the tests of the real window that lay their data
# with it). It gives them `scratch` (the scratch folder `work`, removed when
# the test ends, with the processes it names ended), `fail`, `call` (one
# operation through hesto_call), `expect` (a value compared with the one
# wanted), `may_fail` (a command whose failure the test expects),
# `start_host` and `stop_host` (the host $host_bin on the data folder
# $host_data), `fresh_files` (no earlier run's output where a background job
# is to write), `upload` (a file in chunks), `sign_in`, `dialog` (the next
# native dialog's answer), `backup_grant` and `mount_namespace` (a mount
# namespace of the test's own), `own_mount_namespace`, `mount_or_skip` and
# `bindfs_mount` (root's mounts in a namespace of the test's own, undone by
# `unmount_all`), `start_answering` (the host with its start-up boxes
# answered), `first_line` (the first whole line a process writes, which
# the starters wait for), `need_tools`, `filler_png`, the office's photos
# and clients (`stored_photo`, `add_client`, `client_ids`, `served`,
# `not_served`), `damage_database`, `hold_database` (another program holding
# a database), `ended` (a wait for a process's end) and `stop_disk` (a FUSE
# photos disk made silent).

# The folder of these helpers, where the Python client of the host lives too
# (host_client.py).
host_tests=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# scratch: a fresh scratch folder `work`. When the test ends the host (pid),
# every process named in stop_at_exit and the one whose id a file
# $work/window.pid holds (a window started where this shell cannot see it)
# are ended, and the folder is removed (once that window has ended: until
# then its web processes may still write into it).
scratch() {
  work=$(mktemp -d)
  pid=""
  stop_at_exit=""
  trap cleanup EXIT
}
cleanup() {
  local each
  for each in $pid $stop_at_exit; do
    if kill -0 "$each" 2>/dev/null; then kill "$each" 2>/dev/null || true; fi
  done
  if [ -s "$work/window.pid" ]; then
    each=$(cat "$work/window.pid")
    kill "$each" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$each" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
fail() { echo "FAIL: $*" >&2; exit 1; }
call() {  # call COMMAND PAYLOAD -> the answer body on standard output (a call that hangs gives up)
  curl -s --max-time 120 -X POST -H 'Content-Type: application/json' \
    --data-binary "{\"command\":\"$1\",\"payload\":$2}" "$base/ipc/hesto_call"
}
expect() {  # expect WHAT GOT WANT
  [ "$2" == "$3" ] || fail "$1: got $2, want $3"
}
# may_fail COMMAND...: runs COMMAND, whose failure the test expects (a call
# cut off when the test kills the host): a failure of it neither ends the
# test (set -e) nor trips an ERR trap that reports a failed step.
may_fail() { "$@" || true; }

# first_line FILE PID TRIES: waits until FILE, which the process PID writes,
# holds a whole first line (ended by a newline: a line still being written
# does not count), looking TRIES times 0.05 s apart; sets `line` to it.
# Answers 1 where the process ended with no whole line written, 2 where the
# tries ran out; `line` is empty then. The starter of PID removes FILE before
# the start (fresh_files): else an earlier run's line would count.
first_line() {
  local file=$1 process=$2 tries=$3
  line=""
  for _ in $(seq 1 "$tries"); do
    [ -f "$file" ] && IFS= read -r line <"$file" && return 0
    if ! kill -0 "$process" 2>/dev/null; then
      # It may have written its line just before it ended.
      [ -f "$file" ] && IFS= read -r line <"$file" && return 0
      line=""
      return 1
    fi
    sleep 0.05
  done
  line=""
  return 2
}

# start_host OUT ERR [PREFIX...]: starts the host on $host_data ($work/data
# where it is not set; through the command PREFIX, when given, which ends by
# running the rest of its arguments), its output in OUT and its errors in
# ERR, and waits for its first line; sets pid, port, base. OUT and ERR may
# hold an earlier run's lines: they are removed first (fresh_files), since
# the new process opens them only once it runs.
start_host() {
  local out=$1 err=$2 line status=0
  shift 2
  fresh_files "$out" "$err"
  "$@" "$host_bin" --data-dir "${host_data:-$work/data}" >"$out" 2>"$err" &
  pid=$!
  # A start on a busy machine (a check of the data, a restore's recovery)
  # may take some seconds.
  first_line "$out" "$pid" 600 || status=$?
  [ "$status" -ne 1 ] || { cat "$err" >&2; fail "test host ended during start-up"; }
  [[ "$line" =~ ^listening\ on\ http://127\.0\.0\.1:([0-9]+)$ ]] ||
    fail "unexpected first line: $line (the host's last words: $(tail -n 5 "$err" | tr '\n' ' '))"
  port="${BASH_REMATCH[1]}"
  base="http://127.0.0.1:$port"
}
# fresh_files FILE...: removes the files a background job is about to write,
# before it starts. Such a job opens (and empties) them in its own process,
# some moment after it was started: until then a wait for its output would
# read what an earlier run left there.
fresh_files() {
  rm -f -- "$@"
}
# stop_host: ends the running host and waits for it.
stop_host() {
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
# ended PID SECONDS: sets result to the exit status of PID (a child of this
# shell) once it ended (waiting up to SECONDS), or to "running".
ended() {
  result=running
  for _ in $(seq 1 $(($2 * 10))); do
    if ! kill -0 "$1" 2>/dev/null; then
      result=0
      wait "$1" || result=$?
      return 0
    fi
    sleep 0.1
  done
}
# upload FILE MIME ROLE -> the finished item's JSON. Chunks of 1 MiB as
# Base64, posted by a small client that keeps one connection.
upload() {
  PYTHONPATH="$host_tests" python3 - "$base" "$1" "$2" "$3" <<'PY'
import base64, json, sys
from host_client import call, connect
base, path, mime, role = sys.argv[1:]
conn = connect(base)
data = open(path, "rb").read()
begun = call(conn, "media_begin", {"name": path.rsplit("/", 1)[-1], "mime": mime, "role": role})
media_id = begun["id"]
for offset in range(0, len(data), 1 << 20):
    piece = data[offset:offset + (1 << 20)]
    answer = call(conn, "media_chunk", {"id": media_id, "offset": offset, "data": base64.b64encode(piece).decode()})
    assert answer.get("written") == offset + len(piece), answer
print(json.dumps(call(conn, "media_finish", {"id": media_id}), sort_keys=True))
PY
}

# save_house_with_two_photos: uploads two small PNG photos (made in $work as
# a.png and b.png) and saves a house holding them; sets photo_a, photo_b
# and property to their ids.
save_house_with_two_photos() {
  { printf '\x89PNG\r\n\x1a\n'; head -c 992 /dev/zero | tr '\0' A; } >"$work/a.png"
  { printf '\x89PNG\r\n\x1a\n'; head -c 1992 /dev/zero | tr '\0' B; } >"$work/b.png"
  photo_a=$(jq -r .id <<<"$(upload "$work/a.png" image/png public)")
  photo_b=$(jq -r .id <<<"$(upload "$work/b.png" image/png public)")
  local input="{\"specifications\":{\"propertyType\":\"house\",\"district\":\"المنصور\",\"areaSqm\":\"200\"},\
\"offer\":{\"transactionType\":\"sale\",\"askingPrice\":\"150000\"},\"media\":[\"$photo_a\",\"$photo_b\"]}"
  property=$(jq -r .id <<<"$(call property_save "{\"input\":$input}")")
  [ -n "$property" ] && [ "$property" != null ] || fail "the property was not saved"
}
# stored_photo FILE: a photo uploaded and held by a house of its own (the
# office's photo, which backups take), its id on standard output.
stored_photo() {
  local id input
  id=$(jq -r .id <<<"$(upload "$1" image/png public)")
  input="{\"specifications\":{\"propertyType\":\"house\",\"district\":\"الكرادة\",\"areaSqm\":\"120\"},\
\"offer\":{\"transactionType\":\"sale\",\"askingPrice\":\"90000\"},\"media\":[\"$id\"]}"
  jq -e .id <<<"$(call property_save "{\"input\":$input}")" >/dev/null || fail "the house of photo $id was not saved"
  echo "$id"
}
# add_client ID: a client of that id saved; client_ids: the ids of the
# office's clients, sorted, as one JSON array.
add_client() {
  local client="{\"id\":\"$1\",\"name\":\"زبون $1\",\"phone\":\"07705558891\",\"type\":\"rent\",\"propertyType\":\"apartment\",\
\"period\":\"monthly\",\"min\":\"\",\"max\":\"900000\",\"maxArea\":\"\",\"criteria\":{},\"active\":true,\"notes\":\"\"}"
  jq -e '.client.id' <<<"$(call client_save "{\"client\":$client}")" >/dev/null || fail "the client $1 was not saved"
}
client_ids() { jq -c '[.[].id] | sort' <<<"$(call clients_list '{}')"; }
# served WHAT ID FILE...: the photo ID is served byte for byte as one of the
# FILEs. A failure says what the host and its log said last.
served() {
  local what=$1 id=$2 each
  shift 2
  curl -s --max-time 60 -o "$work/read" "$base/media/$id" ||
    fail "$what: photo $id was not answered (curl $?; host: $(tail -n 5 "$work"/*.err 2>/dev/null | tr '\n' ' '))"
  for each; do cmp -s "$work/read" "$each" && return 0; done
  fail "$what: photo $id is not served whole ($(stat -c %s "$work/read") bytes; log: $(grep -E 'restore|swap|photo' \
"${host_data:-$work/data}/logs/hesto.log" 2>/dev/null | tail -n 8 | tr '\n' ' '))"
}
# not_served WHAT ID: the photo ID is answered 404.
not_served() {
  expect "$1: photo $2" "$(curl -s -o /dev/null -w '%{http_code}' "$base/media/$2")" 404
}
# damage_database FOLDER: bytes written over the middle of the database file
# of the data folder FOLDER (its journal files gone first).
damage_database() {
  rm -f "$1/hesto.sqlite-wal" "$1/hesto.sqlite-shm"
  head -c 8192 /dev/urandom | dd of="$1/hesto.sqlite" bs=4096 seek=1 conv=notrunc status=none
}
# hold_database DB [WHAT]: another program (sqlite3) holds the database file
# DB under an exclusive lock, once this returns, until its input, the file
# descriptor held_fd, is closed (exec {held_fd}>&-) or it is killed; its id
# is held_by, also in stop_at_exit. Fails, naming WHAT, where it ends first
# or does not hold it within 10 s.
hold_database() {
  local what=${2:-$1}
  holds=$((${holds:-0} + 1))
  local pipe="$work/hold-$holds"
  mkfifo "$pipe"
  sqlite3 "$1" <"$pipe" >/dev/null &
  held_by=$!
  stop_at_exit="${stop_at_exit:-} $held_by"
  exec {held_fd}>"$pipe"
  echo "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT 1;" >&"$held_fd"
  # It writes the file $pipe.held once its lock is taken.
  printf '.once %s\nSELECT 1;\n' "$pipe.held" >&"$held_fd"
  for _ in $(seq 1 200); do
    [ -s "$pipe.held" ] && return 0
    kill -0 "$held_by" 2>/dev/null || fail "$what: the other program ended before it held the database"
    sleep 0.05
  done
  fail "$what: the other program did not hold the database within 10 s"
}

# sign_in OPERATION [PAYLOAD [WHAT]]: signs in with the test office's code
# and password (office_code_create on a fresh folder, session_login after a
# restart; PAYLOAD where given), waiting while the host is still opening the
# data; fails with WHAT (the operation) and the answer.
sign_in() {
  local answer payload=${2:-'{"code":"2468","password":"2468"}'}
  for _ in $(seq 1 100); do
    answer=$(call "$1" "$payload")
    grep -q 'DATA_OPENING' <<<"$answer" || break
    sleep 0.05
  done
  jq -e '.epoch' <<<"$answer" >/dev/null || fail "${3:-$1}: $answer"
}
# need_tools TOOL...: fails where a tool the test runs is not installed.
need_tools() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh installs it)"
  done
}
# filler_png FILE BYTES LETTER: a small file FILE that passes for a PNG (its
# signature, then BYTES times LETTER), readable by every user.
filler_png() {
  { printf '\x89PNG\r\n\x1a\n'; head -c "$2" /dev/zero | tr '\0' "$3"; } >"$1"
  chmod 644 "$1"
}
# ordinary_user: `runner`, the command prefix that runs the rest of its
# arguments as an ordinary user (as root: nobody, since root reads and
# writes anyway, with the scratch folder made passable to it; else this
# user, with no prefix); `as_user` runs one command so, and `make_own`
# gives that user folders made by this one.
ordinary_user() {
  runner=()
  if [ "$(id -u)" -eq 0 ]; then
    command -v setpriv >/dev/null || fail "setpriv (util-linux) is not installed"
    id nobody >/dev/null 2>&1 || fail "there is no user nobody"
    runner=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups)
    chmod 755 "$work"
  fi
}
as_user() { "${runner[@]}" "$@"; }
make_own() {
  if [ ${#runner[@]} -gt 0 ]; then chown nobody "$@"; fi
}

# start_answering NAME ANSWERS [WHAT]: starts the host as the ordinary user
# (runner) on $host_data with the start-up boxes answered in turn by ANSWERS
# (--startup-answers), its output in $work/NAME.out and its errors in
# $work/NAME.err; waits up to 30 s for it to listen and sets pid and base.
# Fails, naming WHAT (NAME where not given), where it ends or says anything
# else first.
start_answering() {
  local what=${3:-$1} line status=0
  fresh_files "$work/$1.out" "$work/$1.err"
  "${runner[@]}" "$host_bin" --data-dir "$host_data" --startup-answers "$2" >"$work/$1.out" 2>"$work/$1.err" &
  pid=$!
  first_line "$work/$1.out" "$pid" 600 || status=$?
  [ "$status" -ne 1 ] || fail "$what: the host ended during start-up: $(cat "$work/$1.err")"
  [[ "$line" =~ ^listening\ on\ (http://127\.0\.0\.1:[0-9]+)$ ]] ||
    fail "$what: the host did not open: $(cat "$work/$1.err")"
  base="${BASH_REMATCH[1]}"
}

# dialog ANSWER: what the next native dialog answers (a chosen path).
dialog() {
  curl -s -o /dev/null -X POST --data-binary "{\"answer\":\"$1\"}" "$base/test/dialog" ||
    fail "the test dialog's answer was not taken (curl $?)"
}
# backup_grant: the access grant the backup operations ask for.
backup_grant() {
  jq -e '.epoch' <<<"$(call access_authorize '{"password":"2468","scope":"backup"}')" >/dev/null || fail "backup grant"
}
# save WHAT OPERATION PAYLOAD PATH: a save to a place the user chose (the
# dialog answers PATH, the backup's grant asked first); prints the answer.
save() {
  if [ "$2" == backup_create ]; then backup_grant; fi
  dialog "$4"
  call "$2" "$3"
}
# saved WHAT ANSWER: the answer is no refusal.
saved() {
  [ "$(jq -r '.code // "saved"' <<<"$2")" == saved ] || fail "$1: $2"
}
# an_archive WHAT FILE ENTRY: FILE is a sound ZIP archive holding ENTRY.
an_archive() {
  unzip -tq "$2" >/dev/null 2>&1 || fail "$1: $2 is no sound archive"
  unzip -Z1 "$2" >"$work/listing" || fail "$1: $2 cannot be listed"
  grep -qx "$3" "$work/listing" || fail "$1: $2 does not hold $3"
}
# three_saves WHAT FOLDER NAME PHOTO FILE: a manual backup, the support file
# and a copy of the photo PHOTO (an id; FILE holds its bytes) saved in
# FOLDER as NAME.hestobak, NAME.zip and NAME.png, each answered saved and
# holding what it should.
three_saves() {
  local what=$1 dir=$2 name=$3 answer
  backup_grant
  dialog "$dir/$name.hestobak"
  answer=$(call backup_create '{}')
  saved "$what: the backup" "$answer"
  expect "$what: the backup's name" "$(jq -r .fileName <<<"$answer")" "$name.hestobak"
  an_archive "$what: the backup" "$dir/$name.hestobak" manifest.json

  dialog "$dir/$name.zip"
  saved "$what: the support file" "$(call diagnostics_export '{}')"
  an_archive "$what: the support file" "$dir/$name.zip" diagnostics.json

  dialog "$dir/$name.png"
  saved "$what: the copy of a photo" "$(call media_export "{\"id\":\"$4\",\"path\":\"$dir/$name.png\"}")"
  cmp -s "$dir/$name.png" "$5" || fail "$what: the copy of a photo is not the photo"
}
# code_of ANSWER: the answer's error code, or "saved".
code_of() { jq -r '.code // "saved"' <<<"$1"; }
# mount_namespace: prints the command that runs the rest of its arguments in
# a mount namespace of its own: plain `unshare --mount` where this user may
# (root), else inside a user namespace of its own, where a user without
# privileges may bind a folder too. Each is tried with a real bind mount.
# Where neither works it writes why in $work/unshare.err and answers 1 when
# the machine denies this user the mount (the only reason a step may be
# skipped), 2 for any other failure.
mount_namespace() {
  local try said=""
  mkdir -p "$work/probe-from" "$work/probe-to"
  : >"$work/unshare.err"
  for try in "unshare --mount --propagation private" "unshare --user --map-root-user --mount --propagation private"; do
    if said=$($try mount --bind "$work/probe-from" "$work/probe-to" 2>&1); then echo "$try"; return 0; fi
    echo "$try: $said" >>"$work/unshare.err"
  done
  case ${said,,} in
    *"operation not permitted"* | *"permission denied"* | *"no space left on device"* | *"invalid argument"*) return 1 ;;
  esac
  return 2
}

# no_mount_namespace WHAT STATUS: after mount_namespace answered STATUS,
# says that the step WHAT is skipped where the
# machine denies the mount, and fails the test otherwise.
skipped=""
no_mount_namespace() {
  [ "$2" -eq 1 ] || fail "$1: no mount namespace could be made, and not for want of a privilege: $(cat "$work/unshare.err")"
  echo "SKIPPED: $1: this user may make no mount namespace here, neither plain nor in a user" \
    "namespace of its own ($(tail -n 1 "$work/unshare.err"))"
  skipped=1
}

# skip WHY: the whole test is skipped, for the reason WHY (a privilege or a
# device the machine denies): it says so and ends with 77.
skip() {
  echo "SKIPPED: $*"
  exit 77
}

# own_mount_namespace WHAT SCRIPT [ARGS...]: where not yet done, runs the
# test SCRIPT again with its ARGS in a mount namespace of its own, so that
# its mounts are seen by no other process and go with it, and ends with its
# status; inside that namespace it returns at once. WHAT (the mounts the
# test makes) needs root: as another user, or where the namespace is
# denied, the test is skipped.
own_mount_namespace() {
  local what=$1 said
  shift
  [ -z "${HESTO_TEST_MOUNT_NAMESPACE:-}" ] || return 0
  [ "$(id -u)" -eq 0 ] || skip "$what needs root, and this user is $(id -un)"
  if ! said=$(unshare --mount --propagation private true 2>&1); then
    case ${said,,} in
      *"operation not permitted"* | *"permission denied"*) skip "no mount namespace may be made here ($said)" ;;
      *) fail "no mount namespace could be made, and not for want of a privilege: $said" ;;
    esac
  fi
  HESTO_TEST_MOUNT_NAMESPACE=1 exec unshare --mount --propagation private "$@"
}

# mount_or_skip WHAT COMMAND...: runs the mount COMMAND, whose last argument
# is the mount point, kept in `mounted`; a refusal for want of a privilege
# or a device (a FUSE device, a loop device) skips the test, unless a mount
# of that WHAT was made before (the machine allows it: the refusal is a
# fault), and any other failure fails it. Where it is used, unmount_all is
# the test's EXIT trap: it ends the host and undoes the mounts, the last
# first, before the scratch folder goes.
mounted=()
declare -gA mount_allowed=()
# mount_refused WHAT SAID: the end of a mount of WHAT refused with SAID for
# want of a privilege or a device.
mount_refused() {
  [ -z "${mount_allowed[$1]:-}" ] || fail "$1: the mount was refused after the machine had allowed one ($2)"
  skip "$1: the machine denies the mount ($2)"
}
mount_or_skip() {
  local what=$1 said
  shift
  if ! said=$("$@" 2>&1); then
    case ${said,,} in
      *"operation not permitted"* | *"permission denied"* | *"fuse device not found"* | *"device not found"* | \
        *"no such device"* | *"loop device"*) mount_refused "$what" "$said" ;;
      *) fail "$what: the mount failed: $said" ;;
    esac
  fi
  mount_allowed[$what]=1
  mounted+=("${@: -1}")
}
# bindfs_mount STORE WHERE: the folder STORE mounted at WHERE with bindfs,
# every file there the owner's and group's of the folder that holds WHERE.
# bindfs runs in the foreground of a process of this test's, fuse_pid, so
# that its daemon can be stopped and ended by its own id. A refusal for want
# of a privilege or the FUSE device skips the test (as mount_or_skip does),
# any other failure fails it; WHERE is kept in `mounted`. Its errors go to
# $work/bindfs.err.
bindfs_mount() {
  local owner group
  owner=$(stat -c %U "$(dirname "$2")")
  group=$(stat -c %G "$(dirname "$2")")
  bindfs -f --force-user="$owner" --force-group="$group" --create-for-user="$owner" --create-for-group="$group" \
    "$1" "$2" 2>"$work/bindfs.err" &
  fuse_pid=$!
  for _ in $(seq 1 100); do
    mountpoint -q "$2" && break
    if ! kill -0 "$fuse_pid" 2>/dev/null; then
      case $(tr '[:upper:]' '[:lower:]' <"$work/bindfs.err") in
        *"operation not permitted"* | *"permission denied"* | *"fuse device not found"*)
          mount_refused "bindfs" "$(cat "$work/bindfs.err")" ;;
        *) fail "bindfs: the mount failed: $(cat "$work/bindfs.err")" ;;
      esac
    fi
    sleep 0.05
  done
  mountpoint -q "$2" || fail "bindfs: nothing mounted at $(basename "$2")"
  mount_allowed[bindfs]=1
  mounted+=("$2")
}
# stop_disk DAEMON FILE [WHAT]: the FUSE daemon DAEMON stopped (SIGSTOP),
# and waited on until the kernel answers no look at FILE, on its disk, from
# its cache (a stat not answered within a second is killed), at least 3 s
# after the stop. Fails, naming WHAT, where the kernel still answers 30
# tries on. A script on the virtual screen gets it through declare -f
# (in_display gives it ended).
stop_disk() {
  local from=$SECONDS probe
  kill -STOP "$1"
  sleep 3
  for _ in $(seq 1 30); do
    stat -c %i "$2" >/dev/null 2>&1 &
    probe=$!
    ended "$probe" 1
    if [ "$result" == running ]; then
      kill -KILL "$probe"
      wait "$probe" 2>/dev/null || true
      return 0
    fi
  done
  fail "${3:+$3: }the kernel still answers for the stopped photos disk $((SECONDS - from)) s on"
}
unmount_all() {
  local each index
  stop_host_quietly
  for ((index = ${#mounted[@]} - 1; index >= 0; index--)); do
    each=${mounted[index]}
    umount "$each" 2>/dev/null || umount -l "$each" 2>/dev/null || true
  done
  cleanup
}
# unmount WHERE: undoes the mount at WHERE that mount_or_skip made.
unmount() {
  umount "$1" || fail "$1 could not be unmounted"
  local kept=() each
  for each in "${mounted[@]}"; do [ "$each" == "$1" ] || kept+=("$each"); done
  mounted=("${kept[@]}")
}
stop_host_quietly() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}

# passed TEXT: the test's last word. Where a step was skipped it ends with
# the status 77, which the test's SKIP_RETURN_CODE makes ctest show as
# skipped: what ran passed, but not all of it ran.
passed() {
  echo "$1"
  if [ -n "$skipped" ]; then
    echo "a step was skipped (see SKIPPED above)"
    exit 77
  fi
}

