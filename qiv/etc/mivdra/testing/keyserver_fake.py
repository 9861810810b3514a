#!/usr/bin/env python3
"""Key-server fakes of the encryption client's tests (python3 standard library only): every key server
of a test lives under its name as the first path segment of this one server, which prints its port
once it listens. It holds only the client's own reading of the key-server protocol.

Usage: keyserver_fake.py --script FILE --log FILE
  --script FILE  {"servers": {NAME: SERVER}}; SERVER may say
                   "status": the status of GET /NAME/status (default 200)
                   "dateoffset": seconds added to the clock for its "Date" (default 0)
                   "nodate": true: the status answer has no "Date"
                   "answers": [ANSWER, ...] for POST /NAME/rest/json, in order, the last again after
                     that; ANSWER: {"status": 200, "payload": {...}} (the body {"payload": ...}) or
                     {"status": 200, "body": "text"}; either may add "contentType" (default
                     "application/json")
                   "texts": {PATH: TEXT} answered to GET /NAME/PATH (text/plain); other paths 404
  --log FILE     one JSON line per request, written before it is answered: {"server", "method",
                 "path" (with the query), "headers": {name: value}, "body"}
A name that the script does not hold is answered 404."""
import argparse
import email.utils
import http.server
import json
import socketserver
import threading
import time

PARSER = argparse.ArgumentParser()
PARSER.add_argument("--script", required=True)
PARSER.add_argument("--log", required=True)
ARGS = PARSER.parse_args()
with open(ARGS.script, encoding="utf-8") as source:
    SERVERS = json.load(source).get("servers", {})
LOCK = threading.Lock()
SERVED = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def answer(self, status, body, date=None, content_type="application/json"):
        data = body.encode("utf-8")
        self.send_response_only(status)
        if date is not None:
            self.send_header("Date", date)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length).decode("utf-8", "replace") if length > 0 else ""
        parts = self.path.split("/", 2)
        name = parts[1] if len(parts) > 1 else ""
        rest = "/" + parts[2] if len(parts) > 2 else "/"
        record = {"server": name, "method": self.command, "path": rest,
                  "headers": {key: value for key, value in self.headers.items()}, "body": body}
        with LOCK:
            with open(ARGS.log, "a", encoding="utf-8") as log:
                log.write(json.dumps(record) + "\n")
        server = SERVERS.get(name)
        if server is None:
            self.answer(404, "no such key server")
            return
        if self.command == "GET" and rest.split("?")[0] == "/status":
            date = None if server.get("nodate") else email.utils.formatdate(
                time.time() + server.get("dateoffset", 0), usegmt=True)
            self.answer(server.get("status", 200), '{"type": "status"}', date)
            return
        if self.command == "POST" and rest == "/rest/json":
            answers = server.get("answers", [])
            if not answers:
                self.answer(500, "no answer scripted")
                return
            with LOCK:
                index = SERVED.get(name, 0)
                SERVED[name] = index + 1
            entry = answers[min(index, len(answers) - 1)]
            text = entry["body"] if "body" in entry else json.dumps({"payload": entry.get("payload", {})})
            self.answer(entry.get("status", 200), text, None, entry.get("contentType", "application/json"))
            return
        texts = server.get("texts", {})
        if self.command == "GET" and rest.split("?")[0][1:] in texts:
            self.answer(200, texts[rest.split("?")[0][1:]], None, "text/plain")
            return
        self.answer(404, "unknown path")

    do_GET = do_POST = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
