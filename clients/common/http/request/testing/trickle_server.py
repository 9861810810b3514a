#!/usr/bin/env python3
"""A loopback server whose body arrives in two parts, for the pull stream's tests. It prints its port,
then answers every request on its own thread with "Content-Length: 20100": 100 bytes "a" at once, then,
once the file named by the first argument exists, 20000 bytes "b"."""
import os
import socket
import sys
import threading
import time

GATE = sys.argv[1]


def serve(conn):
    try:
        pending = b""
        while b"\r\n\r\n" not in pending:
            chunk = conn.recv(65536)
            if not chunk:
                return
            pending += chunk
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 20100\r\n\r\n" + b"a" * 100)
        while not os.path.exists(GATE):
            time.sleep(0.01)
        conn.sendall(b"b" * 20000)
        conn.recv(1)
    finally:
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
