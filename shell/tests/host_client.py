"""The test host's app commands from Python, as the page sends them: one
operation per POST to /ipc/hesto_call on a kept connection. Imported by the
small clients of the shell tests and benches (PYTHONPATH=shell/tests)."""
import http.client
import json
import time
import urllib.parse


class Refused(Exception):
    """The host answered the operation with its failure mark."""


def connect(base):
    url = urllib.parse.urlparse(base)
    return http.client.HTTPConnection(url.hostname, url.port)


def call(conn, command, payload):
    body = json.dumps({"command": command, "payload": payload})
    kept = conn.sock is not None
    try:
        conn.request("POST", "/ipc/hesto_call", body, {"Content-Type": "application/json"})
        response = conn.getresponse()
    except (BrokenPipeError, ConnectionResetError, http.client.RemoteDisconnected):
        # The host closes a kept connection that stayed idle past its
        # keep-alive time, unread; on a busy machine the next call may come
        # later than that. It is sent again once, on a new connection.
        if not kept:
            raise
        conn.close()
        conn.request("POST", "/ipc/hesto_call", body, {"Content-Type": "application/json"})
        response = conn.getresponse()
    value = json.loads(response.read())
    if response.getheader("X-Hesto-Failed") == "1":
        raise Refused(f"{command} failed: {value}")
    return value


def create_office(conn, code):
    """Creates the office code once the host has opened the data folder."""
    for _ in range(100):
        try:
            return call(conn, "office_code_create", {"code": code})
        except Refused as refused:
            if "DATA_OPENING" not in str(refused):
                raise
            time.sleep(0.05)
    raise Refused("office_code_create: the data folder never opened")
