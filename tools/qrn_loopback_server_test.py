#!/usr/bin/env python3
"""The loopback adapter (tools/qrn_loopback_server.py --dav) before a real WebDAV server, as the road
uses it: the lock time the client is told is the one the server was asked for and grants, renewals
included; UNLOCK goes on without the client's body; a refusal names a lost lock ("X-QRN-ERRORID" of the
script's "locked") only when the client's lock is no longer the document's, and a document deleted on
the server is not refused as locked: where the server refuses the request, the adapter answers 404.
An upload's chunk that the script holds back ("chunkheld") is answered, and its content put on the
server, only once the file that lets it go exists.

Usage: qrn_loopback_server_test.py nginx|apache   (status 0 when every check holds, else 1)
"""
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dav_backends  # noqa: E402
from qivroad import held_port, answers, LOCK_BODY, LOST_LOCK_ERRORID  # noqa: E402

# What the client sends: a LOCK with a body and no time-out, a renewal with its token and the same body,
# an UNLOCK with a body of its own.
CLIENT_LOCK = LOCK_BODY.replace("another owner", "the client")
CLIENT_UNLOCK = "<unlock />"


class Check:
    def __init__(self):
        self.failures = []

    def equal(self, what, got, want):
        if got != want:
            self.failures.append("%s: %r, not %r" % (what, got, want))

    def lock_time(self, what, body):
        self.equal(what, timeout_of(body), "Second-60")


