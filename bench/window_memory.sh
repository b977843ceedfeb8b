#!/usr/bin/env bash
# Resident memory of the real window with a large office, under Xvfb.
#
# An office of 20,000 properties is saved through the back end's own
# operations (the test host, on the data folder the window then opens). The
# window starts on it, the page signs in through the login screen, and the
# directory is visited 20 times (the clients page in between). The resident
# memory (VmRSS) of the program's process and of WebKit's page (web) process
# is read after sign-in and after the visits (the page's also after the first
# 10, to show it does not grow), against WebKit's MiniBrowser showing a blank
# page, measured the same way under the same display. The page is driven through
# the window's test control pipe (HESTO_TEST_CONTROL, see
# shell/window/test_control.h). Also printed: the time from the sign-in click
# to the first cards, and each directory visit.
#
#   bench/window_memory.sh [hesto] [hesto-testhost]   (defaults build/bin/...)
#   HESTO_BENCH_COUNT=20000 (properties), HESTO_BENCH_KEEP=<folder> keeps and
#   reuses the prepared data folder there.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
hesto="$(realpath "${1:-$here/build/bin/hesto}")"
testhost="$(realpath "${2:-$here/build/bin/hesto-testhost}")"
count="${HESTO_BENCH_COUNT:-20000}"
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
for tool in xvfb-run python3 jq mkfifo; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
[ -x "$minibrowser" ] || { echo "MiniBrowser is missing ($minibrowser, package libwebkit2gtk-4.1-0)" >&2; exit 1; }

work=$(mktemp -d)
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
xdg="${HESTO_BENCH_KEEP:-$work/xdg}"
data="$xdg/com.hesto.realestate"

