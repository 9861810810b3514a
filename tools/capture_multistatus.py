#!/usr/bin/env python3
"""Captures the WebDAV multistatus fixtures of the multistatus handler's tests: real answers of
`curl -X PROPFIND` with "Depth: 1" from Apache's mod_dav, nginx with the dav-ext module and Radicale
(CardDAV and CalDAV collections), each checked with `xmllint --noout`, and beside each the callbacks
that tools/multistatus_callbacks.py derives from it (the golden list of the tests).

Usage: tools/capture_multistatus.py [OUTDIR]   (default qiv/etc/davcli/testing/data/multistatus)

Needs (scripts/install-deps): apache2-bin, nginx-full with libnginx-mod-http-dav-ext, python3-radicale,
curl and libxml2-utils. Every server runs as a child of this script in the foreground, on a free port
of 127.0.0.1, with its configuration, data and logs in a temporary directory, and is stopped by its
process id when the answers are in. Modification times of the trees are fixed; etags and creation
dates that servers derive from inodes or the clock still differ from one capture to the next.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_webdav_fixtures as nginx_fixtures  # noqa: E402
import multistatus_callbacks  # noqa: E402

import xml.etree.ElementTree as ET  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUT = os.path.join(ROOT, "qiv", "etc", "davcli", "testing", "data", "multistatus")
PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
APACHE = "/usr/sbin/apache2"
APACHE_MODULES = "/usr/lib/apache2/modules"

TREE = {
    "Bericht.txt": b"Bericht\n",
    "\u00dcbersicht M\u00e4rz.odt": b"x" * 1234,
    "Preise \u20ac & Rabatte <2024>.csv": b"a;b\n1;2\n",
    "Projekte/Plan 2024.docx": b"PK" + b"\0" * 100,
    "Leer/": None,
}

ALLPROP = '<?xml version="1.0" encoding="utf-8"?>\n<D:propfind xmlns:D="DAV:"><D:allprop/></D:propfind>\n'
SOMEPROPS = ('<?xml version="1.0" encoding="utf-8"?>\n'
             '<D:propfind xmlns:D="DAV:" xmlns:Z="urn:schemas-microsoft-com:">'
             '<D:prop><D:getcontentlength/><D:displayname/><D:resourcetype/><D:getlastmodified/>'
             '<Z:Win32FileAttributes/></D:prop></D:propfind>\n')
CARDDAV = ('<?xml version="1.0" encoding="utf-8"?>\n'
           '<D:propfind xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav" xmlns:CS="http://calendarserver.org/ns/">'
           '<D:prop><D:resourcetype/><D:displayname/><D:getetag/><D:getcontenttype/>'
           '<C:addressbook-description/><CS:getctag/><D:sync-token/><D:quota-used-bytes/></D:prop></D:propfind>\n')
CALDAV = ('<?xml version="1.0" encoding="utf-8"?>\n'
          '<D:propfind xmlns:D="DAV:" xmlns:CAL="urn:ietf:params:xml:ns:caldav">'
          '<D:prop><D:resourcetype/><D:displayname/><D:getetag/><CAL:supported-calendar-component-set/>'
          '<D:current-user-principal/></D:prop></D:propfind>\n')

VCARD = ("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%s\r\nFN:%s\r\nN:%s;;;\r\nEMAIL:%s\r\nEND:VCARD\r\n")
VEVENT = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qiv//fixtures//EN\r\nBEGIN:VEVENT\r\nUID:%s\r\n"
          "DTSTAMP:20231114T221320Z\r\nDTSTART:20240311T090000Z\r\nDTEND:20240311T100000Z\r\n"
          "SUMMARY:%s\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")


def build_tree(root):
    for name, content in TREE.items():
        path = os.path.join(root, name)
        if content is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    fix_times(root)


def fix_times(root):
    for dirpath, dirnames, filenames in os.walk(root, topdown=False):
        for n in filenames + dirnames:
            os.utime(os.path.join(dirpath, n), (nginx_fixtures.FIXED_TIME, nginx_fixtures.FIXED_TIME))
    os.utime(root, (nginx_fixtures.FIXED_TIME, nginx_fixtures.FIXED_TIME))


def propfind(port, path, body, auth=None):
    command = ["curl", "-sS", "--fail-with-body", "-X", "PROPFIND", "-H", "Depth: 1",
               "-H", "Content-Type: application/xml; charset=utf-8", "--data-binary", body]
    if auth:
        command += ["-u", auth]
    command.append("http://127.0.0.1:%d%s" % (port, path))
    return subprocess.run(command, check=True, capture_output=True).stdout


def apache_config(prefix, port):
    modules = "\n".join("LoadModule %s_module %s/mod_%s.so" % (m, APACHE_MODULES, m)
                        for m in ["mpm_prefork", "authz_core", "dav", "dav_fs", "mime"])
    return """%(modules)s
ServerRoot %(prefix)s
ServerName 127.0.0.1
Listen 127.0.0.1:%(port)d
PidFile %(prefix)s/apache.pid
ErrorLog %(prefix)s/error.log
DocumentRoot %(prefix)s/root
DAVLockDB %(prefix)s/davlock
TypesConfig /dev/null
AddType text/plain .txt .csv
AddType application/vnd.oasis.opendocument.text .odt
<Directory %(prefix)s/root>
  Dav On
  Require all granted
