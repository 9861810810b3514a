#!/usr/bin/env python3
"""Test peer of the HTTP back ends: answers every method on loopback and prints its port once it
listens. Paths:
  /echo            200, the body is the request line, the request's headers in the order received
                   ("Name: value" lines) and, after an empty line, the request body
  /redirect        302 to /echo (the query, when any, is kept)
  /basic           401 with a Basic challenge until "alice:wonderland" comes with Basic
  /digest          401 with a Digest challenge until alice answers it (MD5, qop auth)
  /basic-only      as /basic over http too
  /always401       401 with a Basic challenge, whatever comes
  /requests        200, the body is the number of requests this server answered before
  /set-cookie      200 with the cookie "qivtest=42" for the whole host
  /last-auth       200, the body is the Authorization header of the request before ("-" for none)
  /upgrade-refused 200 to anything, a web socket upgrade included
An argument "tls CERT KEY" makes it serve https."""
import base64
import hashlib
import http.server
import os
import socketserver
import ssl
import sys
import threading

COUNT = [0]
LAST_AUTH = ["-"]
LOCK = threading.Lock()
NONCE = "b1a5e7c0de"
REALM = "qiv"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_ok(header, method):
    if not header.lower().startswith("digest "):
        return False
    fields = {}
    for part in header[7:].split(","):
        if "=" in part:
            k, v = part.strip().split("=", 1)
            fields[k.strip()] = v.strip().strip('"')
    if fields.get("username") != "alice" or fields.get("nonce") != NONCE:
        return False
    ha1 = md5("alice:%s:wonderland" % REALM)
    ha2 = md5("%s:%s" % (method, fields.get("uri", "")))
    if fields.get("qop") == "auth":
        expected = md5("%s:%s:%s:%s:auth:%s" % (ha1, NONCE, fields.get("nc", ""), fields.get("cnonce", ""), ha2))
    else:
        expected = md5("%s:%s:%s" % (ha1, NONCE, ha2))
    return fields.get("response") == expected


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        path, _, query = self.path.partition("?")
        auth = self.headers.get("Authorization", "")
        with LOCK:
            before = COUNT[0]
            COUNT[0] += 1
            last_auth = LAST_AUTH[0]
            LAST_AUTH[0] = auth or "-"
        data = self.body()
        if path == "/echo":
            head = self.requestline + "\n" + "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
            self.answer(200, head.encode() + b"\n" + data, [("Content-Type", "text/plain"), ("X-Colon", "a:b: c")])
        elif path == "/redirect":
            self.answer(302, b"", [("Location", "/echo" + ("?" + query if query else ""))])
        elif path in ("/basic", "/basic-only"):
            good = "Basic " + base64.b64encode(b"alice:wonderland").decode()
            if auth == good:
                self.answer(200, b"welcome")
            else:
                self.answer(401, b"", [("WWW-Authenticate", 'Basic realm="%s"' % REALM)])
        elif path == "/digest":
            if digest_ok(auth, self.command):
                self.answer(200, b"welcome")
            else:
                self.answer(401, b"", [("WWW-Authenticate",
                                        'Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5' % (REALM, NONCE))])
        elif path == "/always401":
            self.answer(401, b"", [("WWW-Authenticate", 'Basic realm="%s"' % REALM)])
        elif path == "/requests":
            self.answer(200, str(before).encode())
        elif path == "/set-cookie":
            self.answer(200, b"set", [("Set-Cookie", "qivtest=42; Path=/; Max-Age=3600")])
        elif path == "/last-auth":
            self.answer(200, last_auth.encode())
        else:
            self.answer(200, b"ok")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) >= 4 and sys.argv[1] == "tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
