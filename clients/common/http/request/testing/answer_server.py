#!/usr/bin/env python3
"""A loopback server with answers nginx will not give, for the request engine's tests. It prints its
port, then serves every connection on a thread of its own, keeping it open between requests:
  /clchunked    200 with "Content-Length: 10" and a chunked body of 8 bytes
  /short        200 with "Content-Length: 10", 8 bytes, then the connection closes (HEAD: the head)
  /chain/N      302 to /chain/N-1 on the same origin; /chain/0 is 200 "end"
  /away?to=URL  302 to URL
  /folded       200 with a header folded over three lines
  /silent       no answer: the connection stays open until the client closes it
  /answer?status=N&reason=TEXT&header=NAME:VALUE...  that status line and headers, no body
  /coded?coding=C&cut=K&framing=F  CODED_TEXT compressed as C ("gzip" or "deflate", zlib's wrapper),
                whole (K "none") or damaged: "half" only the first half of the compressed bytes,
                "trailer" without gzip's trailer, "checksum" with a wrong CRC-32; sent with a
                Content-Length of the bytes sent (F "length") or in complete chunked framing (F
                "chunked"). 406 when the request does not accept the coding.
  /zeros?size=N  N zero bytes as gzip in complete chunked framing, compressed as they are sent
  anything else 200 "seen"
Each request is written as one line to the log file named by the first argument:
  "METHOD PATH host=[HOST] authz=[X-QRN-AUTHZTOKEN] length=[CONTENT-LENGTH]"
"""
import socket
import sys
import threading
import urllib.parse
import zlib

LOG = open(sys.argv[1], "a", buffering=1) if len(sys.argv) > 1 else None
LOCK = threading.Lock()
CODED_TEXT = b"".join(b"line %05d of the coded answer\n" % i for i in range(4000))


def gzip_bytes(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    return packer.compress(data) + packer.flush()


def chunked(pieces):
    out = b""
    for piece in pieces:
        if piece:
            out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


def coded(query, accepted):
    coding = query.get("coding", ["gzip"])[0]
    cut = query.get("cut", ["none"])[0]
    framing = query.get("framing", ["length"])[0]
    if coding not in [c.strip().split(";")[0] for c in accepted.split(",")]:
        return answer("406 Not Acceptable")
    data = gzip_bytes(CODED_TEXT) if coding == "gzip" else zlib.compress(CODED_TEXT, 9)
    if cut == "half":
        data = data[:len(data) // 2]
    elif cut == "trailer":
        data = data[:-8]
    elif cut == "checksum":
        data = data[:-8] + bytes([data[-8] ^ 0xFF]) + data[-7:]
    headers = ["Content-Encoding: " + coding, "Content-Type: text/plain"]
    if framing == "chunked":
        pieces = [data[at:at + 4096] for at in range(0, len(data), 4096)]
        return answer("200 OK", b"", headers + ["Transfer-Encoding: chunked"], False) + chunked(pieces)
    return answer("200 OK", data, headers)


def send_zeros(conn, size):
    conn.sendall(answer("200 OK", b"", ["Content-Encoding: gzip", "Transfer-Encoding: chunked"], False))
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = bytes(1 << 20)
    left = size
    while left > 0:
        take = min(left, len(block))
        left -= take
        piece = packer.compress(block[:take])
        if piece:
            conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
    conn.sendall(chunked([packer.flush()]))


def read_head(conn, pending):
    while b"\r\n\r\n" not in pending:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        pending += chunk
    head, rest = pending.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def answer(status, body=b"", headers=(), length=True):
    lines = ["HTTP/1.1 " + status] + list(headers)
    if length and not any(h.lower().startswith("content-length:") for h in headers):
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def serve(conn):
    pending = b""
    try:
        while True:
            head, pending = read_head(conn, pending)
            if head is None:
                return
            lines = head.split("\r\n")
            method, target = lines[0].split(" ")[0:2]
            fields = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                fields[name.strip().lower()] = value.strip()
            length = int(fields.get("content-length", "0") or "0")
            while len(pending) < length:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                pending += chunk
            pending = pending[length:]
            if LOG:
                with LOCK:
                    LOG.write("%s %s host=[%s] authz=[%s] length=[%s]\n" % (
                        method, target, fields.get("host", ""), fields.get("x-qrn-authztoken", ""),
                        fields.get("content-length", "")))
            url = urllib.parse.urlsplit(target)
            head_only = method == "HEAD"
            if url.path == "/clchunked":
                data = answer("200 OK", b"", ["Content-Length: 10", "Transfer-Encoding: chunked"])
                if not head_only:
                    data += b"8\r\n12345678\r\n0\r\n\r\n"
                conn.sendall(data)
            elif url.path == "/short":
                data = answer("200 OK", b"", ["Content-Length: 10"])
                if head_only:
                    conn.sendall(data)
                    continue
                conn.sendall(data + b"12345678")
                conn.shutdown(socket.SHUT_RDWR)
                return
            elif url.path.startswith("/chain/"):
                n = int(url.path[len("/chain/"):])
                if n > 0:
                    conn.sendall(answer("302 Found", b"", ["Location: /chain/%d" % (n - 1)]))
                else:
                    conn.sendall(answer("200 OK", b"" if head_only else b"end"))
            elif url.path == "/folded":
                conn.sendall(answer("200 OK", b"", ["X-Folded: one", "  two", "\tthree", "X-After: yes"]))
            elif url.path == "/silent":
                while conn.recv(65536):
                    pass
                return
            elif url.path == "/answer":
                query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
                status = query.get("status", ["200"])[0]
                reason = query.get("reason", [""])[0]
                conn.sendall(answer((status + " " + reason).rstrip(" "), b"", query.get("header", [])))
            elif url.path == "/coded":
                query = urllib.parse.parse_qs(url.query)
                conn.sendall(coded(query, fields.get("accept-encoding", "")))
            elif url.path == "/zeros":
                send_zeros(conn, int(urllib.parse.parse_qs(url.query).get("size", ["0"])[0]))
            elif url.path == "/away":
                to = urllib.parse.parse_qs(url.query).get("to", [""])[0]
                conn.sendall(answer("302 Found", b"", ["Location: " + to]))
            else:
                conn.sendall(answer("200 OK", b"" if head_only else b"seen"))
    except (OSError, ValueError):
        return
    finally:
        conn.close()


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
