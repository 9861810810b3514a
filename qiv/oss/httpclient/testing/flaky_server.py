#!/usr/bin/env python3
"""A server whose faults the client's retries must survive. It prints its port, then serves:
  empty N   the first N connections are closed without a reply, every later request gets 200 "ok"
  cut       every connection answers its first request with 200 "ok" and keeps alive; a second request
            on the same connection gets a reply cut short (a Content-Length of 100, 3 bytes, closed)
  silent    every connection answers its first request with 200 "ok" and keeps alive; a later request
            on it gets no answer at all: the connection is held until the client closes it
In every mode a request for /count is answered with 200 and the number of the other requests this
server read before (a request counts once its head was read, answered or not).
"""
import socket
import sys


def read_request(conn):
    """The request's head and its whole body (by its Content-Length). The body is read before any
    answer: a socket closed with request bytes unread sends a reset, which can overtake the answer."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        body += chunk
    return head + b"\r\n\r\n" + body


def path_of(request):
    parts = request.split(b"\r\n", 1)[0].split(b" ")
    return parts[1] if len(parts) > 1 else b""


OK = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok"
CUT = b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"


def counted(number):
    text = str(number).encode()
    return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(text), text)


def main():
    mode = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    connections = 0
    requests = 0
    while True:
        conn, _ = server.accept()
        connections += 1
        with conn:
            served = 0
            while True:
                request = read_request(conn)
                if request is None:
                    break
                if path_of(request) == b"/count":
                    conn.sendall(counted(requests))
                    served += 1
                    continue
                requests += 1
                if mode == "empty" and connections <= count:
                    break
                served += 1
                if mode == "cut" and served == 2:
                    conn.sendall(CUT)
                    break
                if mode == "silent" and served >= 2:
                    while conn.recv(65536):
                        pass
                    break
                conn.sendall(OK)


if __name__ == "__main__":
    main()
