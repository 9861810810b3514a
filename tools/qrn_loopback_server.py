#!/usr/bin/env python3
"""A loopback stand-in of the document-management server for the desktop client's tests (python3
standard library only). It prints its port once it listens, then serves each connection on a thread
of its own, keeping connections open between requests.

Usage: qrn_loopback_server.py [--log FILE] [--script FILE] [--https CERTDIR] [--dav URL] [--lock-seconds N]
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
                     "pages": {"head": TEXT, "entries": [TEXT, ...], "tail": TEXT, "estimate": N}
                     (the body: head, "<estimatedNumItems>" N (default: the entries' count), the
                     entries from the query's "skipCount" on, at most "maxItems" of them, tail),
                     "headers": {"Name": "value"}, "body": "text" ("@ORIGIN@" in it becomes the
                     request's scheme and Host, this server's own origin), "objaddress": "...",
                     "preauth": true}
                   "objaddress": the default "X-QRN-OBJADDRESS" of lock answers
                   "paced": {PATH: SECONDS}  with --dav: the WebDAV server's 200 or 206 to a GET of PATH is
                     sent in ten pieces over SECONDS (a range over its share of them)
                   "chunkpaced": {PATH: SECONDS}  each chunk of an upload to PATH is answered SECONDS late
                   "chunkheld": {PATH: FILE}  each chunk of an upload to PATH is answered once the file
                     FILE exists (at most 600 s later): a test holds an upload back while it looks
                   "preauthenticate": ANSWER, the answer of pre-authentication requests (a status
                     of 300 or more leaves the server unauthenticated)
                   ANSWER may also say: "drop": true (the connection is closed without an answer),
                     "override": N (200 with "X-HTTP-STATUS-OVERRIDE: N"), "hang": N (N seconds of silence, then the connection is closed), "holdfile": PATH (the
                     answer waits until the file PATH exists: a test lets the requests it holds go
                     when it has seen them), "nolength": true (no
                     "Content-Length": the connection's end ends the body), "proxy": true (with --dav:
                     the request goes on to the WebDAV server, the answer's "headers" added to its)
  --https CERTDIR  TLS with CERTDIR/chain.pem and CERTDIR/server.key (tools/gen_test_certs.sh)
  --dav URL      an adapter before any RFC 4918 server (nginx with dav and dav-ext, Apache's mod_dav;
                 see tools/dav_backends.py): every unscripted request goes on to URL with its real
                 method, and its answer comes back. What goes on is what such a server takes: no body
                 where the method has none (UNLOCK, GET, HEAD, DELETE, COPY, MOVE, OPTIONS, an MKCOL
                 whose body is the empty "<mkcol />" that the document-management server takes as a
                 plain MKCOL, and a LOCK with "If", which is a refresh); every LOCK asks for the
                 adapter's lock time ("Timeout: Second-N"), and a lock granted for it is told to the
                 client as lasting that long (a server that counts the time down from the lock's end may
                 answer a few seconds less); any other time comes back as the server answers it. An
                 MKCOL goes on with a final "/" added to its path when it has none, since nginx makes a
                 collection only at such an address. A refusal (412, 423) of a request that names the
                 client's lock ("If", "Lock-Token") is looked into with a PROPFIND of the document's
                 lock discovery: when the document is gone it is answered 404, as the
                 document-management server answers for a deleted document; when the lock it names is no
                 longer the document's, the script's "locked": {"Name": "value"} are added to the
                 refusal, as that server tells a client that it can no longer save under its lock; else
                 it comes back as it is
  --lock-seconds N  the adapter's lock time (default 60)
  --store        with --dav: the desktop client's workspace store is served from the WebDAV collection
                 (tools/qrn_store_adapter.py): "/cmis/ID/children" and "/cmis/ID/entry" (listing with
                 paging, entry, create, rename, move, delete), ".../setoffline/ID/0|1", and the content
                 requests "qrndav/DAV?OBJ=ID" (download, lock, chunked upload, unlock) go to the
                 object's path; the root's id is "F-root" (--store-root ID); the service document
                 ("GET .../cmis") names the user "user" (--store-user NAME)
  --timings FILE every request answered appends one line of JSON to FILE, for the benchmarks'
                 breakdowns: "method" (the real one), "path", "range" (its "X-QRN-CONTENTRANGE"),
                 "bytes" (of its body) and wall-clock seconds: "start" (its head read), "body" (its
                 body read), "answered" (its answer written), "backend" (the seconds spent waiting
                 for the WebDAV server)

Built-in behaviour:
  - The real method: "X-HTTP-METHOD-OVERRIDE", else the "method" query argument, else the request's.
  - Chunks: requests with "X-QRN-CONTENTRANGE: first-last/total" are joined per path; the first is
    answered 201, the others 200, the last one with the whole body as one PUT (with --dav: nginx's
    answer to it). Each chunk answer echoes "X-QRN-CONTENTID"; a chunk that does not follow on the
    bytes before it is answered 400.
  - Uploads: the script's "upload" object sets the answers of chunks and whole uploads (a PUT with
    "X-QRN-CONTENTID"): "objaddress" (echoed as "X-QRN-OBJADDRESS" on every answer), "contentdate"
    and "userchangedat" (on the answer that completes the upload; null leaves the header out; both
    default to "2026-12-19T12:00:00Z"), "locktoken" (sent as "Lock-Token" on every answer), and
    "faults": {"N": FAULT} for the N-th upload request of the server's life (from 1): {"drop": B}
    (B bytes of the body are read, then the connection is closed), {"status": S} (answered S
    without joining the chunk), {"objaddress": A} (that address on this answer); "times": T makes
    it the fault of T requests from the N-th on (a client may send a dropped request again).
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
  - POST .../qrndav/CALL: unscripted, the body must be "address|JSON" (else 400 with
    "X-QRN-ERRORDETAIL"); 200 with {"X-QRN-LASTCHANGED": the script's "lastchanged" (default
    "2026-12-19T12:00:00Z"), "address": the body's address}.
  - GET .../logout: unscripted, 200 "logged out" with the "QRN" cookie expired.
  - GET .../GetServiceToken?comment=C&scope=S&expiration=E: unscripted, 200 with a new service
    password as the body: the script's "servicetoken", else "st-" followed by E.
  - GET .../cmis/: unscripted, 200 with the repository list {"repositories": {}} as JSON.
  - Device login (each unscripted; the path may have a prefix before "/login/"):
      GET  .../login/time: 200 with the server's time text, which a session may use once.
      POST .../login/bind?bindtoken=T&user=U: T must be one of the script's "bindtokens" (each used
        once); the form body's "publickey" (PEM) and "devicecert" (Base64 DER) are kept as U's
        binding (the script's "bindings": {U: {"publickey": PEM, "devicecert": B64}} start there);
        200, else 409 with "X-QRN-ERRORDETAIL".
      POST .../login/session: "X-QRN-AUTHZTOKEN" must be an RS512 JSON web token signed with the
        key of the binding of its "sub", whose "aud" names the "Host" header's server, whose "jti"
        has 24 characters and whose private claims (the script's "claimarc", by default
        1.3.6.1.4.1.59213, followed by .1.2.1, .1.2.2, .1.2.3) are a time this server gave, "false"
        and the MAC address of "QrnMAC"; the body's "devicecert" must be the binding's. Then 200 with
        "Set-Cookie: QRN=<new session>; Path=/" (and the script's "sessioncookies" as further
        Set-Cookie lines), else 400 with "X-QRN-ERRORID: QOZ.1.1001.1.116758" and the reason as
        "X-QRN-ERRORDETAIL".
  - Anything unscripted: 200 "seen".
"""
import argparse
import base64
import http.client
import os
import subprocess
import tempfile
import http.server
import json
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import uuid

