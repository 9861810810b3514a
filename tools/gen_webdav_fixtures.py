#!/usr/bin/env python3
"""Writes the WebDAV multistatus fixtures of the XML reader's tests: real PROPFIND answers of nginx
with the dav-ext module (Debian: nginx-full, libnginx-mod-http-dav-ext), over a small tree of files
whose names need escaping and non-ASCII text.

Usage: tools/gen_webdav_fixtures.py [OUTDIR]   (default qiv/oss/xmlreader/testing/data/webdav)

nginx runs as a child of this script in the foreground, on a free port of 127.0.0.1, with its prefix,
root and logs in a temporary directory; it is stopped by its process id when the answers are in.
Modification times of the tree are fixed, so that a rerun gives the same fixtures.
"""

import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUT = os.path.join(ROOT, "qiv", "oss", "xmlreader", "testing", "data", "webdav")
MODULE = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so"
FIXED_TIME = 1700000000  # 2023-11-14 22:13:20 UTC

TREE = {
    "Bericht.txt": b"Bericht\n",
    "\u00dcbersicht M\u00e4rz.odt": b"x" * 1234,
    "Preise \u20ac & Rabatte <2024>.csv": b"a;b\n1;2\n",
    "\u65e5\u672c\u8a9e.txt": b"\xe6\x97\xa5\n",
    "quote's \"name\".txt": b"",
    "Projekte/Plan 2024.docx": b"PK" + b"\0" * 100,
    "Projekte/Archiv/alt.txt": b"alt\n",
    "Leer/": None,
}

ALLPROP = b'<?xml version="1.0" encoding="utf-8"?>\n<D:propfind xmlns:D="DAV:"><D:allprop/></D:propfind>\n'
PROPNAME = b'<?xml version="1.0" encoding="utf-8"?>\n<propfind xmlns="DAV:"><propname/></propfind>\n'
SOMEPROPS = (b'<?xml version="1.0" encoding="utf-8"?>\n'
             b'<D:propfind xmlns:D="DAV:" xmlns:Z="urn:schemas-microsoft-com:">'
             b'<D:prop><D:getcontentlength/><D:displayname/><D:resourcetype/><Z:Win32FileAttributes/>'
             b'<D:getlastmodified/></D:prop></D:propfind>\n')

REQUESTS = [
    # (fixture name, path, depth, body)
    ("root_depth0_allprop.xml", "/", "0", ALLPROP),
    ("root_depth1_allprop.xml", "/", "1", ALLPROP),
    ("root_depth1_empty_body.xml", "/", "1", b""),
    ("root_depth1_propname.xml", "/", "1", PROPNAME),
    ("root_depth1_someprops.xml", "/", "1", SOMEPROPS),
    ("projekte_depth1_allprop.xml", "/Projekte/", "1", ALLPROP),
    ("file_depth0_someprops.xml", "/%C3%9Cbersicht%20M%C3%A4rz.odt", "0", SOMEPROPS),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def build_tree(root):
    for name, content in TREE.items():
        path = os.path.join(root, name)
        if content is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    for dirpath, dirnames, filenames in os.walk(root, topdown=False):
        for n in filenames + dirnames:
            os.utime(os.path.join(dirpath, n), (FIXED_TIME, FIXED_TIME))
    os.utime(root, (FIXED_TIME, FIXED_TIME))


def config(prefix, port):
    return """
load_module %(module)s;
daemon off;
master_process off;
pid %(prefix)s/nginx.pid;
error_log %(prefix)s/error.log;
events {}
http {
  access_log off;
  client_body_temp_path %(prefix)s/body;
  proxy_temp_path %(prefix)s/proxy;
  fastcgi_temp_path %(prefix)s/fastcgi;
  uwsgi_temp_path %(prefix)s/uwsgi;
  scgi_temp_path %(prefix)s/scgi;
  server {
    listen 127.0.0.1:%(port)d;
    root %(prefix)s/root;
    location / {
      dav_methods PUT DELETE MKCOL COPY MOVE;
      dav_ext_methods PROPFIND OPTIONS;
    }
  }
}
""" % {"module": MODULE, "prefix": prefix, "port": port}


def wait_listening(port, child):
    for _ in range(100):
        if child.poll() is not None:
            raise SystemExit("nginx ended at start (exit %d)" % child.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nginx does not listen on port %d" % port)


def main(argv):
    out = argv[1] if len(argv) > 1 else DEFAULT_OUT
    if not os.path.exists(MODULE):
        raise SystemExit("the dav-ext module is missing: install nginx-full and libnginx-mod-http-dav-ext")
    os.makedirs(out, exist_ok=True)
    prefix = tempfile.mkdtemp(prefix="qiv-webdav-")
    try:
        build_tree(os.path.join(prefix, "root"))
        port = free_port()
        conf = os.path.join(prefix, "nginx.conf")
        with open(conf, "w") as f:
            f.write(config(prefix, port))
        child = subprocess.Popen(["nginx", "-p", prefix, "-c", conf, "-e", os.path.join(prefix, "error.log")])
        try:
            wait_listening(port, child)
            for name, path, depth, body in REQUESTS:
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                headers = {"Depth": depth}
                if body:
                    headers["Content-Type"] = "application/xml; charset=utf-8"
                connection.request("PROPFIND", path, body=body, headers=headers)
                response = connection.getresponse()
                data = response.read()
                connection.close()
                if response.status != 207:
                    raise SystemExit("%s: PROPFIND %s gave %d" % (name, path, response.status))
                with open(os.path.join(out, name), "wb") as f:
                    f.write(data)
                print("%s: %d bytes" % (name, len(data)))
        finally:
            child.terminate()
            child.wait(timeout=10)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv)
