#!/usr/bin/env python3
"""A server that answers with a status line no HTTP server sends. It prints its port, then answers
every request for /status/N with "HTTP/1.1 N Odd" (N as given, any digits, "000" for 0), an empty
body and "Connection: close"."""
import socket


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    return data


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        with conn:
            head = read_head(conn)
            if head is None:
                continue
            parts = head.split(b"\r\n", 1)[0].split(b" ")
            path = parts[1] if len(parts) > 1 else b""
            code = path.rsplit(b"/", 1)[-1] if path.startswith(b"/status/") else b"200"
            if code == b"0":
                code = b"000"
            conn.sendall(b"HTTP/1.1 " + code + b" Odd\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


if __name__ == "__main__":
    main()