LOCK = threading.Lock()
STATE = {"authenticated": False, "served": {}, "tokens": set(), "chunks": {}, "times": set(), "bindtokens": set(),
         "bindings": {}, "uploads": 0}
# The methods whose requests have no body in RFC 4918 (and RFC 9110): what goes on to the WebDAV server
# with them goes without one.
BODYLESS = {"UNLOCK", "GET", "HEAD", "DELETE", "COPY", "MOVE", "OPTIONS"}
# The empty MKCOL body that the document-management server takes as a plain MKCOL; an RFC 4918 server
# refuses any MKCOL body (415), so it goes on without it.
EMPTY_MKCOL = (b"<mkcol />", b"<mkcol/>")
# How much less than the lock time asked for a server may tell, having counted down since the lock began.
COUNTED_DOWN = 5
LOCK_DISCOVERY = (b'<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop><D:lockdiscovery/>'
                  b'</D:prop></D:propfind>')
HOP_HEADERS = {"host", "content-length", "connection", "transfer-encoding", "keep-alive", "x-http-method-override",
               "date", "server"}


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log")
    parser.add_argument("--script")
    parser.add_argument("--https")
    parser.add_argument("--dav")
    parser.add_argument("--lock-seconds", type=int, default=60)
    parser.add_argument("--timings")
    parser.add_argument("--store", action="store_true")
    parser.add_argument("--store-root", default="F-root")
    parser.add_argument("--store-user", default="user")
    return parser.parse_args()


