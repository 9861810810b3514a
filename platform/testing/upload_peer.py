#!/usr/bin/env python3
"""A loopback HTTP peer for upload tests. Usage: upload_peer.py LOGDIR ANSWERS [CERT KEY]

With CERT and KEY (PEM files) it speaks TLS; a connection whose handshake fails is dropped unlogged.

It prints its port once it listens. Each request (head and Content-Length body) is written whole to
LOGDIR/<n>.req, n counted from 1, once it has been read. ANSWERS is a JSON list; request n gets entry
n-1 (the last one for all later requests), an object with:
  status, reason   the status line (default 200 OK)
  headers          a list of [name, value] pairs
  body             the body text
  delay            seconds to wait before answering
  stall            true: never answer (the connection stays open until the peer is stopped)
  gate             a file name: answer once that file exists
  trickle          seconds between the 20 pieces of the body, which then arrives slowly
  split            a file name: the head and the body's first half go out at once, the rest once that
                   file exists (or after 60 s, so that a client that waits for the whole body ends)
"""
import json
import os
import socket
import ssl
import sys
import threading
import time


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n" + rest


def serve(conn, number, answer, logdir, tls):
    if tls is not None:
        try:
            conn = tls.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError):
            conn.close()
            return
    with conn:
        request = read_request(conn)
        if request is None:
            return
        path = os.path.join(logdir, "%d.req" % number)
        with open(path + ".part", "wb") as out:
            out.write(request)
        os.rename(path + ".part", path)
        if answer.get("stall"):
            while True:
                time.sleep(60)
        while answer.get("gate") and not os.path.exists(answer["gate"]):
            time.sleep(0.01)
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        body = answer.get("body", "").encode()
        lines = ["HTTP/1.1 %d %s" % (answer.get("status", 200), answer.get("reason", "OK"))]
        for name, value in answer.get("headers", []):
            lines.append("%s: %s" % (name, value))
        lines.append("Content-Length: %d" % len(body))
        lines.append("Connection: close")
        head = ("\r\n".join(lines) + "\r\n\r\n").encode()
        if answer.get("split"):
            half = len(body) // 2
            conn.sendall(head + body[:half])
            waited = 0.0
            while not os.path.exists(answer["split"]) and waited < 60:
                time.sleep(0.01)
                waited += 0.01
            conn.sendall(body[half:])
            return
        if answer.get("trickle"):
            conn.sendall(head)
            step = max(1, len(body) // 20)
            for at in range(0, len(body), step):
                time.sleep(float(answer["trickle"]))
                conn.sendall(body[at:at + step])
            return
        conn.sendall(head + body)


def main():
    logdir = sys.argv[1]
    answers = json.loads(sys.argv[2])
    tls = None
    if len(sys.argv) > 4:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(sys.argv[3], sys.argv[4])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    number = 0
    while True:
        conn, _ = server.accept()
        number += 1
        answer = answers[min(number, len(answers)) - 1]
        threading.Thread(target=serve, args=(conn, number, answer, logdir, tls), daemon=True).start()


if __name__ == "__main__":
    main()