</Directory>
""" % {"modules": modules, "prefix": prefix, "port": port}


def run_apache(prefix):
    build_tree(os.path.join(prefix, "root"))
    port = nginx_fixtures.free_port()
    conf = os.path.join(prefix, "apache.conf")
    with open(conf, "w") as f:
        f.write(apache_config(prefix, port))
    command = [APACHE, "-X", "-f", conf]  # -X: one process in the foreground
    if os.getuid() == 0:
        # Apache serves no pages as root: it works as nobody, who then owns its tree.
        import pwd
        nobody = pwd.getpwnam("nobody")
        for dirpath, dirnames, filenames in os.walk(prefix):
            for n in [dirpath] + [os.path.join(dirpath, x) for x in dirnames + filenames]:
                os.lchown(n, nobody.pw_uid, nobody.pw_gid)
        command += ["-C", "User nobody", "-C", "Group #%d" % nobody.pw_gid]
    child = subprocess.Popen(command)
    return child, port, [
        ("apache_root_allprop.xml", "/", ALLPROP, None),
        ("apache_root_someprops.xml", "/", SOMEPROPS, None),
        ("apache_projekte_allprop.xml", "/Projekte/", ALLPROP, None),
    ]


def run_nginx(prefix):
    build_tree(os.path.join(prefix, "root"))
    port = nginx_fixtures.free_port()
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write(nginx_fixtures.config(prefix, port))
    child = subprocess.Popen(["nginx", "-p", prefix, "-c", conf, "-e", os.path.join(prefix, "error.log")])
    return child, port, [
        ("nginx_root_allprop.xml", "/", ALLPROP, None),
        ("nginx_root_someprops.xml", "/", SOMEPROPS, None),
        ("nginx_projekte_allprop.xml", "/Projekte/", ALLPROP, None),
    ]


def write_collection(path, props, items):
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, ".Radicale.props"), "w", encoding="utf-8") as f:
        f.write(props)
    for name, text in items:
        with open(os.path.join(path, name), "w", encoding="utf-8", newline="") as f:
            f.write(text)


def run_radicale(prefix):
    store = os.path.join(prefix, "collections", "collection-root", "anna")
    write_collection(os.path.join(store, "kontakte"),
                     '{"tag": "VADDRESSBOOK", "D:displayname": "Kontakte M\\u00e4rz", '
                     '"CR:addressbook-description": "Gesch\\u00e4ftlich & privat"}',
                     [("m\u00fcller.vcf", VCARD % ("c1", "J\u00fcrgen M\u00fcller", "M\u00fcller", "jm@example.org")),
                      ("o'brien.vcf", VCARD % ("c2", "Siobh\u00e1n O'Brien", "O'Brien", "so@example.org"))])
    write_collection(os.path.join(store, "kalender"), '{"tag": "VCALENDAR", "D:displayname": "Termine"}',
                     [("e1.ics", VEVENT % ("e1", "Besprechung <Q1> & Planung"))])
    port = nginx_fixtures.free_port()
    conf = os.path.join(prefix, "radicale.conf")
    with open(conf, "w") as f:
        f.write("[server]\nhosts = 127.0.0.1:%d\n[auth]\ntype = none\n[rights]\ntype = owner_only\n"
                "[storage]\nfilesystem_folder = %s\n[logging]\nlevel = warning\n"
                % (port, os.path.join(prefix, "collections")))
    child = subprocess.Popen([PYTHON, "-m", "radicale", "--config", conf])
    return child, port, [
        ("radicale_principal_carddav.xml", "/anna/", CARDDAV, "anna:x"),
        ("radicale_addressbook_carddav.xml", "/anna/kontakte/", CARDDAV, "anna:x"),
        ("radicale_calendar_caldav.xml", "/anna/kalender/", CALDAV, "anna:x"),
    ]


def capture(out, run):
    prefix = tempfile.mkdtemp(prefix="qiv-multistatus-")
    os.chmod(prefix, 0o755)
    try:
        child, port, requests = run(prefix)
        try:
            nginx_fixtures.wait_listening(port, child)
            for name, path, body, auth in requests:
                data = propfind(port, path, body, auth)
                target = os.path.join(out, name)
                with open(target, "wb") as f:
                    f.write(data)
                subprocess.run(["xmllint", "--noout", target], check=True)
                golden = multistatus_callbacks.callbacks(ET.parse(target).getroot())
                if not any(line.startswith("ResponseDone") for line in golden):
                    raise SystemExit("%s: no response in the answer" % name)
                with open(target[:-4] + ".callbacks", "w", encoding="utf-8", newline="\n") as f:
                    f.write("".join(line + "\n" for line in golden))
                print("%s: %d bytes, %d callbacks" % (name, len(data), len(golden)))
        finally:
            child.terminate()
            child.wait(timeout=10)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


def main(argv):
    out = argv[1] if len(argv) > 1 else DEFAULT_OUT
    for path, package in [(APACHE, "apache2-bin"), (nginx_fixtures.MODULE, "libnginx-mod-http-dav-ext")]:
        if not os.path.exists(path):
            raise SystemExit("%s is missing: install %s (scripts/install-deps)" % (path, package))
    os.makedirs(out, exist_ok=True)
    for run in (run_apache, run_nginx, run_radicale):
        capture(out, run)


if __name__ == "__main__":
    main(sys.argv)
