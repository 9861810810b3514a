#!/usr/bin/env python3
"""A loopback stand-in for a proxy that answers every request with one status. It prints its port,
then serves each connection on a thread of its own:
  status_proxy.py STATUS LOG [RELEASE]
STATUS is the status line's code and reason ("502 Bad Gateway"); a 407 carries a Basic challenge.
Each request line is appended to LOG as it arrives; with RELEASE, the answer waits until that file
exists, so a test can hold a client inside its request.
"""
import os
import socket
import sys
import threading
import time

STATUS, LOG = sys.argv[1], sys.argv[2]
RELEASE = sys.argv[3] if len(sys.argv) > 3 else None
LOCK = threading.Lock()


def serve(conn):
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        with LOCK, open(LOG, "a") as log:
            log.write(data.split(b"\r\n", 1)[0].decode("latin-1") + "\n")
        while RELEASE and not os.path.exists(RELEASE):
            time.sleep(0.01)
        headers = ["Content-Length: 0", "Connection: close"]
        if STATUS.startswith("407"):
            headers.append('Proxy-Authenticate: Basic realm="proxy"')
        conn.sendall(("HTTP/1.1 " + STATUS + "\r\n" + "\r\n".join(headers) + "\r\n\r\n").encode("latin-1"))
    except OSError:
        pass
    finally:
        conn.close()


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
