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
    conn.request("POST", "/ipc/hesto_call", json.dumps({"command": command, "payload": payload}),
                 {"Content-Type": "application/json"})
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
