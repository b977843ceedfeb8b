# Sourced by the black-box tests: starts the test host given as $1 on a fresh
# data folder and sets `work` (the scratch folder), `pid`, `port` and `base`.
# It also gives the tests `fail`, `call` (one operation through hesto_call)
# and `expect` (a value compared with the one wanted).
# The host is stopped and the folder removed when the test ends.
host_bin="$1"
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
call() {  # call COMMAND PAYLOAD -> the answer body on standard output
  curl -s -X POST -H 'Content-Type: application/json' \
    --data-binary "{\"command\":\"$1\",\"payload\":$2}" "$base/ipc/hesto_call"
}
expect() {  # expect WHAT GOT WANT
  [ "$2" == "$3" ] || fail "$1: got $2, want $3"
}

"$host_bin" --data-dir "$work/data" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/out" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/err" >&2; fail "test host ended during start-up"; }
  sleep 0.05
done
line=$(head -n 1 "$work/out")
[[ "$line" =~ ^listening\ on\ http://127\.0\.0\.1:([0-9]+)$ ]] || fail "unexpected first line: $line"
port="${BASH_REMATCH[1]}"
base="http://127.0.0.1:$port"
