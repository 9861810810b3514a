#!/usr/bin/env python3
"""A loopback stand-in of the document-management server for the desktop client's tests (python3
standard library only). It prints its port once it listens, then serves each connection on a thread
of its own, keeping connections open between requests.

Usage: qrn_loopback_server.py [--log FILE] [--script FILE] [--https CERTDIR] [--dav URL]
  --log FILE     every request is appended to FILE as one record:
                   REQUEST <method> <target>      (the real method, see below)
                   TRANSPORT <method>             (the method the request came with)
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
                   ANSWER may also say: "drop": true (the connection is closed without an answer),
                     "override": N (200 with "X-HTTP-STATUS-OVERRIDE: N"), "hang": N (N seconds of silence, then the connection is closed), "nolength": true (no
                     "Content-Length": the connection's end ends the body), "proxy": true (with --dav:
                     the request goes on to the WebDAV server, the answer's "headers" added to its)
  --https CERTDIR  TLS with CERTDIR/chain.pem and CERTDIR/server.key (tools/gen_test_certs.sh)
  --dav URL      an adapter before a WebDAV server (nginx with dav and dav-ext): every unscripted
                 request goes on to URL with its real method, and its answer comes back

Built-in behaviour:
  - The real method: "X-HTTP-METHOD-OVERRIDE", else the "method" query argument, else the request's.
  - Chunks: requests with "X-QRN-CONTENTRANGE: first-last/total" are joined per path; the first is
    answered 201, the others 200, the last one with the whole body as one PUT (with --dav: nginx's
    answer to it). Each chunk answer echoes "X-QRN-CONTENTID"; a chunk that does not follow on the
    bytes before it is answered 400.
  - Pre-authentication: a request with "QRN-PREAUTHENTICATE: 1" is answered 200 without body (or as
    scripted) and marks the server as authenticated; an answer with "preauth": true is given only after that, 401
    "Unauthorized" before.
  - LOCK: 200 (or the scripted status) with a lock discovery body, a new "Lock-Token:
    <opaquelocktoken:...>" and "X-QRN-OBJADDRESS" (the answer's, else the script's default; the header
    is left out when it is null).
  - UNLOCK: 204 when "Lock-Token" is exactly a token this server gave out (angle brackets included),
    else 409 "Conflict".
  - POST .../login/fork: the body is the login token; unscripted, 200 with "Set-Cookie: QRN=<body>;
    Path=/; HttpOnly". A scripted answer with "cookie": true gets that cookie too.
  - GET .../logout: unscripted, 200 "logged out" with the "QRN" cookie expired.
  - Anything unscripted: 200 "seen".
"""
import argparse
import http.client
import http.server
import json
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import uuid