ARGS = parse_args()
LOG = open(ARGS.log, "ab", buffering=0) if ARGS.log else None
TIMINGS = open(ARGS.timings, "a", buffering=1, encoding="utf-8") if ARGS.timings else None
SCRIPT = {}
if ARGS.script:
    with open(ARGS.script, encoding="utf-8") as source:
        SCRIPT = json.load(source)
STATE["bindtokens"] = set(SCRIPT.get("bindtokens", []))
STATE["bindings"] = dict(SCRIPT.get("bindings", {}))
DEFAULT_CLAIM_ARC = "1.3.6.1.4.1.59213"
# The seconds the request in hand (one per thread) has waited for the WebDAV server.
BACKEND = threading.local()
STORE = None


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def verify_rs512(public_pem, data, signature):
    """Whether openssl accepts the PKCS#1 v1.5 SHA-512 signature with the PKCS#1 public key."""
    with tempfile.TemporaryDirectory() as folder:
        paths = {name: os.path.join(folder, name) for name in ("rsa.pem", "pub.pem", "sig.bin", "data.bin")}
        with open(paths["rsa.pem"], "w", encoding="ascii") as out:
            out.write(public_pem)
        with open(paths["sig.bin"], "wb") as out:
            out.write(signature)
        with open(paths["data.bin"], "wb") as out:
            out.write(data)
        converted = subprocess.run(["openssl", "rsa", "-RSAPublicKey_in", "-in", paths["rsa.pem"], "-pubout", "-out",
                                    paths["pub.pem"]], capture_output=True, check=False)
        if converted.returncode != 0:
            return False
        checked = subprocess.run(["openssl", "dgst", "-sha512", "-verify", paths["pub.pem"], "-signature",
                                  paths["sig.bin"], paths["data.bin"]], capture_output=True, check=False)
        return checked.returncode == 0


def check_session(headers, body):
    """The reason a device session is refused, or None."""
    parts = headers.get("X-QRN-AUTHZTOKEN", "").split(".")
    if len(parts) != 3:
        return "no token"
    try:
        head = json.loads(b64url_decode(parts[0]))
        claims = json.loads(b64url_decode(parts[1]))
        signature = b64url_decode(parts[2])
    except ValueError:
        return "token unreadable"
    if head != {"typ": "JWT", "alg": "RS512"}:
        return "token header"
    with LOCK:
        binding = STATE["bindings"].get(claims.get("sub", ""))
    if binding is None:
        return "no binding"
    if not verify_rs512(binding["publickey"], (parts[0] + "." + parts[1]).encode("ascii"), signature):
        return "bad signature"
    if urllib.parse.urlsplit(claims.get("aud", "")).netloc.lower() != headers.get("Host", "").lower():
        return "audience"
    if len(claims.get("jti", "")) != 24:
        return "token id"
    arc = SCRIPT.get("claimarc", DEFAULT_CLAIM_ARC)
    with LOCK:
        time_text = claims.get(arc + ".1.2.1")
        known = time_text in STATE["times"]
        STATE["times"].discard(time_text)
    if not known:
        return "time"
    if claims.get(arc + ".1.2.2") != "false":
        return "second claim"
    if claims.get(arc + ".1.2.3") != headers.get("QrnMAC", "").split(";")[0]:
        return "MAC address"
    form = urllib.parse.parse_qs(body.decode("latin-1"))
    if form.get("devicecert", [""])[0] != binding["devicecert"]:
        return "device certificate"
    return None


