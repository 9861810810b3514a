#!/usr/bin/env python3
"""A hostile server: it prints its port, then answers one connection at a time:
  /endless   200 with a chunked body that never ends: chunks of 64 KiB until the client goes. The
             server's own bound: after 256 MiB it drops the connection without the last chunk, so
             a client that keeps everything fails (cut short) instead of taking the machine's memory
  /sized?N   200 with a body of N bytes and its Content-Length
"""
import socket
import sys

PIECE = b"x" * 65536
CHUNK = b"%x\r\n" % len(PIECE) + PIECE + b"\r\n"


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    return data


def serve(conn):
    head = read_head(conn)
    if head is None:
        return
    target = head.split(b"\r\n", 1)[0].split(b" ")[1]
    if target == b"/endless":
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        for _ in range(256 * 16):
            conn.sendall(CHUNK)
    elif target.startswith(b"/sized?"):
        size = int(target[7:])
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % size)
        while size > 0:
            piece = PIECE[:size]
            conn.sendall(piece)
            size -= len(piece)
    else:
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        with conn:
            try:
                serve(conn)
            except OSError:
                pass  # the client went


if __name__ == "__main__":
    sys.exit(main())