LOCK = threading.Lock()
STATE = {"authenticated": False, "served": {}, "tokens": set(), "chunks": {}}
HOP_HEADERS = {"host", "content-length", "connection", "transfer-encoding", "keep-alive", "x-http-method-override",
               "date", "server"}


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log")
    parser.add_argument("--script")
    parser.add_argument("--https")
    parser.add_argument("--dav")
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

    def real_method(self):
        override = self.headers.get("X-HTTP-METHOD-OVERRIDE", "")
        if override:
            return override
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        return query.get("method", [self.command])[0]

    def record(self, body):
        if LOG is None:
            return
        lines = ["REQUEST %s %s" % (self.method, self.path), "TRANSPORT %s" % self.command]
        lines += ["H %s: %s" % (name, value) for name, value in self.headers.items()]
        lines.append("BODY %d" % len(body))
        data = ("\n".join(lines) + "\n").encode("latin-1") + body + b"\nEND\n"
        with LOCK:
            LOG.write(data)

    def answer(self, status, reason, headers, body, length=True):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response_only(status, reason)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(data)))
        else:
            # The end of the connection ends the body.
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def forward(self, method, path, body, extra):
        """The request with its real method to the WebDAV server; its answer back to the client."""
        target = urllib.parse.urlsplit(ARGS.dav)
        connection = http.client.HTTPConnection(target.hostname, target.port, timeout=60)
        headers = {name: value for name, value in self.headers.items()
                   if name.lower() not in HOP_HEADERS and not name.lower().startswith("x-qrn-")
                   and name.lower() != "qrn-preauthenticate"}
        headers["Content-Length"] = str(len(body))
        try:
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            data = response.read()
            answer = [(name, value) for name, value in response.getheaders() if name.lower() not in HOP_HEADERS]
            self.answer(response.status, response.reason, answer + extra, data)
        finally:
            connection.close()

    def chunk(self, path, range_text, body, entry, headers):
        """One chunk of a ranged PUT; the last one puts the joined body."""
        try:
            span, total = range_text.split("/")
            first, last = (int(part) for part in span.split("-"))
            total = int(total)
        except ValueError:
            self.answer(400, "Bad Range", headers, b"")
            return
        with LOCK:
            joined = STATE["chunks"].setdefault(path, bytearray())
            if first == 0:
                joined.clear()
            fits = first == len(joined) and last - first + 1 == len(body) and last < total
            if fits:
                joined += body
            complete = fits and last + 1 == total
            whole = bytes(joined) if complete else b""
            if complete:
                del STATE["chunks"][path]
        content_id = self.headers.get("X-QRN-CONTENTID", "")
        if content_id:
            headers = headers + [("X-QRN-CONTENTID", content_id)]
        if not fits:
            self.answer(400, "Bad Range", headers, b"")
        elif complete and ARGS.dav:
            self.forward("PUT", path, whole, headers)
        elif complete:
            self.answer(201 if first == 0 else 204, "Created" if first == 0 else "No Content", headers, b"")
        else:
            self.answer(201 if first == 0 else 200, "Created" if first == 0 else "OK", headers, b"")

    def handle_any(self):
        self.method = self.real_method()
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
        entry = scripted(self.method, path)
        if entry is not None and entry.get("preauth") and not STATE["authenticated"]:
            self.answer(401, "Unauthorized", [], b"")
            return
        if entry is not None and entry.get("hang"):
            time.sleep(entry["hang"])
            self.close_connection = True
            return
        if entry is not None and entry.get("drop"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        scripted_entry = entry is not None and not entry.get("proxy")
        fork = self.method == "POST" and path.endswith("/login/fork")
        if fork and (entry is None or entry.get("cookie")):
            cookie = ("Set-Cookie", "QRN=%s; Path=/; HttpOnly" % body.decode("latin-1"))
            if entry is None:
                self.answer(200, "OK", [cookie], b"")
                return
            entry = dict(entry)
            entry["headers"] = dict(entry.get("headers", {}))
            entry["extra"] = [cookie]
        if entry is None and self.method == "GET" and path.endswith("/logout"):
            self.answer(200, "OK", [("Set-Cookie", "QRN=; Path=/; Max-Age=0")], "logged out")
            return
        entry = entry or {}
        headers = list(entry.get("headers", {}).items()) + entry.get("extra", [])
        if "override" in entry:
            headers.append(("X-HTTP-STATUS-OVERRIDE", str(entry["override"])))
            self.answer(200, "OK", headers, entry.get("body", ""), not entry.get("nolength"))
            return
        range_text = self.headers.get("X-QRN-CONTENTRANGE", "")
        if range_text and "status" not in entry:
            self.chunk(path, range_text, body, entry, headers)
            return
        if ARGS.dav and not scripted_entry:
            self.forward(self.method, path, body, headers)
            return
        if self.method == "LOCK":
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
        if self.method == "UNLOCK" and "status" not in entry:
            known = self.headers.get("Lock-Token", "") in STATE["tokens"]
            self.answer(204 if known else 409, "No Content" if known else "Conflict", headers, b"")
            return
        self.answer(entry.get("status", 200), entry.get("reason", "OK"), headers,
                    entry.get("body", "" if "status" in entry else "seen"), not entry.get("nolength"))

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
