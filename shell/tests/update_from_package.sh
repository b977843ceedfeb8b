#!/usr/bin/env bash
# An update from the real release package, end to end, under Xvfb.
#
# 1. A minisign key of the test's own, a certificate authority of its own and
#    a local HTTPS server for the update host's files.
# 2. scripts/release.sh builds version N (the project's) for that host, with
#    the test's key and CA (build-update-test/, with the default preset's
#    settings, as build/ has them, so that the compiler cache serves all that
#    build/ compiled but the few files that carry the version, the update
#    settings and the front end), and the package is installed as an
#    office installs it: unzipped, then its install step, into a home folder
#    whose path holds a space. The desktop entry and the metainfo validate.
# 3. The test host lays office data (the office code, a property with a
#    photo); the program starts from the desktop entry, as the menu starts
#    it.
# 4. scripts/release.sh builds version N+1 and its feed, which the server
#    then serves; version N finds it (hesto_update_check) and installs it
#    (hesto_update_install: download, signature check, program-folder swap,
#    restart), started from the page's notice list once the pop-up has gone,
#    with real key presses: first against a feed whose signature is of
#    another file (the list shows the update's own message, the program stays
#    as it was), then against the real feed.
# 5. The same process now runs N+1 from the same program folder, which holds
#    the N+1 package's files and nothing is left beside it; the office data
#    are untouched (the photo byte for byte, the database's content row for
#    row); the page shows N+1 after sign-in. Started again from the desktop
#    entry, the program is N+1.
# 6. The menu follows the program: the installed metainfo names N+1, and the
#    desktop entry still starts this program folder.
# 7. A feed naming N+2 that serves the N package with its valid signature (a
#    replayed older release) is refused: the program stays N+1 and the log
#    names both versions.
# 8. An update cut short by kill -9 while it downloads (the server stalls
#    half way) leaves its scratch beside the program folder; the program
#    started again from the desktop entry removes it, and runs N+1.
# 9. A release whose program asks for a library this computer lacks (the
#    N+1 package with libwebp.so.7 renamed libwebq.so.7 in its program,
#    signed again) is refused before it replaces anything: the page shows
#    the install failure's text, the log names the loader's message, and
#    the program starts again from the menu as N+1.
# 10. A release whose program passes its start check but does not come up
#    once in place: the old program is put back and started again, and
#    nothing of the attempt is left beside it but the record of the put-back.
# 11. A release that crashes once its data are open (its program aborts in
#    the database open, a shared object preloaded by the package's "hesto"
#    script, before it has told the guard that the office data are open): the
#    guard puts the old program back and starts it again, it opens the
#    office, the record of the put-back names the crashing release, and the
#    office data are unchanged byte for byte.
# 12. A release installed while the menu starts HESTO during the restart
#    (the restarted program holds itself right after its exec, so the launch
#    takes the data folder every time): the launched program opens the
#    office, the restarted one hands its word over and ends, the new program
#    stays in place and the old one is removed, not put back; the office data
#    are unchanged. The release has the same database schema (this build has
#    no later schema to migrate to).
# 13. A release that crashes while it opens the data, started from the menu
#    while the restart is held: the restarted program hands the office over
#    to it, the guard waits for that window, which crashes; the old program
#    is put back (no window comes back by itself) and opens the office at
#    the next start from the menu; the put-back is recorded.
# 14. The guard killed under a crashing release: the README's way back
#    (release N's install.sh, then the kept folder's) puts the old program
#    back; its start logs no waiting update, and the page says that the
#    crashing release was put back and does not offer it as a new one.
# 15. A release that hangs while it opens the office data (its program waits
#    for ever in the database open, a shared object preloaded as in 11): its
#    window shows within seconds of the restart and says that the office data
#    are opening; closing it ends that program at once, the guard puts the
#    old program back and starts it again, and it opens the office; the
#    office data are unchanged byte for byte; after a while its page says
#    that closing it brings back the release that worked.
# 16. Trials of a release that opens its data slowly (a shared object
#    preloaded as in 11 makes the open take HESTO_UPDATE_SLOW_OPEN_S
#    seconds, 6 by default): its window is closed while it opens the data,
#    then HESTO is launched from the menu 1 to 10 times over 0 to 0.5 s.
# 17. Trials of a release that crashes in its data open, with 1 to 6
#    launches from the menu bunched around the crash.
#    After each trial of 16 and 17, once no guard runs and no update waits,
#    the program folder holds the release of the window that runs the office
#    (its executable is the folder's file, never one removed from it), or no
#    window runs and a launch opens the office; a put-back is recorded only
#    when the old release is back; the office data are unchanged. The trials
#    run HESTO_UPDATE_TRIALS_SLOW and HESTO_UPDATE_TRIALS_CRASH times (2 by
#    default), their random choices from HESTO_UPDATE_TRIAL_SEED (printed).
# 18. A release whose database schema is one higher (scripts/release.sh
#    --test-schema-ahead): crashing right after it upgraded the data (in
#    the check that follows), the old program is put back and says that the
#    data are of a newer release, offering the copy made before the upgrade;
#    closed while it checks the data it upgraded, it stays: the old program
#    goes, and the next launch from the menu opens the office at the new
#    schema, its records as they were. Neither touches the menu: the first
#    never opened the office, and the second runs as "hesto.bin" (its
#    wrapper's program), not the program the menu entry names, so the
#    metainfo still names N+1, the very file release N+1 left.
# The test finds every process it started in its own process tree: the
# script on the virtual screen collects every process that falls to it when
# its parent ends (a subreaper), so a program started from the menu and an
# update's guard are its own; nothing is looked for across the machine.
# Usage: update_from_package.sh <source folder> <hesto-testhost> <send_close_request>
set -euo pipefail
src=$(realpath "$1")
host_bin=$2
send_close=$3
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run minisign openssl python3 unzip jq sqlite3 desktop-file-validate appstreamcli xdotool gio cmp cc
window_scratch
step() { echo "== $(date +%T) $*"; }

version_n=$(sed -n 's/^project(hesto VERSION \([^ ]*\) .*/\1/p' "$src/CMakeLists.txt")
IFS=. read -r major minor patch <<<"$version_n"
version_next="$major.$minor.$((patch + 1))"
version_replay="$major.$minor.$((patch + 2))"
version_crash="$major.$minor.$((patch + 3))"
version_handed="$major.$minor.$((patch + 4))"
version_unguarded="$major.$minor.$((patch + 5))"
version_hang="$major.$minor.$((patch + 6))"
version_slow="$major.$minor.$((patch + 7))"
version_crashing="$major.$minor.$((patch + 8))"
version_ahead_crash="$major.$minor.$((patch + 9))"
version_ahead="$major.$minor.$((patch + 10))"
trials_slow=${HESTO_UPDATE_TRIALS_SLOW:-2}
trials_crash=${HESTO_UPDATE_TRIALS_CRASH:-2}
slow_open_s=${HESTO_UPDATE_SLOW_OPEN_S:-6}
trial_seed=${HESTO_UPDATE_TRIAL_SEED:-$((RANDOM * 32768 + RANDOM))}

