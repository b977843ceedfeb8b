#!/usr/bin/env bash
# Black-box test of hesto-testhost's contract: start it on a fresh data folder,
# then check its one line on standard output, the front end, the app-command
# answers byte for byte, the dialog queue, the Host check and the stop on
# SIGTERM.
set -euo pipefail
# The version the build gives the program (ctest sets it).
version=${HESTO_BUILD_VERSION:?the version of the build is not given (HESTO_BUILD_VERSION)}
source "$(dirname "$0")/start_testhost.sh"
[ "$(wc -l <"$work/out")" -eq 1 ] || fail "more than one line on standard output"

# Start-up wrote its start line through the same path as the window.
grep -qF "INFO HESTO $version starting (linux " "$work/err" "$work/data/logs/hesto.log" 2>/dev/null \
  || fail "no start line"
[ -d "$work/data/logs" ] || fail "no logs folder in the data folder"

# The entry page, for "/" and for a path with no file, with the security policy.
for path in / /clients; do
  headers=$(curl -s -D - -o "$work/page" "$base$path")
  grep -qi '^content-security-policy: default-src '"'"'self'"'"'' <<<"$headers" || fail "no policy on $path"
  grep -q '<html lang="ar-IQ" dir="rtl">' "$work/page" || fail "no entry page for $path"
done

post() {  # post PATH BODY -> body in $work/body, headers in $work/headers, status echoed
  curl -s -o "$work/body" -D "$work/headers" -w '%{http_code}' -X POST \
    -H 'Content-Type: application/json' --data-binary "$2" "$base$1"
}
expect_body() {  # expect_body EXPECTED WHAT
  [ "$(cat "$work/body")" == "$1" ] || fail "$2: got $(cat "$work/body"), want $1"
}

# Answers go out as they are, even to a client that accepts compression (the
# library would otherwise spend seconds compressing a large listing).
for path in / /clients; do
  curl -s -D "$work/headers" -o /dev/null -H 'Accept-Encoding: br, gzip' "$base$path"
  grep -qi '^content-encoding' "$work/headers" && fail "compressed page answer for $path"
done
curl -s -D "$work/headers" -o /dev/null -H 'Accept-Encoding: br, gzip' -X POST \
  -H 'Content-Type: application/json' --data-binary '{"command":"bootstrap","payload":{}}' "$base/ipc/hesto_call"
grep -qi '^content-encoding' "$work/headers" && fail "compressed app-command answer"
# Byte ranges are cut from the answer or refused, never read past its end.
[ "$(curl -s -o "$work/range" -w '%{http_code} %{size_download}' -H 'Range: bytes=0-9' "$base/")" == "206 10" ] \
  || fail "a range inside the page"
[ "$(curl -s -o /dev/null -w '%{http_code}' -H 'Range: bytes=999999-' "$base/")" == 416 ] || fail "a range past the page"

# An app command the shell does not know, and a missing argument.
# (The shell's own refusals are a non-200 status with a plain text.)
[ "$(post /ipc/hesto_nothing '{}')" == 404 ] || fail "unknown app command status"
expect_body 'unknown app command `hesto_nothing`' "unknown app command"
[ "$(post /ipc/hesto_call '{"payload":{}}')" == 400 ] || fail "missing command status"
expect_body 'invalid argument `command` of app command `hesto_call`' "missing command"
[ "$(post /ipc/hesto_selftest_report '{"steps":[]}')" == 200 ] || fail "selftest status"
expect_body 'null' "selftest report"
grep -qi '^x-hesto-failed' "$work/headers" && fail "selftest answer marked failed"

# Every app command's own refusal carries the failed mark and its plain text,
# the form the page's transport hands to its caller as the failure's message
# (app_refusals.tsv, the window's table too: command, body, status, text;
# this build has no update key, so both update commands are refused with the
# updater's text).
while IFS=$'\t' read -r command body want_status want_text; do
  status=$(post "/ipc/$command" "$body")
  [ "$status" == "$want_status" ] || fail "$command refused with status $status, want $want_status"
  expect_body "$want_text" "the refusal of $command"
  grep -qi '^x-hesto-failed: 1' "$work/headers" || fail "the refusal of $command is not marked failed"
  grep -qi '^content-type: text/plain' "$work/headers" || fail "the refusal of $command is no plain text"
