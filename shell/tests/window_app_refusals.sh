#!/usr/bin/env bash
# The shell's own refusals of the app commands reach the real window's page
# in the form its transport reads (ui/src/backend/transport.ts): a status
# other than 200, the header "X-Hesto-Failed: 1" and the refusal's plain text
# as the body, which the page receives as the failure's message. The window
# serves its page and the app commands through its own scheme; the same
# table runs against the test host in testhost_contract.sh. This build has
# no update key, so both update commands are refused with the updater's
# text.
# Usage: window_app_refusals.sh <hesto>
set -euo pipefail
. "$(dirname "$(realpath "$0")")/window_lib.sh"
need xvfb-run jq mkfifo
window_scratch
REFUSALS=$(jq -Rn '[inputs | split("\t") | .[2] |= tonumber]' <"$window_tests/app_refusals.tsv")
export REFUSALS
export HESTO_BIN="$1" XDG_DATA_HOME="$work/xdg"
in_display '
  open_window
  # Sent as the page'"'"'s transport sends an app command.
  script="const table = $(jq -c . <<<"$REFUSALS"); const seen = []; for (const [command, body] of table) { const r = await fetch(\"/ipc/\" + command, { method: \"POST\", headers: { \"Content-Type\": \"application/json\", \"X-Hesto-Ascii\": \"1\" }, body, cache: \"no-store\" }); seen.push([command, body, r.status, await r.text(), r.headers.get(\"X-Hesto-Failed\"), r.headers.get(\"Content-Type\")]); } return seen;"
  answer=$(ask "$script")
  jq -e --argjson want "$REFUSALS" ".value | length == (\$want | length)" <<<"$answer" >/dev/null || fail "no answers: $answer"
  for i in $(seq 0 $(($(jq length <<<"$REFUSALS") - 1))); do
    seen=$(jq -c ".value[$i]" <<<"$answer")
    want=$(jq -c ".[$i]" <<<"$REFUSALS")
    jq -e --argjson w "$want" ".[0:4] == \$w and .[4] == \"1\" and (.[5] | startswith(\"text/plain\"))" <<<"$seen" >/dev/null \
      || fail "the refusal of $(jq -r ".[0]" <<<"$want"): got $seen, want $want with X-Hesto-Failed: 1 and a plain text"
    echo "refused as the page reads it: $seen"
  done
  end_window
  echo "window app-command refusals: ok"
'