if [ ! -f "$data/hesto.sqlite" ]; then
  mkdir -p "$data"
  XDG_DATA_HOME="$xdg" "$testhost" --data-dir "$data" >"$work/host.out" 2>"$work/host.err" &
  host_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/host.out" ] && break; sleep 0.05; done
  [[ "$(head -n 1 "$work/host.out")" =~ ^listening\ on\ (http://127\.0\.0\.1:[0-9]+)$ ]] || { echo "test host did not start" >&2; exit 1; }
  base="${BASH_REMATCH[1]}"
  started=$(date +%s)
  PYTHONPATH="$here/shell/tests" python3 - "$base" "$count" <<'PY'
import sys, threading, uuid
import host_client
from host_client import call, create_office
base, total = sys.argv[1], int(sys.argv[2])
def connect():
    return host_client.connect(base)
conn = connect()
create_office(conn, "مكتب-2580")
call(conn, "rules_accept", {"version": 2, "operationId": str(uuid.uuid4())})
districts = ["المنصور", "زيونة", "الكرادة", "اليرموك", "الجادرية", "الحارثية", "الأعظمية", "الدورة"]
types = ["house", "apartment", "land", "shop", "building"]
def saver(first, step):
    mine = connect()
    for i in range(first, total, step):
        call(mine, "property_save", {"id": None, "operationId": str(uuid.uuid4()), "input": {
            "specifications": {"propertyType": types[i % 5], "district": districts[i % 8],
                               "areaSqm": str(100 + i % 400), "landmark": f"شارع {i}", "amenities": [], "services": []},
            "offer": {"transactionType": "sale", "askingPrice": "150000000.000", "rentPaymentPeriod": None},
            "ownerName": "مالك", "ownerPhone": "07701234567"}})
threads = [threading.Thread(target=saver, args=(k, 8)) for k in range(8)]
for t in threads: t.start()
for t in threads: t.join()
call(connect(), "session_lock", {})  # the first connection may have timed out meanwhile
PY
  echo "prepared $count properties in $(( $(date +%s) - started )) s"
  kill "$host_pid"; wait "$host_pid" 2>/dev/null || true; host_pid=""
fi

control="$work/control"
mkdir -p "$control"
mkfifo "$control/in"
cat >"$work/signin.js" <<'JS'
const byText = (sel, text) => [...document.querySelectorAll(sel)].find((e) => e.textContent.includes(text));
const wait = async (f, ms = 120000) => { const t0 = performance.now(); for (;;) { const v = f(); if (v) return v; if (performance.now() - t0 > ms) throw new Error('timed out'); await new Promise((r) => setTimeout(r, 20)); } };
const label = await wait(() => byText('label', 'رمز المكتب'));
const input = label.control ?? label.querySelector('input');
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'مكتب-2580');
input.dispatchEvent(new Event('input', { bubbles: true }));
const t0 = performance.now();
(await wait(() => byText('button', 'الدخول إلى البرنامج'))).click();
const next = await wait(() => byText('button', 'موافق، ابدأ') || byText('button', 'قفل البرنامج'));
if (next.textContent.includes('موافق')) next.click();
await wait(() => document.querySelector('.property-card'));
const first = performance.now() - t0;
const count = await wait(() => { const c = document.querySelector('.sidebar-count [aria-hidden]'); return c && c.textContent; });
return { firstRowsMs: Math.round(first), listed: count };
JS
cat >"$work/visits.js" <<'JS'
const byText = (sel, text) => [...document.querySelectorAll(sel)].find((e) => e.textContent.includes(text));
const wait = async (f, ms = 120000) => { const t0 = performance.now(); for (;;) { const v = f(); if (v) return v; if (performance.now() - t0 > ms) throw new Error('timed out'); await new Promise((r) => setTimeout(r, 20)); } };
const nav = 'nav[aria-label="القائمة الرئيسية"] button';
const times = [];
for (let i = 0; i < 10; i++) {
  byText(nav, 'طلبات الزبائن').click();
  await wait(() => !document.querySelector('.property-card'));
  const t0 = performance.now();
  byText(nav, 'دليل العقارات').click();
  await wait(() => document.querySelector('.property-card'));
  times.push(Math.round(performance.now() - t0));
}
return times;
JS

export HESTO_BIN="$hesto" HESTO_TEST_CONTROL="$control" WORK="$work" MINIBROWSER="$minibrowser" XDG_DATA_HOME="$xdg"
unset DBUS_SESSION_BUS_ADDRESS
xvfb-run -a -s "-screen 0 1600x900x24" bash -c '
  set -u
  # Also from inside $(...): the whole script stops.
  fail() { echo "FAIL: $*" >&2; tail -n 20 "$WORK/stderr" >&2; kill "$pid" 2>/dev/null; kill -s TERM $$; exit 1; }
  rss() { awk "/^VmRSS:/ {printf \"%.1f\", \$2 / 1024}" "/proc/$1/status"; }
  web_process() { pgrep -P "$1" -f WebKitWebProcess | head -n 1; }
  "$HESTO_BIN" 2>"$WORK/stderr" & pid=$!
  exec 3<>"$HESTO_TEST_CONTROL/in"
  touch "$HESTO_TEST_CONTROL/out"
  page() {  # page FILE-OR-TEXT -> the answer line
    local answers=$(($(wc -l <"$HESTO_TEST_CONTROL/out") + 1))
    if [ -f "$1" ]; then tr "\n" " " <"$1" >&3; echo >&3; else printf "%s\n" "$1" >&3; fi
    for _ in $(seq 1 3000); do
      if [ "$(wc -l <"$HESTO_TEST_CONTROL/out")" -ge "$answers" ]; then
        sed -n "${answers}p" "$HESTO_TEST_CONTROL/out"; return 0
      fi
      kill -0 "$pid" 2>/dev/null || fail "the window ended: $(cat "$WORK/stderr")"
      sleep 0.1
    done
    fail "no answer from the page"
  }
  # The view shows an empty document until the page itself has loaded; a
  # script sent to that one would be lost with it.
  for _ in $(seq 1 300); do
    [ "$(page "return location.href + \" \" + document.readyState;" | jq -r .value)" == "hesto://localhost/index.html complete" ] && break
    sleep 0.1
  done
  web=$(web_process "$pid")
  [ -n "$web" ] || fail "no web process under the window"
  signin=$(page "$WORK/signin.js")
  jq -e .value <<<"$signin" >/dev/null || fail "sign-in: $signin"
  sleep 3
  signin_rss=$(rss "$pid"); signin_web=$(rss "$web")
  first=$(page "$WORK/visits.js")
  jq -e .value <<<"$first" >/dev/null || fail "visits: $first"
  sleep 3
  half_web=$(rss "$web")
  second=$(page "$WORK/visits.js")
  jq -e .value <<<"$second" >/dev/null || fail "visits: $second"
  sleep 3
  [ "$(web_process "$pid")" == "$web" ] || fail "the web process was replaced"
  hesto_rss=$(rss "$pid"); hesto_web=$(rss "$web")
  kill "$pid"; wait "$pid" 2>/dev/null

  "$MINIBROWSER" about:blank >/dev/null 2>&1 & mb=$!
  mbweb=""
  for _ in $(seq 1 100); do mbweb=$(web_process "$mb"); [ -n "$mbweb" ] && break; sleep 0.1; done
  [ -n "$mbweb" ] || { kill "$mb"; fail "MiniBrowser started no web process"; }
  sleep 5
  mb_rss=$(rss "$mb"); mb_web=$(rss "$mbweb")
  kill "$mb"; wait "$mb" 2>/dev/null

  visits=$(jq -c -s "[.[].value[]]" <<<"$first$second")
  echo "sign-in to first cards: $(jq -r .value.firstRowsMs <<<"$signin") ms; listed: $(jq -r .value.listed <<<"$signin")"
  echo "directory visits (ms): $visits"
  echo "directory visit median: $(jq "sort | .[10]" <<<"$visits") ms"
  awk -v a="$signin_rss" -v b="$hesto_rss" -v m="$mb_rss" -v c="$signin_web" -v h="$half_web" -v d="$hesto_web" -v w="$mb_web" "BEGIN {
    printf \"program process: MiniBrowser %.1f MiB; hesto after sign-in %.1f MiB (+%.1f), after 20 visits %.1f MiB (+%.1f above the baseline, goal <= 150)\n\", m, a, a - m, b, b - m;
    printf \"web process:     MiniBrowser %.1f MiB; hesto after sign-in %.1f MiB (+%.1f), after 20 visits %.1f MiB (+%.1f above the baseline, goal <= 150)\n\", w, c, c - w, d, d - w;
    printf \"web process over the visits: %.1f MiB after 10, %.1f MiB after 20 (%+.1f MiB over the last 10; must stay flat)\n\", h, d, d - h }"
'
