#!/usr/bin/env python3
"""A loopback stand-in of the document-management server for the desktop client's tests (python3
standard library only). It prints its port once it listens, then serves each connection on a thread
of its own, keeping connections open between requests.

Usage: qrn_loopback_server.py [--log FILE] [--script FILE] [--https CERTDIR]
  --log FILE     every request is appended to FILE as one record:
                   REQUEST <method> <target>
                   H <name>: <value>          (one line per header, as received)
                   BODY <length>
                   <the body's bytes>
                   END
  --script FILE  a JSON object that scripts the answers:
                   "answers": {KEY: ANSWER or [ANSWER, ...]}  KEY is "METHOD /path" or "/path" (the
                     path without query; the first form wins); a list is answered in its order, its
                     last answer again after that. ANSWER: {"status": 200, "reason": "OK",
                     "headers": {"Name": "value"}, "body": "text", "objaddress": "...",
                     "preauth": true}
                   "objaddress": the default "X-QRN-OBJADDRESS" of lock answers
                   "preauthenticate": ANSWER, the answer of pre-authentication requests (a status
                     of 300 or more leaves the server unauthenticated)
  --https CERTDIR  TLS with CERTDIR/chain.pem and CERTDIR/server.key (tools/gen_test_certs.sh)

Built-in behaviour:
  - Pre-authentication: a request with "QRN-PREAUTHENTICATE: 1" is answered 200 without body (or as
    scripted) and marks the server as authenticated; an answer with "preauth": true is given only after that, 401
    "Unauthorized" before.
  - LOCK: 200 (or the scripted status) with a lock discovery body, a new "Lock-Token:
    <opaquelocktoken:...>" and "X-QRN-OBJADDRESS" (the answer's, else the script's default; the header
    is left out when it is null).
  - UNLOCK: 204 when "Lock-Token" is exactly a token this server gave out (angle brackets included),
    else 409 "Conflict".
  - Anything unscripted: 200 "seen".
"""
import argparse
import http.server
import json
import ssl
import sys
import threading
import urllib.parse
import uuid

LOCK = threading.Lock()
STATE = {"authenticated": False, "served": {}, "tokens": set()}


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log")
    parser.add_argument("--script")
    parser.add_argument("--https")
    return parser.parse_args()


ARGS = parse_args()
LOG = open(ARGS.log, "ab", buffering=0) if ARGS.log else None
SCRIPT = {}
if ARGS.script:
    with open(ARGS.script, encoding="utf-8") as source:
        SCRIPT = json.load(source)


def scripted(method, path):
    answers = SCRIPT.get("answers", {})
    for key in (method + " " + path, path):
        if key in answers:
            entry = answers[key]
            if not isinstance(entry, list):
                return entry
            with LOCK:
                index = STATE["served"].get(key, 0)
                STATE["served"][key] = index + 1
            return entry[min(index, len(entry) - 1)]
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def record(self, body):
        if LOG is None:
            return
        lines = ["REQUEST %s %s" % (self.command, self.path)]
        lines += ["H %s: %s" % (name, value) for name, value in self.headers.items()]
        lines.append("BODY %d" % len(body))
        data = ("\n".join(lines) + "\n").encode("latin-1") + body + b"\nEND\n"
        with LOCK:
            LOG.write(data)

    def answer(self, status, reason, headers, body):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response_only(status, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def handle_any(self):
        body = self.read_body()
        self.record(body)
        path = urllib.parse.urlsplit(self.path).path
        if self.headers.get("QRN-PREAUTHENTICATE", "") == "1":
            entry = SCRIPT.get("preauthenticate", {})
            status = entry.get("status", 200)
            with LOCK:
                STATE["authenticated"] = status < 300
            self.answer(status, entry.get("reason", "OK"), list(entry.get("headers", {}).items()), b"")
            return
        entry = scripted(self.command, path)
        if entry is not None and entry.get("preauth") and not STATE["authenticated"]:
            self.answer(401, "Unauthorized", [], b"")
            return
        entry = entry or {}
        headers = list(entry.get("headers", {}).items())
        if self.command == "LOCK":
            token = "<opaquelocktoken:%s>" % uuid.uuid4()
            with LOCK:
                STATE["tokens"].add(token)
            if not any(name.lower() == "lock-token" for name, _ in headers):
                headers.append(("Lock-Token", token))
            address = entry.get("objaddress", SCRIPT.get("objaddress", ""))
            if address is not None:
                headers.append(("X-QRN-OBJADDRESS", address))
            default = ('<?xml version="1.0" encoding="utf-8"?><D:prop xmlns:D="DAV:"><D:lockdiscovery>'
                       "<D:activelock><D:locktoken><D:href>%s</D:href></D:locktoken></D:activelock>"
                       "</D:lockdiscovery></D:prop>" % token[1:-1])
            self.answer(entry.get("status", 200), entry.get("reason", "OK"), headers, entry.get("body", default))
            return
        if self.command == "UNLOCK" and "status" not in entry:
            known = self.headers.get("Lock-Token", "") in STATE["tokens"]
            self.answer(204 if known else 409, "No Content" if known else "Conflict", headers, b"")
            return
        self.answer(entry.get("status", 200), entry.get("reason", "OK"), headers,
                    entry.get("body", "" if "status" in entry else "seen"))

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.handle_any
        raise AttributeError(name)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if ARGS.https:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.https + "/chain.pem", ARGS.https + "/server.key")
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