def request(port, method, path, headers=None, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        data = response.read().decode("utf-8", "replace")
        return response.status, {name.lower(): value for name, value in response.getheaders()}, data
    finally:
        connection.close()


def timeout_of(body):
    found = re.search(r"<(?:\w+:)?timeout>([^<]*)<", body, re.I)
    return found.group(1) if found else None


def token_of(headers, body):
    if "lock-token" in headers:
        return headers["lock-token"].strip("<> ")
    found = re.search(r"<(?:\w+:)?href>\s*(opaquelocktoken:[^<\s]*)", body, re.I)
    return found.group(1) if found else None


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in dav_backends.KINDS:
        sys.stderr.write("usage: qrn_loopback_server_test.py %s\n" % "|".join(dav_backends.KINDS))
        return 2
    kind = sys.argv[1]
    if dav_backends.missing(kind):
        sys.stderr.write("missing: %s\n" % dav_backends.missing(kind))
        return 1
    place = tempfile.mkdtemp(prefix="qiv-adapter-")
    os.chmod(place, 0o755)
    processes = []
    check = Check()
    try:
        folder, root = os.path.join(place, "server"), os.path.join(place, "server", "root")
        os.makedirs(os.path.join(root, "documents"))
        for name in ("kept.txt", "taken.txt", "deleted.txt"):
            with open(os.path.join(root, "documents", name), "w") as out:
                out.write("the server's copy of %s\n" % name)
        hold, dav_port = held_port(socket.SO_REUSEADDR)
        server = subprocess.Popen(dav_backends.server_command(kind, folder, root, dav_port), stdin=subprocess.DEVNULL)
        processes.append(server)
        while server.poll() is None and not answers(dav_port):
            time.sleep(0.02)
        hold.close()
        if server.poll() is not None:
            raise RuntimeError("%s ended at once: %s" % (kind, open(dav_backends.error_log(folder)).read()))
        let_go, log = os.path.join(place, "let go"), os.path.join(place, "requests.log")
        with open(os.path.join(place, "script.json"), "w") as out:
            json.dump({"locked": {"X-QRN-ERRORID": LOST_LOCK_ERRORID},
                       "chunkheld": {"/documents/held.txt": let_go}}, out)
        adapter = subprocess.Popen([sys.executable, os.path.join(HERE, "qrn_loopback_server.py"), "--script",
                                    os.path.join(place, "script.json"), "--log", log,
                                    "--dav", "http://127.0.0.1:%d" % dav_port],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        processes.append(adapter)
        port = int(adapter.stdout.readline())

        def lock(name):
            status, headers, body = request(port, "LOCK", "/documents/" + name,
                                            {"Content-Type": "application/xml"}, CLIENT_LOCK)
            check.equal("LOCK of %s" % name, status, 200)
            check.lock_time("the lock time of %s" % name, body)
            return token_of(headers, body)

        # The lock time asked for, granted and told, at the lock and at its renewal.
        kept = lock("kept.txt")
        status, headers, body = request(port, "LOCK", "/documents/kept.txt", {
            "If": "(<%s>)" % kept, "Content-Type": "application/xml"}, CLIENT_LOCK)
        check.equal("the renewal", status, 200)
        check.lock_time("the lock time of the renewal", body)

        # Another owner's lock: the client's upload is refused as one under a lock it lost.
        taken = lock("taken.txt")
        check.equal("the client's lock given back", request(dav_port, "UNLOCK", "/documents/taken.txt", {
            "Lock-Token": "<%s>" % taken})[0], 204)
        other_status, other_headers, other_body = request(dav_port, "LOCK", "/documents/taken.txt", {
            "Timeout": "Second-60", "Content-Type": "application/xml"}, LOCK_BODY)
        check.equal("another owner's LOCK", other_status, 200)
        status, headers, _ = request(port, "PUT", "/documents/taken.txt", {"If": "(<%s>)" % taken}, "the edit")
        check.equal("the upload under another owner's lock", status in (412, 423), True)
        check.equal("its error id", headers.get("x-qrn-errorid"), LOST_LOCK_ERRORID)

        # The document deleted on the server with its lock: not found, not locked.
        deleted = lock("deleted.txt")
        check.equal("the lock ended on the server", request(dav_port, "UNLOCK", "/documents/deleted.txt", {
            "Lock-Token": "<%s>" % deleted})[0], 204)
        check.equal("the deletion on the server", request(dav_port, "DELETE", "/documents/deleted.txt")[0] in (200, 204),
                    True)
        for method, body in (("PUT", "the edit"), ("LOCK", CLIENT_LOCK)):
            status, headers, _ = request(port, method, "/documents/deleted.txt", {"If": "(<%s>)" % deleted}, body)
            # nginx takes a token it does not know on an unlocked resource; a server that refuses it
            # (Apache: 412) has its refusal answered as the document's absence.
            check.equal("the %s of the deleted document" % method, status, 404 if kind == "apache" else
                        (201 if method == "PUT" else 200))
            check.equal("the error id of its %s" % method, headers.get("x-qrn-errorid"), None)

        # An upload held back: its chunk, logged as it came, is not answered and its content is not on
        # the server until the file that lets it go exists; then both follow.
        held = {}

        def upload():
            held["status"] = request(port, "PUT", "/documents/held.txt", {"X-QRN-CONTENTRANGE": "0-8/9"}, "held back")[0]
        uploader = threading.Thread(target=upload)
        uploader.start()
        while b"REQUEST PUT /documents/held.txt" not in (open(log, "rb").read() if os.path.exists(log) else b""):
            time.sleep(0.02)
        served = os.path.join(root, "documents", "held.txt")
        check.equal("the held chunk's answer before it is let go", held.get("status"), None)
        check.equal("the held content on the server before it is let go", os.path.exists(served), False)
        open(let_go, "w").close()
        uploader.join()
        check.equal("the held chunk's answer", held.get("status"), 201)
        check.equal("the held content on the server", open(served).read() if os.path.exists(served) else None,
                    "held back")

        # The client's UNLOCK goes on without its body.
        status, _, _ = request(port, "UNLOCK", "/documents/kept.txt", {
            "Lock-Token": "<%s>" % kept, "Content-Type": "text/xml"}, CLIENT_UNLOCK)
        check.equal("the UNLOCK", status, 204)
        check.equal("a LOCK after the UNLOCK", request(dav_port, "LOCK", "/documents/kept.txt", {
            "Timeout": "Second-60", "Content-Type": "application/xml"}, LOCK_BODY)[0], 200)
        # Apache logs a request once it has answered it, and takes the next one (in its one process)
        # only after that: with the LOCK answered, the UNLOCK's line is there.
        access = os.path.join(folder, "access.log")
        if os.path.exists(access):
            unlocks = [line for line in open(access).read().splitlines() if line.startswith("UNLOCK /documents/kept.txt")]
            check.equal("the UNLOCK the server got", unlocks, ["UNLOCK /documents/kept.txt body=[-] 204"])
    finally:
        for p in reversed(processes):
            p.terminate()
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(place, ignore_errors=True)
    for failure in check.failures:
        print("qrn_loopback_server_test %s: %s" % (kind, failure), flush=True)
    if check.failures:
        return 1
    print("qrn_loopback_server_test %s: every check holds" % kind, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