def held_tokens(headers):
    """The lock tokens a request names as the client's: those of "If" and "Lock-Token", without brackets."""
    text = " ".join(headers.get_all("If", []) + headers.get_all("Lock-Token", []))
    return set(re.findall(r"<([a-z][a-z0-9+.-]*:[^>]*)>", text, re.I)) - set(re.findall(r"<(https?:[^>]*)>", text, re.I))


def told_lock_time(body):
    """A lock discovery with the adapter's lock time where the server granted it: Apache tells what is
    left of the lock, a second less when one has passed since it began."""
    def told(found):
        seconds = int(found.group(2))
        granted = ARGS.lock_seconds - COUNTED_DOWN <= seconds <= ARGS.lock_seconds
        return found.group(1) + (b"%d" % ARGS.lock_seconds if granted else found.group(2)) + found.group(3)
    return re.sub(rb"(<(?:[\w.-]+:)?timeout>\s*Second-)(\d+)(\s*</)", told, body, flags=re.I)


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
    # An answer's head and body go out in two writes: with Nagle's algorithm a short body waits for the
    # client's delayed acknowledgement of the head (40 ms on loopback), which no real server costs.
    disable_nagle_algorithm = True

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

    def read_timed_body(self):
        body = self.read_body()
        self.times["body"] = time.time()
        self.times["bytes"] = len(body)
        return body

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

    def answer(self, status, reason, headers, body, length=True, pace=None):
        if isinstance(body, str) and "@ORIGIN@" in body:
            # A scripted answer that names this server's own address, whose port the script cannot know.
            scheme = "https" if ARGS.https else "http"
            body = body.replace("@ORIGIN@", "%s://%s" % (scheme, self.headers.get("Host", "")))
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
        if self.command != "HEAD" and pace:
            # In ten pieces over pace seconds, as over a slow line.
            step = (len(data) + 9) // 10
            for at in range(0, len(data), step or 1):
                self.wfile.write(data[at:at + step])
                self.wfile.flush()
                time.sleep(pace / 10)
        elif self.command != "HEAD":
            self.wfile.write(data)

    def forward(self, method, path, body, extra):
        """The request with its real method to the WebDAV server; its answer back to the client."""
        headers = {name: value for name, value in self.headers.items()
                   if name.lower() not in HOP_HEADERS and not name.lower().startswith("x-qrn-")
                   and name.lower() != "qrn-preauthenticate" and name.lower() != "timeout"}
        named = {name.lower() for name in headers}
        if method == "MKCOL":
            # A collection's address ends in "/" (nginx refuses an MKCOL without it); Apache takes both.
            bare, mark, query = path.partition("?")
            if not bare.endswith("/"):
                path = bare + "/" + mark + query
        if method == "LOCK":
            # The lock lasts what the adapter answers the client, so the server is asked for just that
            # (a lock without time-out is infinite on some servers, and a refresh without one too).
            headers["Timeout"] = "Second-%d" % ARGS.lock_seconds
        plain_mkcol = method == "MKCOL" and isinstance(body, bytes) and body.strip() in EMPTY_MKCOL
        if method in BODYLESS or plain_mkcol or (method == "LOCK" and "if" in named):
            # A server may refuse a body the method does not have (415); a LOCK with "If" renews the
            # lock it names, which a server takes as a refresh only without a body.
            body = None
            headers = {name: value for name, value in headers.items() if name.lower() != "content-type"}
        else:
            # A list is the joined chunks of an upload, sent one after the other.
            headers["Content-Length"] = str(sum(len(part) for part in body) if isinstance(body, list) else len(body))
        status, reason, answer, data = self.back_end(method, path, body, headers)
        if status in (412, 423):
            tokens = held_tokens(self.headers)
            if tokens:
                state = self.lock_state(path, tokens)
                if state == "gone":
                    status, reason, data = 404, "Not Found", b""
                    answer = [(name, value) for name, value in answer if name.lower() != "content-type"]
                elif state == "lost":
                    answer += list(SCRIPT.get("locked", {}).items())
        if method == "LOCK" and status == 200:
            data = told_lock_time(data)
        if getattr(self, "store_object", None) and method in ("GET", "PUT") and status in (200, 201, 204, 206):
            # The content's dates, as the document-management server tells them with its content and
            # its listings.
            stamp = STORE.downloaded(path, answer) if method == "GET" else STORE.uploaded(path)
            extra = [(name, value) for name, value in extra
                     if name.upper() not in ("X-QRN-CONTENTDATE", "X-QRN-USERCHANGEDAT")]
            extra += [("X-QRN-CONTENTDATE", stamp), ("X-QRN-USERCHANGEDAT", stamp)]
        pace = SCRIPT.get("paced", {}).get(path) if method == "GET" and status in (200, 206) else None
        if pace and status == 206:
            # A range takes its share of the whole file's time.
            told = [value for name, value in answer if name.lower() == "content-range"]
            total = re.search(r"/(\d+)$", told[0]) if told else None
            if total and int(total.group(1)) > 0:
                pace = float(pace) * len(data) / int(total.group(1))
        self.answer(status, reason, answer + extra, data, pace=pace)

    @staticmethod
    def back_end(method, path, body, headers):
        """One request to the WebDAV server: its status, reason, headers (without hop-by-hop ones) and body."""
        target = urllib.parse.urlsplit(ARGS.dav)
        connection = http.client.HTTPConnection(target.hostname, target.port, timeout=60)
        began = time.time()
        try:
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            data = response.read()
            answer = [(name, value) for name, value in response.getheaders() if name.lower() not in HOP_HEADERS]
            return response.status, response.reason, answer, data
        finally:
            connection.close()
            BACKEND.seconds += time.time() - began

    def lock_state(self, path, tokens):
        """After a refusal: "gone" when the document is no more, "lost" when none of the locks the
        request names is one of the document's, else "held"."""
        status, _, _, data = self.back_end("PROPFIND", path, LOCK_DISCOVERY, {
            "Depth": "0", "Content-Type": "application/xml", "Content-Length": str(len(LOCK_DISCOVERY))})
        if status == 404:
            return "gone"
        text = data.decode("utf-8", "replace")
        return "held" if status == 207 and any(token in text for token in tokens) else "lost"

    def upload_fault(self):
        """The number of this upload request and its scripted fault (None: none)."""
        with LOCK:
            STATE["uploads"] += 1
            number = STATE["uploads"]
        for first, fault in SCRIPT.get("upload", {}).get("faults", {}).items():
            if int(first) <= number < int(first) + int(fault.get("times", 1)):
                return fault
        return None

    def upload_headers(self, complete, fault):
        config = SCRIPT.get("upload", {})
        headers = []
        address = (fault or {}).get("objaddress", config.get("objaddress", getattr(self, "store_object", None)))
        if address is not None:
            headers.append(("X-QRN-OBJADDRESS", address))
        if config.get("locktoken"):
            headers.append(("Lock-Token", config["locktoken"]))
        if complete:
            for name, key in (("X-QRN-CONTENTDATE", "contentdate"), ("X-QRN-USERCHANGEDAT", "userchangedat")):
                # Served from a collection, the content changed now.
                value = config.get(key, time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()) if STORE
                                   else "2026-12-19T12:00:00Z")
                if value is not None:
                    headers.append((name, value))
        return headers

    def chunk(self, path, range_text, body, entry, headers, fault=None):
        """One chunk of a ranged PUT; the last one puts the joined body."""
        pause = SCRIPT.get("chunkpaced", {}).get(path)
        if pause:
            # A slow line: the upload's chunks take their time, so that the client's file may change meanwhile.
            time.sleep(min(float(pause), 60.0))
        held = SCRIPT.get("chunkheld", {}).get(path)
        if held:
            # Bounded, so that a test that never lets go does not keep the upload forever.
            for _ in range(60000):
                if os.path.exists(held):
                    break
                time.sleep(0.01)
        try:
            span, total = range_text.split("/")
            first, last = (int(part) for part in span.split("-"))
            total = int(total)
        except ValueError:
            self.answer(400, "Bad Range", headers, b"")
            return
        with LOCK:
            # The chunks as they came and their length: joined only on their way to the WebDAV
            # server, so that a large upload is not copied once per chunk.
            joined = STATE["chunks"].setdefault(path, {"parts": [], "length": 0})
            if first == 0:
                joined.update(parts=[], length=0)
            fits = first == joined["length"] and last - first + 1 == len(body) and last < total
            if fits:
                joined["parts"].append(body)
                joined["length"] += len(body)
            complete = fits and last + 1 == total
            whole = joined["parts"] if complete else []
            if complete:
                del STATE["chunks"][path]
        content_id = self.headers.get("X-QRN-CONTENTID", "")
        if content_id:
            headers = headers + [("X-QRN-CONTENTID", content_id)]
        if content_id and fits:
            headers = headers + self.upload_headers(complete, fault)
        if not fits:
            self.answer(400, "Bad Range", headers, b"")
        elif complete and ARGS.dav:
            self.forward("PUT", path, whole, headers)
        elif complete:
            self.answer(201 if first == 0 else 204, "Created" if first == 0 else "No Content", headers, b"")
        else:
            self.answer(201 if first == 0 else 200, "Created" if first == 0 else "OK", headers, b"")

    def handle_any(self):
        self.times = {"start": time.time()}
        BACKEND.seconds = 0.0
        try:
            self.handle_request()
        except (BrokenPipeError, ConnectionResetError):
            # The client went away mid-answer (killed, say): nothing is left to answer.
            self.close_connection = True
        finally:
            if TIMINGS is not None:
                self.times.update(answered=time.time(), backend=BACKEND.seconds, method=getattr(self, "method", ""),
                                  path=urllib.parse.urlsplit(self.path).path,
                                  range=self.headers.get("X-QRN-CONTENTRANGE", ""))
                with LOCK:
                    TIMINGS.write(json.dumps(self.times) + "\n")

    def handle_request(self):
        self.method = self.real_method()
        fault = None
        if self.command == "PUT" and self.headers.get("X-QRN-CONTENTID", ""):
            fault = self.upload_fault()
        if fault is not None and "drop" in fault:
            body = self.rfile.read(int(fault["drop"]))
            self.record(body)
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        body = self.read_timed_body()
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
        if entry is not None and entry.get("holdfile"):
            # Bounded, so that a test that never lets go does not keep the server forever.
            for _ in range(60000):
                if os.path.exists(entry["holdfile"]):
                    break
                time.sleep(0.01)
        if entry is not None and entry.get("drop"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.store_object = None
        if entry is None and STORE is not None:
            content = STORE.content_path(self.path)
            if content is None and STORE.serve(self, self.method, self.path, body):
                return
            if content is not None and not content[1]:
                self.answer(404, "Not Found", [("X-QRN-ERRORDETAIL", "unknown object")], b"")
                return
            if content is not None:
                # The content of the object's document: its lock is the adapter's own.
                self.store_object, path = content
        if entry is None and self.device_login(path, body):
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
        if entry is None and self.method == "POST" and path.endswith("/qrndav/CALL"):
            # The call's input is "address|JSON"; its answer the object's new last-change mark.
            address, _, data = body.decode("utf-8", "replace").partition("|")
            try:
                json.loads(data)
            except ValueError:
                self.answer(400, "Bad Request", [("X-QRN-ERRORDETAIL", "input is no JSON")], b"")
                return
            mark = json.dumps({"X-QRN-LASTCHANGED": SCRIPT.get("lastchanged", "2026-12-19T12:00:00Z"),
                               "address": address})
            self.answer(200, "OK", [("Content-Type", "application/json")], mark)
            return
        if entry is None and self.method == "GET" and path.endswith("/GetServiceToken"):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            token = SCRIPT.get("servicetoken", "st-" + query.get("expiration", [""])[0])
            self.answer(200, "OK", [("Content-Type", "text/plain")], token)
            return
        if entry is None and self.method == "GET" and path.endswith("/cmis/"):
            self.answer(200, "OK", [("Content-Type", "application/json")], '{"repositories": {}}')
            return
        if entry is None and self.method == "GET" and path.endswith("/logout"):
            self.answer(200, "OK", [("Set-Cookie", "QRN=; Path=/; Max-Age=0")], "logged out")
            return
        entry = entry or {}
        if "pages" in entry:
            entry = dict(entry)
            entry["body"] = self.feed_page(entry["pages"])
        headers = list(entry.get("headers", {}).items()) + entry.get("extra", [])
        if "override" in entry:
            headers.append(("X-HTTP-STATUS-OVERRIDE", str(entry["override"])))
            self.answer(200, "OK", headers, entry.get("body", ""), not entry.get("nolength"))
            return
        range_text = self.headers.get("X-QRN-CONTENTRANGE", "")
        if fault is not None and "status" in fault:
            self.answer(fault["status"], fault.get("reason", "Accepted"), headers + self.upload_headers(False, fault), b"")
            return
        if range_text and "status" not in entry:
            self.chunk(path, range_text, body, entry, headers, fault)
            return
        if self.method == "PUT" and self.headers.get("X-QRN-CONTENTID", "") and "status" not in entry:
            # A whole upload in one request (an empty file).
            headers = headers + [("X-QRN-CONTENTID", self.headers["X-QRN-CONTENTID"])]
            if self.store_object is not None:
                self.forward("PUT", path, body, headers + self.upload_headers(True, fault))
                return
            self.answer(201, "Created", headers + self.upload_headers(True, fault), b"")
            return
        if ARGS.dav and not scripted_entry and not (self.store_object and self.method in ("LOCK", "UNLOCK")):
            self.forward(self.method, path, body, headers)
            return
        if self.method == "LOCK":
            token = "<opaquelocktoken:%s>" % uuid.uuid4()
            with LOCK:
                STATE["tokens"].add(token)
            given = [value for name, value in headers if name.lower() == "lock-token"]
            if given:
                # A scripted token is one this server gave out too.
                with LOCK:
                    STATE["tokens"].add(given[0])
            else:
                headers.append(("Lock-Token", token))
            address = entry.get("objaddress", SCRIPT.get("objaddress", self.store_object or ""))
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

    @staticmethod
    def server_tls():
        return bool(ARGS.https)

    def feed_page(self, pages):
        # The entries from "skipCount" on, at most "maxItems" of them, between the head and the tail,
        # with the whole list's length as the estimate.
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        entries = pages.get("entries", [])
        skip = int(query.get("skipCount", ["0"])[0])
        end = skip + int(query["maxItems"][0]) if "maxItems" in query else len(entries)
        estimate = "<estimatedNumItems>%d</estimatedNumItems>" % pages.get("estimate", len(entries))
        return pages.get("head", "") + estimate + "".join(entries[skip:end]) + pages.get("tail", "")

    def device_login(self, path, body):
        """The built-in device-login paths; False for any other."""
        tail = path[path.rfind("/login/"):] if "/login/" in path else ""
        if tail == "/login/time" and self.method == "GET":
            with LOCK:
                text = "%d%03d" % (int(time.time()), len(STATE["times"]) % 1000)
                STATE["times"].add(text)
            self.answer(200, "OK", [], text)
            return True
        if tail == "/login/bind" and self.method == "POST":
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            token = query.get("bindtoken", [""])[0]
            user = query.get("user", [""])[0]
            with LOCK:
                known = token in STATE["bindtokens"]
                STATE["bindtokens"].discard(token)
                if known:
                    form = urllib.parse.parse_qs(body.decode("latin-1"))
                    STATE["bindings"][user] = {"publickey": form.get("publickey", [""])[0],
                                               "devicecert": form.get("devicecert", [""])[0]}
            if known:
                self.answer(200, "OK", [], "")
            else:
                self.answer(409, "Conflict", [("X-QRN-ERRORDETAIL", "The bind token is not valid")], "")
            return True
        if tail == "/login/session" and self.method == "POST":
            reason = check_session(self.headers, body)
            if reason is not None:
                self.answer(400, "Bad Request", [("X-QRN-ERRORID", "QOZ.1.1001.1.116758"),
                                                 ("X-QRN-ERRORDETAIL", reason)], "")
                return True
            cookies = [("Set-Cookie", "QRN=%s; Path=/" % uuid.uuid4().hex)]
            cookies += [("Set-Cookie", line) for line in SCRIPT.get("sessioncookies", [])]
            self.answer(200, "OK", cookies, "")
            return True
        return False

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.handle_any
        raise AttributeError(name)


def main():
    global STORE
    if ARGS.store:
        import qrn_store_adapter
        STORE = qrn_store_adapter.Store(Handler.back_end, ARGS.store_root, ARGS.store_user)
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
