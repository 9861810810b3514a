#!/usr/bin/env python3
"""A server whose faults the client's retries must survive. It prints its port, then serves:
  empty N   the first N connections are closed without a reply, every later request gets 200 "ok"
  cut       every connection answers its first request with 200 "ok" and keeps alive; a second request
            on the same connection gets a reply cut short (a Content-Length of 100, 3 bytes, closed)
"""
import socket
import sys


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    return data


OK = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok"
CUT = b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"


def main():
    mode = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    connections = 0
    while True:
        conn, _ = server.accept()
        connections += 1
        with conn:
            if mode == "empty" and connections <= count:
                read_request(conn)
                continue
            served = 0
            while read_request(conn) is not None:
                served += 1
                if mode == "cut" and served == 2:
                    conn.sendall(CUT)
                    break
                conn.sendall(OK)


if __name__ == "__main__":
    main()