step "1. the test's key, certificate authority and HTTPS server"
mkdir -p "$work/keys" "$work/tls" "$work/site"
minisign -G -W -p "$work/keys/test.pub" -s "$work/keys/test.key" >/dev/null
(
  cd "$work/tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=HESTO update test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
    -subj "/CN=127.0.0.1" 2>/dev/null
  printf "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
    -extfile server.ext 2>/dev/null
)
python3 - "$work/site" "$work/tls/server.pem" "$work/tls/server.key" "$work/port" "$work/requests" <<'PY' &
import functools, http.server, ssl, sys
root, cert, key, port_file, log_file = sys.argv[1:]
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, form, *args):
        with open(log_file, "a") as log:
            log.write(self.requestline + "\n")
    # /stall/<file>: the file of downloads/ announced whole, half of it sent,
    # then nothing (an update to cut short while it downloads)
    def do_GET(self):
        if not self.path.startswith("/stall/"):
            return super().do_GET()
        import os, time
        body = open(os.path.join(root, "downloads", os.path.basename(self.path)), "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()
        self.log_message("%s", "stalled")
        time.sleep(600)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.replace(port_file + ".part", port_file)
server.serve_forever()
PY
stop_at_exit=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || fail "the HTTPS server did not start"
host="127.0.0.1:$(cat "$work/port")"

# release VERSION OUT [OPTION...]: the release command for the test's host,
# key and CA
release() {
  "$src/scripts/release.sh" --version "$1" --update-host "$host" --secret-key "$work/keys/test.key" \
    --public-key "$work/keys/test.pub" --test-ca "$work/tls/ca.pem" --notes "إصدار الاختبار $1" \
    --build-dir "$src/build-update-test" --preset default --out "$2" "${@:3}" >"$work/release-$1.log" 2>&1 \
    || { tail -n 30 "$work/release-$1.log" >&2; fail "the release command failed for $1"; }
}

step "2. release $version_n, installed by its install step"
release "$version_n" "$work/release-n"
package_n="$work/release-n/downloads/hesto-$version_n-linux-$(uname -m).zip"
[ -f "$package_n" ] || fail "no package $package_n"
unzip -l "$package_n"
unzip -q "$package_n" -d "$work/unpacked-n"
export HOME="$work/office home"
export XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME"
program="$HOME/.local/opt/hesto"
entry="$XDG_DATA_HOME/applications/com.hesto.realestate.desktop"
(cd "$work/unpacked-n" && env -u SUDO_USER ./install.sh) || fail "the install step failed"
[ -x "$program/hesto" ] && [ -f "$program/.hesto-program" ] || fail "no program in $program"
desktop-file-validate "$entry" || fail "the installed desktop entry does not validate"
appstreamcli validate --no-net "$XDG_DATA_HOME/metainfo/com.hesto.realestate.metainfo.xml" \
  || fail "the installed metainfo does not validate"
[ "$(sed -n 's/^Exec=//p' "$entry")" == "\"$program/hesto\"" ] || fail "the entry starts $(grep ^Exec= "$entry")"
for size in 16x16 48x48 128x128 256x256 scalable; do
  ls "$XDG_DATA_HOME/icons/hicolor/$size/apps/com.hesto.realestate".* >/dev/null 2>&1 || fail "no $size icon in the theme"
done

step "3. office data laid by the test host; version $version_n started from the desktop entry"
data="$XDG_DATA_HOME/com.hesto.realestate"
mkdir -p "$data"
host_data="$data"
start_host "$work/host.out" "$work/host.err"
noisy_png "$work/photo.png" 160 120
lay_office "$work/photo.png" 0b9d6c1e-3f2a-4e8b-9d47-5c1a2e3f4b60 >/dev/null || fail "laying the office data"
stop_host
pid=""
# office_data FILE: the office's data as they stand: every file of the
# photos byte for byte, and the database's content (aside from the program's
# own notes of its start-up check and its automatic backups, which every
# start may write)
office_data() {
  (
    cd "$data"
    find media -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
    sqlite3 "file:$data/hesto.sqlite?mode=ro" .dump | grep -Ev "^INSERT INTO meta VALUES\('(backup|db)\."
  ) >"$1"
}
office_data "$work/office-before"
grep -q "^INSERT INTO properties" "$work/office-before" || fail "no property in the office data"
grep -q "^[0-9a-f]\{64\}  media/" "$work/office-before" || fail "no photo in the office data"

# with_program PACKAGE OUT HOW: PACKAGE with its program "hesto" changed,
# every other entry as it was. HOW is "lacking-library": the program asks
# for a library no computer has (libwebp.so.7 renamed libwebq.so.7, a name
# of the same length, in its list of needed libraries); "not-coming-up": a
# program that passes its start check and ends at once when started for real;
# "held:MARK": the program kept as "hesto.bin", and "hesto" a script that
# holds itself (SIGSTOP) the first time it starts for real (making MARK),
# then runs it; "crash-at-open:SHARED_OBJECT": the program kept as
# "hesto.bin", and "hesto" a script that runs it with SHARED_OBJECT preloaded
# (but for the start check); "held-crash:MARK:SHARED_OBJECT": both, the hold
# first.
with_program() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys, zipfile
source, out, how = sys.argv[1:]
def changed(program):
    if how == "lacking-library":
        needed = b"libwebp.so.7\0"
        if needed not in program:
            sys.exit("the program does not ask for libwebp.so.7")
        return program.replace(needed, b"libwebq.so.7\0")
    if how == "not-coming-up":
        return b'#!/bin/sh\n[ "$*" = --check-start ] && exit 0\necho "does not come up" >&2\nexit 1\n'
    if how.startswith("held:"):
        mark = how[len("held:"):]
        return ('#!/bin/sh\n'
                '[ "$*" = --check-start ] && exec "$(dirname "$0")/hesto.bin" --check-start\n'
                'if [ ! -e "%s" ]; then : >"%s"; kill -STOP $$; fi\n'
                'exec "$(dirname "$0")/hesto.bin" "$@"\n' % (mark, mark)).encode()
    if how.startswith("held-crash:"):
        mark, shared_object = how[len("held-crash:"):].split(":")
        return ('#!/bin/sh\n'
                '[ "$*" = --check-start ] && exec "$(dirname "$0")/hesto.bin" --check-start\n'
                'if [ ! -e "%s" ]; then : >"%s"; kill -STOP $$; fi\n'
                'ulimit -c 0\n'
                'export LD_PRELOAD="%s"\n'
                'exec "$(dirname "$0")/hesto.bin" "$@"\n' % (mark, mark, shared_object)).encode()
    if how.startswith("crash-at-open:"):
        shared_object = how[len("crash-at-open:"):]
        return ('#!/bin/sh\n'
                '[ "$*" = --check-start ] && exec "$(dirname "$0")/hesto.bin" --check-start\n'
                'ulimit -c 0\n'
                'export LD_PRELOAD="%s"\n'
                'exec "$(dirname "$0")/hesto.bin" "$@"\n' % shared_object).encode()
    sys.exit("unknown change: " + how)
with zipfile.ZipFile(source) as zin, zipfile.ZipFile(out, "w") as zout:
    for info in zin.infolist():
        data = zin.read(info)
        if info.filename == "hesto" and how.startswith(("held:", "held-crash:", "crash-at-open:")):
            real = zipfile.ZipInfo("hesto.bin", info.date_time)
            real.external_attr = info.external_attr
            zout.writestr(real, data)
        zout.writestr(info, changed(data) if info.filename == "hesto" else data)
PY
}
# The shared objects of the releases that crash or hang while they open the
# office data, built from one source: its sqlite3_open_v2 opens the file with
# the real one, then, for the office's database, marks that it did so (the
# file name in OPEN_MARK) and aborts (after waiting for the file CRASH_WHEN
# to exist, where that is defined), or, with HANG defined, waits for ever,
# as an open behind a lock never granted does.
# Their paths go into LD_PRELOAD, which a space or a colon would split.
case "$work" in *[[:space:]:]*) fail "the scratch folder's path holds a space or a colon: $work" ;; esac
cat >"$work/at-open.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct sqlite3 sqlite3;
typedef int open_function(const char*, sqlite3**, int, const char*);