done <"$(dirname "$0")/app_refusals.tsv"

# An operation the command service does not know.
status=$(post /ipc/hesto_call '{"command":"no_such_operation","payload":{}}')
if [ "$status" == 503 ]; then
  expect_body '{"code":"DATA_OPENING","message":"يفتح HESTO بيانات المكتب."}' "hesto_call before the office data are open"
  grep -qi '^content-type: application/json' "$work/headers" || fail "the refusal before the data are open is no JSON"
else
  [ "$status" == 200 ] || fail "unknown operation status $status"
  grep -qi '^x-hesto-failed: 1' "$work/headers" || fail "error answer not marked failed"
  expect_body '{"code":"UNKNOWN_COMMAND","message":"أمر غير معروف لهذا الإصدار من البرنامج."}' "unknown operation"
  # Asked for ASCII bytes, the same answer comes with its Arabic as \u escapes.
  curl -s -o "$work/body" -X POST -H 'Content-Type: application/json' -H 'X-Hesto-Ascii: 1' \
    --data-binary '{"command":"no_such_operation","payload":{}}' "$base/ipc/hesto_call"
  expect_body '{"code":"UNKNOWN_COMMAND","message":"\u0623\u0645\u0631 \u063a\u064a\u0631 \u0645\u0639\u0631\u0648\u0641 \u0644\u0647\u0630\u0627 \u0627\u0644\u0625\u0635\u062f\u0627\u0631 \u0645\u0646 \u0627\u0644\u0628\u0631\u0646\u0627\u0645\u062c."}' "an answer in ASCII bytes"
  # A dialog answer that names no local file is refused and runs nothing.
  [ "$(post /test/dialog '{"answer":"sftp://server/a.hestobak"}')" == 204 ] || fail "dialog queue"
  post /ipc/hesto_call '{"command":"backup_create","payload":{}}' >/dev/null
  expect_body '{"code":"VALIDATION_ERROR","message":"تعذر استخدام المكان المختار في النافذة. اختر ملفاً أو مجلداً على هذا الجهاز ثم أعد المحاولة."}' "refused dialog answer"
  # A cancelled dialog answers null.
  post /test/dialog '{"answer":null}' >/dev/null
  post /ipc/hesto_call '{"command":"diagnostics_export","payload":{}}' >/dev/null
  expect_body 'null' "cancelled dialog"
fi

# The dialog queue takes only its two forms.
[ "$(post /test/dialog '{"answer":5}')" == 400 ] || fail "bad dialog answer accepted"

# Only the loopback host names are served; another origin may not post.
[ "$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: example.com' "$base/")" == 403 ] || fail "Host check"
[ "$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Origin: http://example.com' -d '{}' \
  "$base/ipc/hesto_selftest_report")" == 403 ] || fail "Origin check"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$base/ipc/hesto_exit")" == 405 ] || fail "GET of an app command"

# The event stream opens.
curl -s -N --max-time 1 "$base/events" >"$work/events" || true
grep -q '^: connected' "$work/events" || fail "event stream"

# The update options come all four together and name an update host on
# this machine only; anything else is refused before the start.
for options in "--update-host 127.0.0.1:8443" \
  "--update-host example.com:443 --update-pubkey a --update-test-ca ca.pem --update-program p"; do
  status=0
  # shellcheck disable=SC2086
  "$host_bin" --data-dir "$work/update-options" $options >/dev/null 2>"$work/update-options.err" || status=$?
  [ "$status" -eq 2 ] || fail "the update options $options: exit code $status, want 2"
done
# The last of them names a host elsewhere: the refusal says why.
grep -q "the update host must be this machine" "$work/update-options.err" || fail "no word on a foreign update host"

# SIGTERM ends it with exit code 0.
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit code $status after SIGTERM"
echo "test host contract: ok"
