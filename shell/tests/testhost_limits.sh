#!/usr/bin/env bash
# Black-box test of the test host's limits: a body past the app-command bound
# is refused (with a Content-Length or chunked) while a large real one is
# served, and idle or slow connections cannot keep a normal request waiting.
set -euo pipefail
source "$(dirname "$0")/start_testhost.sh"
command -v python3 >/dev/null || fail "python3 is needed"

python3 - "$port" <<'PY' || fail "limits"
import socket, sys, time
port = int(sys.argv[1])
TOO_LARGE = b"request body too large (more than 8388608 bytes)"
MAX = 8 << 20

def connect():
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s

def answer(s):
    data = b""
    while b"\r\n\r\n" not in data:
        got = s.recv(65536)
        if not got: break
        data += got
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length": length = int(v)
    while len(body) < length:
        got = s.recv(65536)
        if not got: break
        body += got
    return int(head.split(b" ")[1]), body[:length]

def head(path, extra):
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
            + extra + "\r\n").encode()

def check(what, got, want_status, want_body=None):
    status, body = got
    if status != want_status or (want_body is not None and body != want_body):
        sys.exit(f"{what}: got {status} {body[:200]!r}")

# A declared length past the bound: refused without reading the body.
s = connect()
s.sendall(head("/ipc/hesto_call", f"Content-Length: {100 << 20}\r\n"))
check("declared 100 MB", answer(s), 413, TOO_LARGE)
s.close()

# The same body in chunks (no length): refused once the bound is passed.
s = connect()
s.sendall(head("/ipc/hesto_call", "Transfer-Encoding: chunked\r\n"))
chunk = b" " * (1 << 20)
try:
    for _ in range(100):
        s.sendall(b"%x\r\n" % len(chunk) + chunk + b"\r\n")
except (BrokenPipeError, ConnectionResetError):
    pass
check("chunked 100 MB", answer(s), 413, TOO_LARGE)
s.close()

# A body just inside the bound, chunked too, is served.
body = b'{"steps":[]}' + b" " * (MAX - 20)
s = connect()
# Reading and parsing a body this size takes a sanitized host on a busy
# machine well past the usual 10 s; the wait only ends a host that hangs.
s.settimeout(120)
s.sendall(head("/ipc/hesto_selftest_report", "Transfer-Encoding: chunked\r\n"))
for i in range(0, len(body), 1 << 20):
    piece = body[i:i + (1 << 20)]
    s.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
s.sendall(b"0\r\n\r\n")
check("a body inside the bound", answer(s), 200, b"null")
s.close()

# Forty idle connections and forty that send half a request line, then a
# normal request must be answered at once.
idle = [connect() for _ in range(40)]
slow = [connect() for _ in range(40)]
for s in slow: s.sendall(b"POST /ipc/hesto_selftest_report HT")
time.sleep(0.3)
started = time.monotonic()
s = connect()
s.sendall(head("/ipc/hesto_selftest_report", "Content-Length: 12\r\n") + b'{"steps":[]}')
check("request beside idle connections", answer(s), 200, b"null")
took = time.monotonic() - started
if took > 2: sys.exit(f"a request beside 80 idle connections took {took:.1f} s")
# The idle ones are closed by the host after a few seconds.
for c in idle[:3] + slow[:3]:
    c.settimeout(8)
    try:
        c.recv(1)
    except socket.timeout:
        sys.exit("an idle connection stayed open")
print(f"answered in {took * 1000:.0f} ms beside 80 idle connections")
PY
echo "test host limits: ok"