int sqlite3_open_v2(const char* name, sqlite3** db, int flags, const char* vfs) {
  open_function* real = (open_function*)dlsym(RTLD_NEXT, "sqlite3_open_v2");
  const int rc = real(name, db, flags, vfs);
  const char* query = strchr(name, '?');
  const size_t length = query != NULL ? (size_t)(query - name) : strlen(name);
  static const char database[] = "hesto.sqlite";
  const size_t tail = sizeof database - 1;
  if (length >= tail && memcmp(name + length - tail, database, tail) == 0) {
    const int mark = open(OPEN_MARK, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (mark >= 0 && write(mark, name, strlen(name)) >= 0) close(mark);
#ifdef HANG
    for (;;) pause();
#elif defined(SLOW_MS)
    usleep(SLOW_MS * 1000);
    return rc;
#else
#ifdef CRASH_WHEN
    while (access(CRASH_WHEN, F_OK) != 0) usleep(50000);
#endif
    abort();
#endif
  }
  return rc;
}
C
# at_open_shim OUT DEFINE...: the source built as the shared object OUT with
# the given -D defines.
at_open_shim() {
  local out=$1
  shift
  cc -shared -fPIC -Wall -Wextra -Werror "$@" -o "$out" "$work/at-open.c" -ldl
}
# The release that crashes once its data are open, marking in $work/crashed.
at_open_shim "$work/crash-at-open.so" -DOPEN_MARK="\"$work/crashed\"" ||
  fail "the crashing shared object did not compile"
# The same, marking in $work/crashed-held, that aborts only once
# $work/crash-now exists: a window that has the office and has not opened it
# yet, for as long as the test needs.
at_open_shim "$work/crash-when-told.so" -DOPEN_MARK="\"$work/crashed-held\"" -DCRASH_WHEN="\"$work/crash-now\"" ||
  fail "the held crashing shared object did not compile"
# The release that hangs while it opens the office data, marking in
# $work/hung.
at_open_shim "$work/hang-at-open.so" -DOPEN_MARK="\"$work/hung\"" -DHANG ||
  fail "the hanging shared object did not compile"
# The release whose data open is slow but good, marking in $work/slow.
at_open_shim "$work/slow-at-open.so" -DOPEN_MARK="\"$work/slow\"" -DSLOW_MS="$((slow_open_s * 1000))" ||
  fail "the slow shared object did not compile"
# The release that, once it upgraded the office data, hangs or crashes in
# the check that follows (the first time only, marking in ONCE_MARK).
cat >"$work/at-check.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;
typedef int prepare_function(sqlite3*, const char*, int, sqlite3_stmt**, const char**);

int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** statement, const char** tail) {
  prepare_function* real = (prepare_function*)dlsym(RTLD_NEXT, "sqlite3_prepare_v2");
  static const char check[] = "PRAGMA quick_check";
  const size_t length = sizeof check - 1;
  if ((bytes < 0 || (size_t)bytes >= length) && strncmp(sql, check, length) == 0 && access(ONCE_MARK, F_OK) != 0) {
    const int mark = open(ONCE_MARK, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (mark >= 0) close(mark);
#ifdef CRASH
    abort();
#else
    for (;;) pause();
#endif
  }
  return real(db, sql, bytes, statement, tail);
}
C
cc -shared -fPIC -Wall -Wextra -Werror -DONCE_MARK="\"$work/checked-crash\"" -DCRASH -o "$work/crash-at-check.so" \
  "$work/at-check.c" -ldl || fail "the shared object that crashes in the check did not compile"
cc -shared -fPIC -Wall -Wextra -Werror -DONCE_MARK="\"$work/checked-hang\"" -o "$work/hang-at-check.so" \
  "$work/at-check.c" -ldl || fail "the shared object that hangs in the check did not compile"

# serve_release VERSION PACKAGE: the feed names VERSION with PACKAGE, signed as that release
serve_release() {
  local platform="linux-$(uname -m)"
  cp "$2" "$work/site/downloads/"
  minisign -S -s "$work/keys/test.key" -m "$2" -x "$2.minisig" -t "HESTO $1 $platform" >/dev/null
  jq --arg v "$1" --arg url "https://$host/downloads/$(basename "$2")" --arg sig "$(base64 -w0 <"$2.minisig")" \
    ".version = \$v | .platforms[\"$platform-zip\"] = {url: \$url, signature: \$sig}" \
    "$work/release-n/downloads/latest.json" >"$work/site/downloads/latest.json.part"
  mv "$work/site/downloads/latest.json.part" "$work/site/downloads/latest.json"
}

export PROGRAM="$program" ENTRY="$entry" VERSION_N="$version_n" VERSION_NEXT="$version_next" HESTO_SEND_CLOSE="$send_close" \
  PACKAGE_NEXT="$work/release-next/downloads/hesto-$version_next-linux-$(uname -m).zip" SRC="$src" HOST="$host" \
  VERSION_REPLAY="$version_replay" VERSION_CRASH="$version_crash" VERSION_HANDED="$version_handed" \
  VERSION_UNGUARDED="$version_unguarded" PACKAGE_N="$package_n" \
  VERSION_HANG="$version_hang" VERSION_SLOW="$version_slow" VERSION_CRASHING="$version_crashing" \
  VERSION_AHEAD_CRASH="$version_ahead_crash" VERSION_AHEAD="$version_ahead" TRIALS_SLOW="$trials_slow" \
  TRIALS_CRASH="$trials_crash" TRIAL_SEED="$trial_seed" SLOW_OPEN_S="$slow_open_s"
# The virtual display's shell (xvfb-run is a POSIX shell script) drops
# exported functions: they reach the script through a file.
declare -f release step office_data >"$work/functions.sh"
declare -f with_program serve_release >>"$work/functions.sh"
export src host work data
# The script on the virtual screen collects every process that falls to it
# when its parent ends (a subreaper): it runs as the bash that this Python
# makes a subreaper before it becomes it.
cat >"$work/subreaper.py" <<'PY'
import ctypes, os, sys
PR_SET_CHILD_SUBREAPER = 36
if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit("FAIL: the test cannot collect the processes it starts: " + os.strerror(ctypes.get_errno()))
os.execvp("bash", ["bash", "-c", os.environ["UPDATE_SCRIPT"]])
PY
UPDATE_SCRIPT="set -u; . $(printf %q "$window_tests/window_control.sh")"$'\n'
UPDATE_SCRIPT+='
  . "$WORK/functions.sh"
  log="$data/logs/hesto.log"
  beside=$(dirname "$PROGRAM")
  # own_processes: every process of this script'"'"'s tree, one id a line
  own_processes() {
    local queue=("$$") each child
    while [ ${#queue[@]} -gt 0 ]; do
      each=${queue[0]}
      queue=("${queue[@]:1}")
      for child in $(cat /proc/"$each"/task/*/children 2>/dev/null); do
        echo "$child"
        queue+=("$child")
      done
    done
  }
  # ended PID: no such process, or one that ended and is not collected yet.
  # This shell collects what falls to it at any moment, so a process found
  # and then not found in /proc was collected in between: it is asked again.
  # A wait for a program to end allows a minute: an end may write records
  # durably, and a busy disk may hold an fsync for seconds.
  ended() {
    ! kill -0 "$1" 2>/dev/null || grep -q "^State:.*zombie" "/proc/$1/status" 2>/dev/null || ! kill -0 "$1" 2>/dev/null
  }
  # still PID: how a process that should have ended stands (its state, what
  # it waits in, its program), for a failure to tell
  still() {
    echo "(pid $1: $(grep "^State:" "/proc/$1/status" 2>/dev/null), waiting in $(cat "/proc/$1/wchan" 2>/dev/null), $(tr "\0" " " <"/proc/$1/cmdline" 2>/dev/null | cut -c 1-200))"
  }
  # guard_of PID: true when PID runs as an update'"'"'s guard
  guard_of() { tr "\0" "\n" <"/proc/$1/cmdline" 2>/dev/null | sed -n 2p | grep -qx -- --guard-start; }
  # guards: the update guards of this script'"'"'s tree that left their first
  # process (a child of the window, which leaves at once): they fell to it
  guards() {
    local each
    for each in $(own_processes); do
      ended "$each" && continue
      guard_of "$each" && [ "$(sed "s/.*) //" "/proc/$each/stat" 2>/dev/null | cut -d " " -f 2)" == $$ ] && echo "$each"
    done
  }
  # program_windows: the processes of this script'"'"'s tree that run a program
  # hesto or hesto.bin (from the program folder, a scratch or a removed
  # file), guards aside
  program_windows() {
    local each exe
    for each in $(own_processes); do
      ended "$each" && continue
      exe=$(readlink "/proc/$each/exe" 2>/dev/null) || continue
      exe=${exe% (deleted)}
      case "${exe##*/}" in hesto | hesto.bin) ;; *) continue ;; esac
      guard_of "$each" || echo "$each"
    done
  }
  # holds_office PID: PID holds the data folder'"'"'s single-instance lock open
  holds_office() {
    local fd
    for fd in /proc/"$1"/fd/*; do
      [ "$(readlink "$fd" 2>/dev/null)" == "$data/instance.lock" ] && return 0
    done
    return 1
  }
  # office_window -> the window of this script'"'"'s tree that holds the office
  # (up to 10 s), also in $WORK/window.pid
  office_window() {
    local each found=""
    for _ in $(seq 1 100); do
      for each in $(program_windows); do holds_office "$each" && found=$each; done
      [ -n "$found" ] && break
      sleep 0.1
    done
    [ -n "$found" ] || fail "no window of the program holds the office: $(ls -A "$beside")"
    echo "$found" >"$WORK/window.pid"
    echo "$found"
  }
  # started VERSION: the log holds VERSION'"'"'s start line (as many times as the second argument)
  started() {
    for _ in $(seq 1 300); do
      [ "$(grep -c "INFO HESTO $1 starting (linux " "$log" 2>/dev/null)" -ge "${2:-1}" ] && return 0
      kill -0 "$pid" 2>/dev/null || fail "the program ended: $(tail -n 5 "$log")"
      sleep 0.1
    done
    fail "no start line of $1: $(tail -n 5 "$log")"
  }
  # close_and_relaunch NOT_LAUNCHED COUNT: the program is asked to close and
  # ends, the menu entry starts it again (else NOT_LAUNCHED), and the log then
  # holds COUNT start lines of the new version
  close_and_relaunch() {
    "$HESTO_SEND_CLOSE" "$pid" || fail "no close request"
    for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "the program did not close $(still "$pid")"
    gio launch "$ENTRY" || fail "$1"
    pid=$(office_window)
    started "$VERSION_NEXT" "$2"
  }

  gio launch "$ENTRY" || fail "the desktop entry did not launch"
  pid=$(office_window)
  exec 3<>"$HESTO_TEST_CONTROL/in"
  touch "$HESTO_TEST_CONTROL/out"
  started "$VERSION_N"
  wait_loaded
  [ "$(readlink "/proc/$pid/exe")" == "$PROGRAM/hesto" ] || fail "the program runs from $(readlink "/proc/$pid/exe")"
  window=$(xdotool search --onlyvisible --pid "$pid" | head -n 1)
  [ "$(xprop -id "$window" WM_CLASS)" == "WM_CLASS(STRING) = \"hesto\", \"$(sed -n "s/^StartupWMClass=//p" "$ENTRY")\"" ] \
    || fail "the window class does not match the entry: $(xprop -id "$window" WM_CLASS)"

  step "4. release $VERSION_NEXT served; version $VERSION_N finds it and installs it"
  release "$VERSION_NEXT" "$WORK/release-next"
  cp -r "$WORK/release-next/downloads" "$WORK/site/"
  answer=$(ask "const r = await fetch(\"hesto://localhost/ipc/hesto_update_check\", {method: \"POST\", body: \"{}\"}); return {status: r.status, failed: r.headers.get(\"X-Hesto-Failed\"), body: await r.json()};")
  jq -e --arg v "$VERSION_NEXT" ".value.failed == null and .value.body.version == \$v and .value.body.notes == \"إصدار الاختبار \" + \$v" \
    <<<"$answer" >/dev/null || fail "the check did not find $VERSION_NEXT: $answer"
  echo "hesto_update_check: $(jq -c .value.body <<<"$answer")"

  # The update is started as the office starts it: from the notice list, once
  # the pop-up has gone, with real key presses. First the feed carries a
  # signature of another file: the page shows the update'"'"'s own message in
  # the list, which stays open with the focus on the button, and the program
  # is left as it was; then the real feed is served again and installs.
  # page_until EXPRESSION WHAT: the page script EXPRESSION becomes true within 25 s
  page_until() {
    ask_true "for (let i = 0; i < 500; i++) { if ($1) return true; await new Promise((r) => setTimeout(r, 50)); } return false;" "$2"
  }
  focused_on() { page_until "document.activeElement?.textContent.trim() === \"$1\" && document.querySelector(\".notice-list\") !== null" "$2"; }
  # start_from_bell VERSION NO_NOTICE NOT_FOCUSED: once the notice of VERSION
  # has popped up (else NO_NOTICE) and gone, the keys open the list from the
  # bell, move to ابدأ التحديث (else NOT_FOCUSED) and press it
  start_from_bell() {
    page_until "document.querySelector(\".notice-popup\")?.textContent.includes(\"$1\")" \
      "$2"
    page_until "document.querySelector(\".notice-popup\") === null" "the pop-up did not go by itself"
    find_window
    xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
    ask_true "document.querySelector(\".notice-centre .bell\").focus(); return document.activeElement.classList.contains(\"bell\");" \
      "the bell takes the focus"
    xdotool key --delay 0 Return
    page_until "document.querySelector(\".notice-list\") !== null" "Enter on the bell opened no list"
    xdotool key --delay 0 Tab
    focused_on "تحديث الآن" "Tab from the bell did not reach تحديث الآن"
    xdotool key --delay 0 Return
    focused_on "ابدأ التحديث" "$3"
    xdotool key --delay 0 Return
  }
  cp "$WORK/site/downloads/latest.json" "$WORK/latest-good.json"
  printf "not the package\n" >"$WORK/other.bin"
  minisign -S -s "$WORK/keys/test.key" -m "$WORK/other.bin" -x "$WORK/other.bin.minisig" \
    -t "HESTO $VERSION_NEXT linux-$(uname -m)" >/dev/null
  jq --arg s "$(base64 -w0 "$WORK/other.bin.minisig")" "(.platforms[].signature) = \$s" "$WORK/latest-good.json" \
    >"$WORK/site/downloads/latest.json"
  sign_in
  start_from_bell "$VERSION_NEXT" "the update notice did not pop up" \
    "تحديث الآن did not hand the focus to ابدأ التحديث in the open list"
  page_until "document.querySelector(\".notice-list [role=alert]\")?.textContent === \"تعذر تنزيل التحديث أو التحقق منه، ولم يتغير شيء. أعد المحاولة لاحقاً.\"" \
    "the list does not show the message of a signature that does not match"
  focused_on "تحديث الآن" "after the failure the focus is not on تحديث الآن in the open list"
  grep -q "ERROR update: install failed" "$log" || fail "no log line of the refused package"
  cmp "$WORK/unpacked-n/hesto" "$PROGRAM/hesto" || fail "the refused package changed the program"
  [ "$(ls -A "$(dirname "$PROGRAM")")" == hesto ] || fail "the refused package left: $(ls -A "$(dirname "$PROGRAM")")"
  echo "a signature that does not match: refused, its message shown in the list"
  cp "$WORK/latest-good.json" "$WORK/site/downloads/latest.json"
  xdotool key --delay 0 Return
  focused_on "ابدأ التحديث" "تحديث الآن did not hand the focus to ابدأ التحديث again"
  # On success the command never answers: the program restarts.
  xdotool key --delay 0 Return
  started "$VERSION_NEXT"
  grep -q "INFO update: installing $VERSION_NEXT" "$log" || fail "no install line"
  grep -q "INFO update: installed, restarting" "$log" || fail "no restart line"
  grep "update:" "$log" | sed "s/^/log: /"
  kill -0 "$pid" 2>/dev/null || fail "the program ended instead of restarting"

  step "5. version $VERSION_NEXT runs from the same folder; the office data are untouched"
  [ "$(readlink "/proc/$pid/exe")" == "$PROGRAM/hesto" ] || fail "the new version runs from $(readlink "/proc/$pid/exe")"
  # The old program is kept beside until the new one has come up.
  for _ in $(seq 1 100); do [ "$(ls -A "$(dirname "$PROGRAM")")" == hesto ] && break; sleep 0.1; done
  mkdir "$WORK/unpacked-next"
  unzip -q "$PACKAGE_NEXT" -d "$WORK/unpacked-next"
  diff <(cd "$WORK/unpacked-next" && find . | LC_ALL=C sort) <(cd "$PROGRAM" && find . | LC_ALL=C sort) \
    || fail "the program folder does not hold the new package"
  cmp "$WORK/unpacked-next/hesto" "$PROGRAM/hesto" || fail "the program is not the new package'"'"'s"
  [ "$(ls -A "$(dirname "$PROGRAM")")" == hesto ] || fail "left beside the program: $(ls -A "$(dirname "$PROGRAM")")"
  grep -q "GET /downloads/hesto-$VERSION_NEXT-linux-$(uname -m).zip " "$WORK/requests" || fail "the package was not downloaded"
  office_data "$WORK/office-after"
  diff "$WORK/office-before" "$WORK/office-after" || fail "the office data changed"

  # The page of the new version, after sign-in.
  wait_loaded
  sign_in
  shown=$(jq -r .value <<<"$(ask "return document.querySelector(\".sidebar-version\").textContent;")")
  [ "$shown" == "HESTO / $VERSION_NEXT" ] || fail "the page shows $shown"
  echo "the page shows: $shown"

  # Closed, then started again from the menu entry: the new version.
  close_and_relaunch "the desktop entry did not launch again" 2

  step "6. the menu entry follows the program"
  metainfo="$XDG_DATA_HOME/metainfo/com.hesto.realestate.metainfo.xml"
  grep -q "<release version=\"$VERSION_NEXT\"" "$metainfo" || fail "the installed metainfo names $(grep -o "<release version=\"[^\"]*\"" "$metainfo")"
  appstreamcli validate --no-net "$metainfo" >/dev/null || fail "the refreshed metainfo does not validate"
  desktop-file-validate "$ENTRY" || fail "the refreshed desktop entry does not validate"
  [ "$(sed -n "s/^Exec=//p" "$ENTRY")" == "\"$PROGRAM/hesto\"" ] || fail "the refreshed entry starts $(grep ^Exec= "$ENTRY")"
  grep -q "INFO menu entry refreshed from $PROGRAM" "$log" || fail "no refresh line"

  step "7. a replayed older release under a newer version is refused"
  platform="linux-$(uname -m)"
  cp "$WORK/release-n/downloads/hesto-$VERSION_N-$platform.zip" "$WORK/site/downloads/"
  jq --arg v "$VERSION_REPLAY" ".version = \$v" "$WORK/release-n/downloads/latest.json" >"$WORK/site/downloads/latest.json"
  wait_opened bootstrap "{}" >/dev/null
  answer=$(ask "const r = await fetch(\"hesto://localhost/ipc/hesto_update_install\", {method: \"POST\", body: \"{}\"}); return {status: r.status, body: await r.text()};")
  jq -e ".value.status == 500 and (.value.body | contains(\"تعذر تنزيل التحديث أو التحقق منه، ولم يتغير شيء.\"))" <<<"$answer" >/dev/null \
    || fail "the replayed release was not refused: $answer"
  grep -qF "ERROR update: install failed (the package is signed as \`HESTO $VERSION_N $platform\`, not as the feed'"'"'s release \`HESTO $VERSION_REPLAY $platform\`)" "$log" \
    || fail "no refusal line naming both versions: $(grep "update:" "$log" | tail -n 3)"
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  cmp "$WORK/unpacked-next/hesto" "$PROGRAM/hesto" || fail "the program is no longer $VERSION_NEXT"
  [ "$(ls -A "$(dirname "$PROGRAM")")" == hesto ] || fail "left beside the program: $(ls -A "$(dirname "$PROGRAM")")"

  step "8. an update cut short by kill -9 leaves scratch that the next start removes"
  stalled="$WORK/site/downloads/stalled-$VERSION_REPLAY.zip"
  cp "$PACKAGE_NEXT" "$stalled"
  minisign -S -s "$WORK/keys/test.key" -m "$stalled" -x "$stalled.minisig" -t "HESTO $VERSION_REPLAY $platform" >/dev/null
  jq --arg v "$VERSION_REPLAY" --arg url "https://$HOST/stall/$(basename "$stalled")" --arg sig "$(base64 -w0 <"$stalled.minisig")" \
    ".version = \$v | .platforms[\"$platform-zip\"] = {url: \$url, signature: \$sig}" \
    "$WORK/release-n/downloads/latest.json" >"$WORK/site/downloads/latest.json"
  ask "fetch(\"hesto://localhost/ipc/hesto_update_install\", {method: \"POST\", body: \"{}\"}); return true;" >/dev/null
  download="$(dirname "$PROGRAM")/.hesto.update/package.zip"
  for _ in $(seq 1 300); do [ -s "$download" ] && break; sleep 0.1; done
  [ -s "$download" ] || fail "the download did not begin: $(ls -A "$(dirname "$PROGRAM")")"
  kill -9 "$pid"
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end $(still "$pid")"
  [ -f "$(dirname "$PROGRAM")/.hesto.update/.hesto-update-scratch" ] || fail "no marked scratch after the kill: $(ls -A "$(dirname "$PROGRAM")")"
  gio launch "$ENTRY" || fail "the desktop entry did not launch after the kill"
  pid=$(office_window)
  started "$VERSION_NEXT" 3
  for _ in $(seq 1 100); do [ "$(ls -A "$(dirname "$PROGRAM")")" == hesto ] && break; sleep 0.1; done
  [ "$(ls -A "$(dirname "$PROGRAM")")" == hesto ] || fail "left beside the program after a new start: $(ls -A "$(dirname "$PROGRAM")")"
  grep -q "INFO update: earlier scratch removed ($(dirname "$PROGRAM")/.hesto.update)" "$log" || fail "no removal line"
  cmp "$WORK/unpacked-next/hesto" "$PROGRAM/hesto" || fail "the program is no longer $VERSION_NEXT"
  office_data "$WORK/office-end"
  diff "$WORK/office-before" "$WORK/office-end" || fail "the office data changed"

  step "9. a release whose program lacks a library here is refused; the program starts again from the menu"
  lacking="$WORK/lacking-$VERSION_REPLAY.zip"
  with_program "$PACKAGE_NEXT" "$lacking" lacking-library || fail "no package lacking a library"
  serve_release "$VERSION_REPLAY" "$lacking"
  wait_loaded
  sign_in
  start_from_bell "$VERSION_REPLAY" "the notice of $VERSION_REPLAY did not pop up" \
    "تحديث الآن did not hand the focus to ابدأ التحديث"
  page_until "document.querySelector(\".notice-list [role=alert]\")?.textContent === \"تعذر تنزيل التحديث أو التحقق منه، ولم يتغير شيء. أعد المحاولة لاحقاً.\"" \
    "the list does not show the install failure of a program that cannot start"
  grep -F "ERROR update: install failed (the new program does not start: it ended with status 127: " "$log" \
    | grep -qF "libwebq.so.7: cannot open shared object file" \
    || fail "no log line naming the loader'"'"'s message: $(grep "update:" "$log" | tail -n 3)"
  grep "update: install failed (the new program" "$log" | sed "s/^/log: /"
  cmp "$WORK/unpacked-next/hesto" "$PROGRAM/hesto" || fail "the program is no longer $VERSION_NEXT"
  [ "$(ls -A "$(dirname "$PROGRAM")")" == hesto ] || fail "left beside the program: $(ls -A "$(dirname "$PROGRAM")")"
  close_and_relaunch "the desktop entry did not launch after the refused release" 4
  office_data "$WORK/office-refused"
  diff "$WORK/office-before" "$WORK/office-refused" || fail "the office data changed"

  step "10. a release whose program does not come up in place gives the place back to the old one"
  wait_loaded
  ended="$WORK/ended-$VERSION_REPLAY.zip"
  with_program "$PACKAGE_NEXT" "$ended" not-coming-up || fail "no package whose program does not come up"
  serve_release "$VERSION_REPLAY" "$ended"
  ask "fetch(\"hesto://localhost/ipc/hesto_update_install\", {method: \"POST\", body: \"{}\"}); return true;" >/dev/null
  for _ in $(seq 1 300); do grep -q "update: the new program did not come up" "$log" && break; sleep 0.1; done
  grep -qF "ERROR update: the new program did not come up (it ended before the office data were open); the old program was put back" "$log" \
    || fail "no line of the old program put back: $(grep "update:" "$log" | tail -n 3)"
  pid=$(office_window)
  started "$VERSION_NEXT" 5
  cmp "$WORK/unpacked-next/hesto" "$PROGRAM/hesto" || fail "the program is no longer $VERSION_NEXT"
  diff <(cd "$WORK/unpacked-next" && find . | LC_ALL=C sort) <(cd "$PROGRAM" && find . | LC_ALL=C sort) \
    || fail "the program folder does not hold $VERSION_NEXT whole"
  # Beside it only the record of the put-back, for the page.
  beside_put_back() { [ "$(ls -A "$(dirname "$PROGRAM")" | tr "\n" " ")" == ".hesto.put-back.json hesto " ]; }
  for _ in $(seq 1 100); do beside_put_back && break; sleep 0.1; done
  beside_put_back || fail "left beside the program: $(ls -A "$(dirname "$PROGRAM")")"
  jq -e --arg v "$VERSION_REPLAY" ".version == \$v" "$(dirname "$PROGRAM")/.hesto.put-back.json" >/dev/null \
    || fail "the put-back record does not name $VERSION_REPLAY: $(cat "$(dirname "$PROGRAM")/.hesto.put-back.json")"
  office_data "$WORK/office-put-back"
  diff "$WORK/office-before" "$WORK/office-put-back" || fail "the office data changed"

  step "11. a release that crashes once its data are open gives the place back to the old one"
  crashing="$WORK/crashing-$VERSION_CRASH.zip"
  with_program "$PACKAGE_NEXT" "$crashing" "crash-at-open:$WORK/crash-at-open.so" \
    || fail "no package whose program crashes once its data are open"
  serve_release "$VERSION_CRASH" "$crashing"
  wait_loaded
  lines=$(wc -l <"$log")
  # since_install: the log'"'"'s lines written from the install on
  since_install() { tail -n +$((lines + 1)) "$log"; }
  opened=$(grep -c "data opened: schema" "$log")
  crashed_pid=$pid
  ask "fetch(\"hesto://localhost/ipc/hesto_update_install\", {method: \"POST\", body: \"{}\"}); return true;" >/dev/null
  for _ in $(seq 1 600); do [ -s "$WORK/crashed" ] && break; sleep 0.1; done
  [ -s "$WORK/crashed" ] || fail "the new program did not open the office database: $(since_install | tail -n 20)"
  echo "the new program aborted once it had opened $(cat "$WORK/crashed")"
  for _ in $(seq 1 300); do since_install | grep -q "update: the new program did not come up" && break; sleep 0.1; done
  since_install | grep "update:" | sed "s/^/log: /"
  since_install | grep -qF "INFO update: installing $VERSION_CRASH" || fail "no install line of $VERSION_CRASH"
  verdict=$(since_install | grep -F "update: the new program did not come up" | head -n 1)
  [[ "$verdict" == *"ERROR update: the new program did not come up (it ended before the office data were open); the old program was put back" ]] \
    || fail "no line of the old program put back after the crash: $(since_install | grep "update:")"
  since_install | grep -q "update: the old program was removed" \
    && fail "the crashing program was kept: $(since_install | grep "update:")"
  since_install | grep -q "ERROR fatal signal SIGABRT" || fail "the log does not show the crash: $(since_install | tail -n 10)"
  for _ in $(seq 1 600); do ended "$crashed_pid" && break; sleep 0.1; done
  ended "$crashed_pid" || fail "the crashing program still runs $(still "$crashed_pid")"
  # The old program started again by the guard opens the office.
  for _ in $(seq 1 300); do [ "$(grep -c "data opened: schema" "$log")" -gt "$opened" ] && break; sleep 0.1; done
  [ "$(grep -c "data opened: schema" "$log")" -gt "$opened" ] \
    || fail "the old program did not open the office: $(since_install | tail -n 10)"
  pid=$(office_window)
  [ "$pid" != "$crashed_pid" ] || fail "the old program does not run again"
  wait_loaded
  cmp "$WORK/unpacked-next/hesto" "$PROGRAM/hesto" || fail "the old program was not put back"
  diff <(cd "$WORK/unpacked-next" && find . | LC_ALL=C sort) <(cd "$PROGRAM" && find . | LC_ALL=C sort) \
    || fail "the program folder does not hold the old program whole"
  for _ in $(seq 1 100); do beside_put_back && break; sleep 0.1; done
  beside_put_back || fail "left beside the program: $(ls -A "$(dirname "$PROGRAM")")"
  jq -e --arg v "$VERSION_CRASH" ".version == \$v and .reason == \"it ended before the office data were open\"" \
    "$(dirname "$PROGRAM")/.hesto.put-back.json" >/dev/null \
    || fail "the put-back record does not name $VERSION_CRASH: $(cat "$(dirname "$PROGRAM")/.hesto.put-back.json")"
  office_data "$WORK/office-crashed"
  diff "$WORK/office-before" "$WORK/office-crashed" || fail "the office data changed"

  step "12. a launch from the menu while the restarted program is held does not put the old program back"
  # The new package'"'"'s "hesto" holds itself (SIGSTOP) the first time it
  # starts for real, right after the restart'"'"'s exec, then runs the real
  # program ("hesto.bin"); meanwhile the menu starts HESTO, which takes the
  # data folder and opens the office.
  held="$WORK/held-$VERSION_REPLAY.zip"
  with_program "$PACKAGE_NEXT" "$held" "held:$WORK/held" || fail "no package that holds its restart"
  serve_release "$VERSION_REPLAY" "$held"
  wait_loaded
  ask "fetch(\"hesto://localhost/ipc/hesto_update_install\", {method: \"POST\", body: \"{}\"}); return true;" >/dev/null
  for _ in $(seq 1 300); do [ -e "$WORK/held" ] && break; sleep 0.1; done
  [ -e "$WORK/held" ] || fail "the new program was not restarted: $(grep "update:" "$log" | tail -n 3)"
  for _ in $(seq 1 100); do grep -q "^State:.*stopped" "/proc/$pid/status" && break; sleep 0.05; done
  grep -q "^State:.*stopped" "/proc/$pid/status" || fail "the restarted program is not held"
  opened=$(grep -c "data opened: schema" "$log")
  gio launch "$ENTRY" || fail "the desktop entry did not launch during the restart"
  for _ in $(seq 1 300); do [ "$(grep -c "data opened: schema" "$log")" -gt "$opened" ] && break; sleep 0.1; done
  [ "$(grep -c "data opened: schema" "$log")" -gt "$opened" ] || fail "the launched program did not open the office"
  kill -CONT "$pid"
  # Let go, it starts as a program does, slowly on a busy machine, before it
  # finds the office taken.
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the restarted program did not leave the office to the launched one within 60 s $(still "$pid")"
  for _ in $(seq 1 300); do [ "$(grep -c "update: the old program was removed" "$log")" == 2 ] && break; sleep 0.1; done
  grep -qF "INFO update: the old program was removed (the new program opened the office data)" "$log" \
    || fail "no line of the old program removed: $(tail -n 25 "$log")"
  [ "$(grep -c "the new program did not come up" "$log")" == 2 ] || fail "the old program was put back: $(grep "update:" "$log" | tail -n 3)"
  pid=$(office_window)
  [ "/proc/$pid/exe" -ef "$PROGRAM/hesto.bin" ] || fail "the window runs $(readlink "/proc/$pid/exe"), not the new program"
  cmp "$WORK/unpacked-next/hesto" "$PROGRAM/hesto.bin" || fail "the program in place is not the new one"
  for _ in $(seq 1 100); do [ ! -e "$(dirname "$PROGRAM")/.hesto.update" ] && break; sleep 0.1; done
  [ ! -e "$(dirname "$PROGRAM")/.hesto.update" ] || fail "the old program was kept: $(ls -A "$(dirname "$PROGRAM")")"
  office_data "$WORK/office-handed-over"
  diff "$WORK/office-before" "$WORK/office-handed-over" || fail "the office data changed"

  step "13. a release that crashes while it opens the data, launched from the menu at the restart"
  # The restarted program is held; the menu starts the new release, which
  # takes the office and crashes while it opens the data, once the restarted
  # one, let go, has handed the office over to it. The old program goes back
  # and opens the data at the next start.
  # First the real program in place again, and its window: the window of
  # step 12 runs "hesto.bin", which a restart would start as it is.
  "$HESTO_SEND_CLOSE" "$pid" || fail "no close request"
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the program did not close $(still "$pid")"
  (cd "$WORK/unpacked-next" && env -u SUDO_USER ./install.sh) >"$WORK/reinstall.out" 2>&1 \
    || fail "the install step of $VERSION_NEXT failed: $(cat "$WORK/reinstall.out")"
  opened=$(grep -c "data opened: schema" "$log")
  gio launch "$ENTRY" || fail "the desktop entry did not launch before step 13"
  pid=$(office_window)
  for _ in $(seq 1 300); do [ "$(grep -c "data opened: schema" "$log")" -gt "$opened" ] && break; sleep 0.1; done
  handed="$WORK/handed-$VERSION_HANDED.zip"
  with_program "$PACKAGE_NEXT" "$handed" "held-crash:$WORK/held-handed:$WORK/crash-when-told.so" \
    || fail "no package that holds its restart and crashes while it opens the data"
  serve_release "$VERSION_HANDED" "$handed"
  wait_loaded
  lines=$(wc -l <"$log")
  since_install() { tail -n +$((lines + 1)) "$log"; }
  restarted_pid=$pid
  ask "fetch(\"hesto://localhost/ipc/hesto_update_install\", {method: \"POST\", body: \"{}\"}); return true;" >/dev/null
  for _ in $(seq 1 300); do [ -e "$WORK/held-handed" ] && break; sleep 0.1; done
  [ -e "$WORK/held-handed" ] || fail "the new program was not restarted: $(since_install | grep "update:" | tail -n 3)"
  for _ in $(seq 1 100); do grep -q "^State:.*stopped" "/proc/$restarted_pid/status" && break; sleep 0.05; done
  grep -q "^State:.*stopped" "/proc/$restarted_pid/status" || fail "the restarted program is not held"
  gio launch "$ENTRY" || fail "the desktop entry did not launch during the restart"
  for _ in $(seq 1 600); do [ -s "$WORK/crashed-held" ] && break; sleep 0.1; done
  [ -s "$WORK/crashed-held" ] || fail "the launched program did not open the office database: $(since_install | tail -n 20)"
  kill -CONT "$restarted_pid"
  for _ in $(seq 1 600); do ended "$restarted_pid" && break; sleep 0.1; done
  ended "$restarted_pid" || fail "the restarted program did not leave the office to the launched one within 60 s $(still "$restarted_pid")"
  for _ in $(seq 1 100); do since_install | grep -q "update: another window took the office" && break; sleep 0.1; done
  since_install | grep -qF "INFO update: another window took the office; waiting for it to open the office data" \
    || fail "the guard does not wait for the launched window: $(since_install | grep "update:")"
  : >"$WORK/crash-now"
  for _ in $(seq 1 300); do since_install | grep -q "update: the new program did not come up" && break; sleep 0.1; done
  since_install | grep "update:" | sed "s/^/log: /"
  since_install | grep -qF "ERROR update: the new program did not come up (the window that took the office ended before the office data were open); the old program was put back" \
    || fail "the old program was not put back: $(since_install | grep "update:")"
  since_install | grep -q "update: the old program was removed" && fail "the old program was removed: $(since_install | grep "update:")"
  cmp "$WORK/unpacked-next/hesto" "$PROGRAM/hesto" || fail "the old program is not in place"
  jq -e --arg v "$VERSION_HANDED" ".version == \$v" "$(dirname "$PROGRAM")/.hesto.put-back.json" >/dev/null \
    || fail "the put-back record does not name $VERSION_HANDED: $(cat "$(dirname "$PROGRAM")/.hesto.put-back.json")"
  # No window came back by itself: the one the user saw was the launched one.
  [ -z "$(program_windows)" ] || fail "a window was started again: $(program_windows)"
  opened=$(grep -c "data opened: schema" "$log")
  gio launch "$ENTRY" || fail "the desktop entry did not launch after the put-back"
  pid=$(office_window)
  for _ in $(seq 1 300); do [ "$(grep -c "data opened: schema" "$log")" -gt "$opened" ] && break; sleep 0.1; done
  [ "$(grep -c "data opened: schema" "$log")" -gt "$opened" ] || fail "the old program did not open the office: $(since_install | tail -n 10)"
  office_data "$WORK/office-handed-back"
  diff "$WORK/office-before" "$WORK/office-handed-back" || fail "the office data changed"

  step "14. the guard killed under a crashing release: the way back of the README"
  # It crashes only once told, after its guard is killed: on a busy machine
  # a release that crashes by itself may be put back before the test finds
  # the guard.
  crashing_again="$WORK/unguarded-$VERSION_UNGUARDED.zip"
  with_program "$PACKAGE_NEXT" "$crashing_again" "crash-at-open:$WORK/crash-when-told.so" \
    || fail "no package that crashes once told"
  serve_release "$VERSION_UNGUARDED" "$crashing_again"
  wait_loaded
  rm -f "$WORK/crash-now" "$WORK/crashed-held"
  lines=$(wc -l <"$log")
  ask "fetch(\"hesto://localhost/ipc/hesto_update_install\", {method: \"POST\", body: \"{}\"}); return true;" >/dev/null
  # The guard of this update, which fell to this script once its first
  # process (a child of the window) left.
  guard=""
  for _ in $(seq 1 600); do
    guard=$(guards | head -n 1)
    [ -n "$guard" ] && break
    sleep 0.05
  done
  [ -n "$guard" ] || fail "no guard: $(since_install | grep "update:")"
  echo "the guard: $guard (the window $pid)"
  kill -9 "$guard" || fail "the guard ended before it was killed: $(since_install | grep "update:")"
  for _ in $(seq 1 600); do [ -s "$WORK/crashed-held" ] && break; sleep 0.1; done
  [ -s "$WORK/crashed-held" ] || fail "the new program did not begin its data open: $(since_install | tail -n 20)"
  : >"$WORK/crash-now"
  for _ in $(seq 1 600); do ended "$pid" && break; sleep 0.1; done
  ended "$pid" || fail "the crashing release still runs $(still "$pid")"
  since_install | grep "update:" | sed "s/^/log: /"
  [ -f "$beside/.hesto.update.waiting" ] || fail "no record of the waiting update: $(ls -A "$beside")"
  # The README: any release'"'"'s install.sh, then the kept folder'"'"'s.
  mkdir "$WORK/way-back"
  unzip -q "$PACKAGE_N" -d "$WORK/way-back"
  (cd "$WORK/way-back" && env -u SUDO_USER ./install.sh) >"$WORK/way-back.out" 2>&1 || fail "install.sh failed: $(cat "$WORK/way-back.out")"
  grep -qF "is kept in $beside/hesto-kept-$VERSION_NEXT." "$WORK/way-back.out" || fail "install.sh kept no old program: $(cat "$WORK/way-back.out")"
  (cd "$HOME" && env -u SUDO_USER "$beside/hesto-kept-$VERSION_NEXT/install.sh") >"$WORK/way-back.out" 2>&1 \
    || fail "the kept install.sh failed: $(cat "$WORK/way-back.out")"
  cmp "$WORK/unpacked-next/hesto" "$PROGRAM/hesto" || fail "the way back did not put $VERSION_NEXT in place"
  [ ! -e "$beside/.hesto.update.waiting" ] && [ ! -e "$beside/.hesto.update.lock" ] || fail "the way back left: $(ls -A "$beside")"
  lines=$(wc -l <"$log")
  gio launch "$ENTRY" || fail "the desktop entry did not launch after the way back"
  pid=$(office_window)
  for _ in $(seq 1 300); do since_install | grep -q "data opened: schema" && break; sleep 0.1; done
  since_install | grep -q "INFO HESTO $VERSION_NEXT starting (linux " || fail "no start line of $VERSION_NEXT: $(since_install | tail -n 5)"
  since_install | grep -q "data opened: schema" || fail "the program did not open the office: $(since_install | tail -n 10)"
  wait_loaded
  since_install | grep -q "never said that it came up" && fail "the start logs a waiting update: $(since_install | grep "update:")"
  answer=$(ask "const r = await fetch(\"hesto://localhost/ipc/hesto_update_check\", {method: \"POST\", body: \"{}\"}); return await r.json();")
  jq -e --arg v "$VERSION_UNGUARDED" ".value.putBack.version == \$v" <<<"$answer" >/dev/null \
    || fail "the check does not say that $VERSION_UNGUARDED was put back: $answer"
  sign_in
  # The notice list, opened from the bell: the word of the put-back, and no offer.
  page_until "(document.querySelector(\".notice-list\") ?? document.querySelector(\".notice-centre .bell\").click())?.textContent.replace(/[\\u2066-\\u2069]/g, \"\").includes(\"تعذر تشغيل تحديث HESTO ($VERSION_UNGUARDED)\")" \
    "the page does not tell the put-back of $VERSION_UNGUARDED"
  ask_true "return !document.querySelector(\".notice-list\").textContent.includes(\"يتوفر تحديث لـ HESTO\");" \
    "the page offers $VERSION_UNGUARDED as a new release"
  office_data "$WORK/office-way-back"
  diff "$WORK/office-before" "$WORK/office-way-back" || fail "the office data changed"

  step "15. a release that hangs while it opens the office data shows its window, and closing it puts the old program back"
  hanging="$WORK/hanging-$VERSION_HANG.zip"
  with_program "$PACKAGE_NEXT" "$hanging" "crash-at-open:$WORK/hang-at-open.so" \
    || fail "no package whose program hangs while it opens its data"
  serve_release "$VERSION_HANG" "$hanging"
  wait_loaded
  lines=$(wc -l <"$log")
  since_install() { tail -n +$((lines + 1)) "$log"; }
  opened=$(grep -c "data opened: schema" "$log")
  # The old program in place: the one the way back of step 14 installed.
  cp "$PROGRAM/hesto" "$WORK/old-program.bin"
  hung_pid=$pid
  ask "fetch(\"hesto://localhost/ipc/hesto_update_install\", {method: \"POST\", body: \"{}\"}); return true;" >/dev/null
  for _ in $(seq 1 600); do [ -s "$WORK/hung" ] && break; sleep 0.1; done
  [ -s "$WORK/hung" ] || fail "the new program did not open the office database: $(since_install | tail -n 20)"
  since_install | grep -qF "INFO update: installing $VERSION_HANG" || fail "no install line of $VERSION_HANG"
  # (the release is the package of $VERSION_NEXT served as $VERSION_HANG)
  since_install | grep -qF "INFO HESTO $VERSION_NEXT starting" || fail "the new program wrote no start line"
  echo "the new program hangs in the open of $(cat "$WORK/hung")"
  # Its window is on the screen within seconds, and its page says what it does.
  hung_window=""
  for _ in $(seq 1 100); do
    hung_window=$(xdotool search --onlyvisible --pid "$hung_pid" 2>/dev/null | head -n 1) && [ -n "$hung_window" ] && break
    sleep 0.1
  done
  [ -n "$hung_window" ] || fail "the hanging program shows no window"
  painted 100 "the hanging program'"'"'s window stays black"
  wait_loaded
  page_until "document.body.textContent.includes(\"يفتح HESTO بيانات المكتب\")" \
    "the hanging program'"'"'s page does not say that the office data are opening"
  # After a while it says that closing the window brings back the release
  # that worked.
  page_until "document.body.textContent.includes(\"فأغلق هذه النافذة: يعود HESTO إلى الإصدار السابق الذي كان يعمل\")" \
    "the hanging program'"'"'s page does not say that closing it brings back the release that worked"
  screenshot "$WORK/hanging.png" || true
  # The user closes it: that program ends, the old one comes back.
  "$HESTO_SEND_CLOSE" "$hung_pid" || fail "the hanging program'"'"'s window took no close request"
  for _ in $(seq 1 600); do ended "$hung_pid" && break; sleep 0.1; done
  ended "$hung_pid" || fail "the hanging program did not end when its window was closed $(still "$hung_pid")"
  since_install | grep -qF "INFO closed by the user while the office data were opening" \
    || fail "the log does not say that the user closed it: $(since_install | tail -n 10)"
  for _ in $(seq 1 300); do since_install | grep -q "update: the new program did not come up" && break; sleep 0.1; done
  since_install | grep "update:" | sed "s/^/log: /"
  since_install | grep -qF "ERROR update: the new program did not come up (it ended before the office data were open); the old program was put back" \
    || fail "no line of the old program put back after the close: $(since_install | grep "update:")"
  for _ in $(seq 1 300); do [ "$(grep -c "data opened: schema" "$log")" -gt "$opened" ] && break; sleep 0.1; done
  [ "$(grep -c "data opened: schema" "$log")" -gt "$opened" ] \
    || fail "the old program did not open the office: $(since_install | tail -n 10)"
  pid=$(office_window)
  [ "$pid" != "$hung_pid" ] || fail "the old program does not run again"
  cmp "$WORK/old-program.bin" "$PROGRAM/hesto" || fail "the old program was not put back"
  cmp "$WORK/unpacked-next/hesto" "$PROGRAM/hesto" || fail "the program in place is not the old one"
  jq -e --arg v "$VERSION_HANG" ".version == \$v" "$(dirname "$PROGRAM")/.hesto.put-back.json" >/dev/null \
    || fail "the put-back record does not name $VERSION_HANG: $(cat "$(dirname "$PROGRAM")/.hesto.put-back.json")"
  wait_loaded
  sign_in
  office_data "$WORK/office-hung"
  diff "$WORK/office-before" "$WORK/office-hung" || fail "the office data changed"

  # settle WHAT: once no guard runs, no update waits and at most one window
  # of the program runs (up to 120 s), the window that runs the office in
  # pid (started from the menu where none runs), its data open
  settle() {
    for _ in $(seq 1 1200); do
      [ -z "$(guards)" ] && [ ! -e "$beside/.hesto.update.waiting" ] && [ "$(program_windows | wc -l)" -le 1 ] && break
      sleep 0.1
    done
    [ -z "$(guards)" ] || fail "$1: the guard did not end: $(since_install | grep "update:")"
    [ ! -e "$beside/.hesto.update.waiting" ] || fail "$1: an update still waits: $(since_install | grep "update:")"
    [ "$(program_windows | wc -l)" -le 1 ] || fail "$1: several windows run: $(program_windows)"
    if [ -z "$(program_windows)" ]; then
      echo "$1: no window runs; HESTO is launched from the menu"
      gio launch "$ENTRY" || fail "$1: the desktop entry did not launch"
    fi
    pid=$(office_window)
    wait_loaded
    wait_opened bootstrap "{}" >/dev/null
  }
  # the_old_release: the program folder holds the old release again (the
  # package of $VERSION_NEXT, without the new release'"'"'s hesto.bin)
  the_old_release() { [ ! -e "$PROGRAM/hesto.bin" ] && cmp -s "$WORK/unpacked-next/hesto" "$PROGRAM/hesto"; }
  # runs_the_folders_program WHAT: the window that runs the office runs the
  # program folder'"'"'s own file, never one removed from it
  runs_the_folders_program() {
    [ "/proc/$pid/exe" -ef "$PROGRAM/hesto" ] && return 0
    [ -e "$PROGRAM/hesto.bin" ] && [ "/proc/$pid/exe" -ef "$PROGRAM/hesto.bin" ] && return 0
    fail "$1: the window runs $(readlink "/proc/$pid/exe"), not the program folder'"'"'s ($(ls "$PROGRAM" | tr "\n" " "))"
  }
  # close_window PID: the window manager'"'"'s close request (again after 10 s:
  # a repeat always closes), and the process ended (up to 30 s in all)
  close_window() {
    request_close "$1"
    for _ in $(seq 1 100); do ended "$1" && return 0; sleep 0.1; done
    request_close "$1"
    for _ in $(seq 1 200); do ended "$1" && return 0; sleep 0.1; done
    fail "the window did not close $(still "$1")"
  }
  # back_to_the_old_release: the window closed, the old release installed
  # again by its install step and started from the menu
  back_to_the_old_release() {
    close_window "$pid"
    (cd "$WORK/unpacked-next" && env -u SUDO_USER ./install.sh) >"$WORK/reinstall.out" 2>&1 \
      || fail "the install step of $VERSION_NEXT failed: $(cat "$WORK/reinstall.out")"
    gio launch "$ENTRY" || fail "the desktop entry did not launch"
    pid=$(office_window)
    wait_loaded
    wait_opened bootstrap "{}" >/dev/null
  }
  install_from_page() {
    ask "fetch(\"hesto://localhost/ipc/hesto_update_install\", {method: \"POST\", body: \"{}\"}); return true;" >/dev/null
  }
  # launch_from_menu: one launch in the background
  launch_from_menu() { gio launch "$ENTRY" & }
  RANDOM=$TRIAL_SEED
  echo "the trials'"'"' seed: $TRIAL_SEED"

  step "16. $TRIALS_SLOW trials: a release slow to open its data, closed meanwhile, then launches from the menu"
  slow_release="$WORK/slow-$VERSION_SLOW.zip"
  with_program "$PACKAGE_NEXT" "$slow_release" "crash-at-open:$WORK/slow-at-open.so" || fail "no slow package"
  kept=0
  back=0
  for trial in $(seq 1 "$TRIALS_SLOW"); do
    what="slow trial $trial"
    launches=$((RANDOM % 10 + 1))
    serve_release "$VERSION_SLOW" "$slow_release"
    rm -f "$WORK/slow" "$beside/.hesto.put-back.json"
    lines=$(wc -l <"$log")
    closed_pid=$pid
    install_from_page
    for _ in $(seq 1 600); do [ -s "$WORK/slow" ] && break; sleep 0.05; done
    [ -s "$WORK/slow" ] || fail "$what: the new program did not begin its data open: $(since_install | tail -n 20)"
    wait_loaded
    [ "$(jq -r .value <<<"$(ask "const r = await fetch(\"hesto://localhost/ipc/hesto_update_waiting\", {method: \"POST\", body: \"{}\"}); return await r.json();")")" == true ] \
      || fail "$what: the window does not say that a close brings back the previous release"
    # Its window closed (Alt+F4), then the launches within half a second.
    request_close "$closed_pid"
    for n in $(seq 1 "$launches"); do
      sleep "$(printf "0.%03d" $((RANDOM % (500 / launches + 1))))"
      launch_from_menu
    done
    wait
    settle "$what"
    runs_the_folders_program "$what"
    if the_old_release; then
      back=$((back + 1))
      jq -e --arg v "$VERSION_SLOW" ".version == \$v" "$beside/.hesto.put-back.json" >/dev/null \
        || fail "$what: the old release is back without its put-back recorded"
      echo "$what: $launches launches; the old release runs the office"
    else
      kept=$((kept + 1))
      [ -e "$PROGRAM/hesto.bin" ] || fail "$what: the program folder holds neither release: $(ls -A "$PROGRAM")"
      [ ! -e "$beside/.hesto.put-back.json" ] || fail "$what: a put-back is recorded while the new release runs the office"
      since_install | grep -q "the old program was put back" && fail "$what: the old program was put back: $(since_install | grep "update:")"
      echo "$what: $launches launches; the new release runs the office"
      back_to_the_old_release
    fi
    office_data "$WORK/office-trial"
    diff "$WORK/office-before" "$WORK/office-trial" || fail "$what: the office data changed"
  done
  echo "slow trials: $kept kept the new release, $back brought back the old one"

  step "17. $TRIALS_CRASH trials: a release that crashes in its data open, launches bunched around the crash"
  crashing_trials="$WORK/crashing-$VERSION_CRASHING.zip"
  with_program "$PACKAGE_NEXT" "$crashing_trials" "crash-at-open:$WORK/crash-when-told.so" || fail "no crashing package"
  for trial in $(seq 1 "$TRIALS_CRASH"); do
    what="crash trial $trial"
    launches=$((RANDOM % 6 + 1))
    crash_at=$((RANDOM % (launches + 1)))
    serve_release "$VERSION_CRASHING" "$crashing_trials"
    rm -f "$WORK/crash-now" "$WORK/crashed-held" "$beside/.hesto.put-back.json"
    lines=$(wc -l <"$log")
    install_from_page
    for _ in $(seq 1 600); do [ -s "$WORK/crashed-held" ] && break; sleep 0.05; done
    [ -s "$WORK/crashed-held" ] || fail "$what: the new program did not begin its data open: $(since_install | tail -n 20)"
    for n in $(seq 0 "$launches"); do
      [ "$n" == "$crash_at" ] && : >"$WORK/crash-now"
      [ "$n" -lt "$launches" ] || break
      sleep "$(printf "0.%03d" $((RANDOM % 100)))"
      launch_from_menu
    done
    wait
    settle "$what"
    runs_the_folders_program "$what"
    the_old_release || fail "$what: the crashing release stays in the program folder: $(ls -A "$PROGRAM")"
    jq -e --arg v "$VERSION_CRASHING" ".version == \$v" "$beside/.hesto.put-back.json" >/dev/null \
      || fail "$what: the put-back is not recorded"
    office_data "$WORK/office-trial"
    diff "$WORK/office-before" "$WORK/office-trial" || fail "$what: the office data changed"
    echo "$what: $launches launches, the crash after $crash_at; the old release runs the office"
  done

  step "18. a release with a schema one higher: a crash after its upgrade, then a close while it checks the data"
  release "$VERSION_AHEAD" "$WORK/release-ahead" --test-schema-ahead
  package_ahead="$WORK/release-ahead/downloads/hesto-$VERSION_AHEAD-linux-$(uname -m).zip"
  with_program "$package_ahead" "$WORK/ahead-crash.zip" "crash-at-open:$WORK/crash-at-check.so" \
    || fail "no package that crashes after its upgrade"
  with_program "$package_ahead" "$WORK/ahead-hang.zip" "crash-at-open:$WORK/hang-at-check.so" \
    || fail "no package that hangs after its upgrade"
  # The metainfo as release N+1 left it: the releases of this step run as
  # "hesto.bin" (with_program), never as the program the menu entry names,
  # so neither may write it.
  menu_before=$(stat -c "%i %y" "$metainfo")
  menu_untouched() {
    grep -q "<release version=\"$VERSION_NEXT\"" "$metainfo" \
      || fail "the menu names $(grep -o "<release version=\"[^\"]*\"" "$metainfo") $1"
    [ "$(stat -c "%i %y" "$metainfo")" == "$menu_before" ] || fail "the menu'"'"'s metainfo was written again $1"
  }
  # The office as it is now, to lay again after the crash.
  close_window "$pid"
  rm -rf "$WORK/data-before-ahead"
  cp -a "$data" "$WORK/data-before-ahead"
  gio launch "$ENTRY" || fail "the desktop entry did not launch"
  pid=$(office_window)
  wait_loaded
  wait_opened bootstrap "{}" >/dev/null
  # Crashed in the check after its upgrade: the old program is back and
  # tells that the data are of a newer release, offering the copy made
  # before the upgrade.
  serve_release "$VERSION_AHEAD_CRASH" "$WORK/ahead-crash.zip"
  rm -f "$beside/.hesto.put-back.json"
  lines=$(wc -l <"$log")
  install_from_page
  for _ in $(seq 1 600); do since_install | grep -q "start-up diagnosis: NewerVersion" && break; sleep 0.1; done
  since_install | grep "update:\|diagnosis\|schema" | sed "s/^/log: /"
  [ -e "$WORK/checked-crash" ] || fail "the new release did not reach the check after its upgrade"
  since_install | grep -qF "INFO schema 4 -> 5: saving $data/backups/pre-upgrade-v4-v5.hestobak first" \
    || fail "the new release did not save the data before its upgrade"
  since_install | grep -qF "ERROR update: the new program did not come up (it ended before the office data were open); the old program was put back" \
    || fail "the old program was not put back after the crash"
  since_install | grep -qF "WARN start-up diagnosis: NewerVersion, restore offered: true" \
    || fail "the old program does not offer the copy made before the upgrade"
  the_old_release || fail "the old release is not in place"
  # The release that never opened the office left the menu as it was.
  menu_untouched "after a release that never opened the office"
  pid=$(office_window)
  runs_the_folders_program "after the crash"
  kill "$pid"
  for _ in $(seq 1 600); do ended "$pid" && break; sleep 0.1; done
  ended "$pid" || fail "the old program'"'"'s window did not end $(still "$pid")"
  rm -rf "$data"
  cp -a "$WORK/data-before-ahead" "$data"
  gio launch "$ENTRY" || fail "the desktop entry did not launch"
  pid=$(office_window)
  wait_loaded
  wait_opened bootstrap "{}" >/dev/null
  # Closed while it checks the data it upgraded: it stays, and opens them.
  serve_release "$VERSION_AHEAD" "$WORK/ahead-hang.zip"
  rm -f "$beside/.hesto.put-back.json"
  lines=$(wc -l <"$log")
  upgraded_pid=$pid
  install_from_page
  for _ in $(seq 1 600); do [ -e "$WORK/checked-hang" ] && break; sleep 0.1; done
  [ -e "$WORK/checked-hang" ] || fail "the new release did not reach the check after its upgrade: $(since_install | tail -n 20)"
  wait_loaded
  [ "$(jq -r .value <<<"$(ask "const r = await fetch(\"hesto://localhost/ipc/hesto_update_waiting\", {method: \"POST\", body: \"{}\"}); return await r.json();")")" == false ] \
    || fail "the window says that a close brings back a release that cannot open the upgraded data"
  request_close "$upgraded_pid"
  for _ in $(seq 1 600); do ended "$upgraded_pid" && break; sleep 0.1; done
  ended "$upgraded_pid" || fail "the new release did not end when its window was closed $(still "$upgraded_pid")"
  for _ in $(seq 1 300); do since_install | grep -q "update: the old program was removed" && break; sleep 0.1; done
  since_install | grep "update:\|closed by the user" | sed "s/^/log: /"
  since_install | grep -qF "INFO closed by the user while the office data were opening; they are being upgraded for this release, which stays in place" \
    || fail "the new release does not say that it stays"
  since_install | grep -qF "INFO update: the old program was removed (the new program opened the office data)" \
    || fail "the old program was not removed: $(since_install | grep "update:")"
  since_install | grep -q "the old program was put back" && fail "the old program was put back over upgraded data"
  [ ! -e "$beside/.hesto.put-back.json" ] || fail "a put-back is recorded"
  unzip -p "$package_ahead" hesto | cmp - "$PROGRAM/hesto.bin" || fail "the new release is not in place"
  opened=$(grep -c "data opened: schema 5" "$log")
  gio launch "$ENTRY" || fail "the desktop entry did not launch after the close"
  pid=$(office_window)
  for _ in $(seq 1 300); do [ "$(grep -c "data opened: schema 5" "$log")" -gt "$opened" ] && break; sleep 0.1; done
  [ "$(grep -c "data opened: schema 5" "$log")" -gt "$opened" ] || fail "the new release did not open the upgraded office: $(since_install | tail -n 10)"
  wait_loaded
  sign_in
  office_data "$WORK/office-ahead"
  diff <(grep -v "update_test_schema_ahead" "$WORK/office-before") <(grep -v "update_test_schema_ahead" "$WORK/office-ahead") \
    || fail "the office records changed with the upgrade"
  grep -q "CREATE TABLE update_test_schema_ahead" "$WORK/office-ahead" || fail "the office data were not upgraded"
  # The release that runs the office now runs as "hesto.bin", its wrapper'"'"'s:
  # the menu entry names another program, whose menu files it leaves alone.
  menu_untouched "after a release started as another program than the menu names opened the office"

  kill "$pid"
  echo "update from the package: ok"
'
export UPDATE_SCRIPT
in_display 'exec python3 "$WORK/subreaper.py"'
