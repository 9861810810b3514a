#!/usr/bin/env python3
"""The main road of the suite, end to end on this machine: a server document edited in a local
application, each save uploaded, the lock kept and released.

Usage: qivroad.py BUILD_DIR [--keep] [--until STEP] [--backend nginx|apache]
                  [--fault server-down|client-killed|other-lock]

Everything runs in a private place (home, session and registry of its own, removed at the end unless
--keep): a document server on loopback (a WebDAV server, by default nginx with dav and dav-ext under a
private prefix, with --backend apache Apache's mod_dav_fs, see tools/dav_backends.py; behind the loopback
adapter tools/qrn_loopback_server.py, which speaks what the client asks of the document-management
server and gives locks of 60 s; it sends the document's download in pieces over a few seconds, as a
slow line would), a folder on it holding a document made now (a .docx
that LibreOffice converts from a line of text), the client UI process's stand-in (tools/qivui), the
desktop client started for the server's url and a user as the UI process starts it (EnsureCXProcess
through tools/qivinvoke: the window of the client's class titled "url|user"), and a browser
extension's stand-in (tools/qivpeer) that sends "Init" and a "DocLoad" for editing as "InvokeNative"
(1801) through the layer's window messages and receives the answers. The document's application is
LibreOffice headless driven by tools/qivroad_edit.py (types a line, saves twice, quits).

One line per step as it happens, with the seconds since the start; at the end the server's copy and
its text as `soffice --convert-to txt` reads it. Status 0 only when the server holds the edited
document, no lock is held (another owner's LOCK succeeds), and no entry or work file is left; else
"qivroad: step STEP failed: WHY" and status 1 (2 for a wrong command line). --until STEP ends the road
with 0 once STEP is done (the steps are the names its lines give).

--fault server-down: the client reaches the server through a relay of the road's, which stops after
the first save has gone up, while LibreOffice saves again, and starts on the same port 20 s later;
the waiting save must go up then, and the server's copy equal the last save all the same.
--fault client-killed: the client is killed with SIGKILL after the first upload, LibreOffice saves
again, and the client is started again as before: it must adopt the active document, upload the save
and release the lock when LibreOffice ends.
--fault other-lock: after the first upload another owner takes the document's lock (the client's lock
is given back with the client's token, then another owner's LOCK is granted and kept renewed), and
LibreOffice saves again. Nothing may go up over that lock: the server's copy stays the first save; the
user is told by the client's messages (the UI process's list of them is pictured as messages.png in
the place),
and once LibreOffice has ended the client keeps the edit in "My Recovered Documents", a copy equal to
the last save byte for byte, and removes the entry. The other owner's lock then still holds.
"""
import io
import json
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dav_backends  # noqa: E402
USER = "roadrunner"
TYPED = "Typed on the road by LibreOffice"
ACTIVE_DOCUMENTS = "SOFTWARE\\QUENDRIX\\WEBCLIENT\\ACTIVEDOCUMENTS"
# How long a step may take before the road gives up on it: the lock renewal of a 60 s lock, a save's
# detection and upload take a few seconds; a step that has not come after this never comes.
STEP_SECONDS = 120
# How long the server stays away in the road with --fault server-down.
OUTAGE_SECONDS = 20
FAULTS = ("server-down", "client-killed", "other-lock")
# How long the adapter takes to send the document's download: the client writes its work file meanwhile.
DOWNLOAD_SECONDS = 3
# What the document-management server says, beside 412 or 423, of a request refused for a lock the
# client does not hold: one of the error ids that tell the client it can no longer save under its lock.
LOST_LOCK_ERRORID = "QOZ.1.1.1.507"
LOCK_BODY = ('<?xml version="1.0" encoding="utf-8"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
             '</D:lockscope><D:locktype><D:write/></D:locktype><D:owner>another owner</D:owner></D:lockinfo>')


def layer_path(host):
    """A host path as the platform layer's programs see it."""
    return "C:" + host.replace("/", "\\")


def text_of(kind, data):
    """A registry value as text: REG_SZ and REG_EXPAND_SZ without their terminator, others as bytes."""
    return bytes(data).decode("utf-16-le", "replace").rstrip("\0") if kind in (1, 2) else bytes(data)


def host_path(path):
    """A path of the platform layer's form ("C:\\..."), as the host names it."""
    if len(path) > 2 and path[1] == ":" and path[2] == "\\":
        return path[2:].replace("\\", "/")
    return path


class RoadStop(Exception):
    """The step the road was asked to stop after has been done."""


class RoadFailure(Exception):
    def __init__(self, step, why):
        super().__init__("%s: %s" % (step, why))
        self.step, self.why = step, why


def held_port(*options):
    """A loopback port below the kernel's ephemeral ports, bound (not listening) by the socket returned with
    it: no choice of port 0 and no outgoing connection of a parallel test takes a port there, and a test's
    own hold of one is bound without SO_REUSEADDR, so it cannot be ours. The options are set once the port
    is bound; with SO_REUSEADDR a server that sets it too (nginx) can bind the port while it is held."""
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            low = int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    first = 10000
    count = low - first
    start = random.randrange(count)
    for tried in range(count):
        candidate = first + (start + tried) % count
        hold = socket.socket()
        try:
            hold.bind(("127.0.0.1", candidate))
        except OSError:
            hold.close()
            continue
        for option in options:
            hold.setsockopt(socket.SOL_SOCKET, option, 1)
        return hold, candidate
    raise RoadFailure("server", "no free port below the ephemeral ports")


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Relay:
    """A TCP relay on a port of its own to the server: stopping it is the server going away for the
    client (connections refused, those open cut); started again on the same port, the server is back
    with everything it held. While it is stopped a bound socket that does not listen keeps the port, which
    a parallel test would otherwise be free to take in the meantime."""

    # Both on every socket of the port: the listener and the hold may then be bound at the same time.
    SHARED = (socket.SO_REUSEADDR, socket.SO_REUSEPORT)

    def __init__(self, target):
        self.target = target
        self.listener, self.port = held_port(*self.SHARED)
        self.listener.listen(64)
        self.hold = None
        self.open = []
        self.guard = threading.Lock()

    def shared_socket(self):
        sock = socket.socket()
        for option in self.SHARED:
            sock.setsockopt(socket.SOL_SOCKET, option, 1)
        sock.bind(("127.0.0.1", self.port))
        return sock

    def start(self):
        if self.hold is not None:
            self.listener = self.shared_socket()
            self.listener.listen(64)
            self.hold.close()
            self.hold = None
        threading.Thread(target=self.accept, args=(self.listener,), daemon=True).start()

    def stop(self, hold=True):
        if hold and self.listener is not None and self.hold is None:
            self.hold = self.shared_socket()
        elif not hold and self.hold is not None:
            self.hold.close()
            self.hold = None
        with self.guard:
            listener, self.listener = self.listener, None
            cut, self.open = self.open, []
        if listener is not None:
            try:
                listener.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
            except OSError:
                pass
            listener.close()
        for conn in cut:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()

    def accept(self, listener):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                client.close()
                continue
            with self.guard:
                # Accepted just before the stop: cut as those open then were, not relayed through the outage.
                current = self.listener is listener
                if current:
                    self.open += [client, server]
            if not current:
                for conn in (client, server):
                    conn.close()
                continue
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self.pump, args=(a, b), daemon=True).start()

    @staticmethod
    def pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Road:
    def __init__(self, build, keep, until, fault=None, backend="nginx"):
        self.build = os.path.abspath(build)
        self.backend = backend
        self.keep = keep
        self.until = until
        self.fault = fault
        self.relay = None
        self.timings = None  # a file for the adapter's timings of each request (--timings), or none
        self.adapter_options = []  # further options of the adapter (the sync road's --store)
        self.paced = {}  # further paths whose downloads the adapter sends slowly: {path: seconds}
        self.chunk_paced = {}  # paths whose upload chunks the adapter answers late: {path: seconds}
        self.chunk_held = {}  # paths whose upload chunks wait for a file to exist: {path: file}
        self.other = None
        self.killed = set()
        self.start = time.monotonic()
        self.place = tempfile.mkdtemp(prefix="qiv-road-")
        os.chmod(self.place, 0o755)
        self.env = dict(os.environ, HOME=self.place + "/home", QIVPLAT_HOME=self.place + "/home/qivplat",
                        QIVPLAT_RUNTIME=self.place + "/run")
        for d in (self.env["HOME"], self.env["QIVPLAT_HOME"], self.env["QIVPLAT_RUNTIME"]):
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.processes = []
        self.ui_options = []  # what the road starts the client UI process's stand-in with
        self.client_pid = None
        self.log_at = 0
        self.log_rest = b""
        self.requests = []
        self.tool = {
            "client": os.path.join(self.build, "clients/online/wincx/QuendrixZorelCX23.exe"),
            "qivinvoke": os.path.join(self.build, "tools/qivinvoke"),
            "qivwin": os.path.join(self.build, "tools/qivwin"),
            "qivui": os.path.join(self.build, "tools/qivui"),
            "qivpeer": os.path.join(self.build, "tools/qivpeer"),
            "qivreg": os.path.join(self.build, "tools/qivreg"),
        }

    # ---- output ----
    def say(self, step, text):
        print("%8.2fs  %-13s %s" % (time.monotonic() - self.start, step, text), flush=True)
        if step == self.until:
            raise RoadStop(step)

    # ---- processes ----
    def spawn(self, argv, **kw):
        kw.setdefault("env", self.env)
        p = subprocess.Popen(argv, **kw)
        self.processes.append(p)
        return p

    def stop(self, p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def quit_client(self):
        """"CX-Quit" to the client, and its end waited for (killed when it does not come)."""
        pid, self.client_pid = self.client_pid, None
        if pid is None:
            return
        subprocess.run([self.tool["qivwin"], "copydata", self.window, "1113", "", "--timeout", "10000"], env=self.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        end = time.monotonic() + 20
        while time.monotonic() < end:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def close(self):
        if self.other is not None:
            self.other_stop.set()
        self.quit_client()
        if self.relay is not None:
            self.relay.stop(hold=False)
        for p in reversed(self.processes):
            if p.stdin is not None and not p.stdin.closed:
                try:
                    p.stdin.write("quit\n" if isinstance(p.stdin, io.TextIOBase) else b"quit\n")
                    p.stdin.close()
                except OSError:
                    pass
        for p in reversed(self.processes):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.stop(p)
        if self.keep:
            print("qivroad: the place is kept: " + self.place, flush=True)
        else:
            shutil.rmtree(self.place, ignore_errors=True)

    def run(self, argv, step, **kw):
        # Through files, not pipes: a program that starts another (EnsureCXProcess) hands it its output,
        # and a pipe would stay open as long as that one runs.
        kw.setdefault("env", self.env)
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            code = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, check=False, **kw).returncode
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read(), err.read()
        if code != 0:
            raise RoadFailure(step, "%s ended with %d: %s" % (os.path.basename(argv[0]), code,
                                                               (stderr or stdout).strip()))
        return stdout

    def wait_for(self, step, what, check, seconds=STEP_SECONDS):
        """Polls check() until it gives a true value, which it returns; a failure names what never came."""
        end = time.monotonic() + seconds
        while True:
            value = check()
            if value:
                return value
            if time.monotonic() > end:
                raise RoadFailure(step, what + " did not come within %d s" % seconds)
            time.sleep(0.05)

    def soffice(self, args, step):
        profile = "file://" + self.place + "/soffice-profile"
        self.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--norestore"] + args, step)

    # ---- the document server ----
    def make_document(self):
        made = os.path.join(self.place, "made")
        os.makedirs(made)
        with open(os.path.join(made, "road.txt"), "w", encoding="utf-8") as out:
            out.write("A document on the server, made at %s.\n" % time.strftime("%Y-%m-%d %H:%M:%S"))
        self.soffice(["--convert-to", "docx", "--outdir", made, os.path.join(made, "road.txt")], "document")
        self.root = os.path.join(self.place, "server", "root")
        os.makedirs(os.path.join(self.root, "documents"))
        self.document = os.path.join(self.root, "documents", "road.docx")
        shutil.move(os.path.join(made, "road.docx"), self.document)
        self.say("document", "road.docx made by LibreOffice, %d bytes" % os.path.getsize(self.document))

    def start_server(self):
        server = os.path.join(self.place, "server")
        if dav_backends.missing(self.backend):
            raise RoadFailure("server", "%s is missing (%s)" % (self.backend, dav_backends.missing(self.backend)))
        dav_hold, self.dav_port = held_port(socket.SO_REUSEADDR)
        self.dav = self.spawn(dav_backends.server_command(self.backend, server, self.root, self.dav_port),
                              stdin=subprocess.DEVNULL)
        self.wait_for("server", "%s's answer on port %d" % (self.backend, self.dav_port),
                      lambda: self.dav.poll() is not None or answers(self.dav_port), 30)
        # The server's listener holds the port now.
        dav_hold.close()
        if self.dav.poll() is not None:
            raise RoadFailure("server", "%s ended at once: %s" % (
                self.backend, open(dav_backends.error_log(server)).read().strip()))
        self.requests_log = os.path.join(server, "requests.log")
        script = os.path.join(server, "script.json")
        with open(script, "w", encoding="utf-8") as out:
            json.dump({"locked": {"X-QRN-ERRORID": LOST_LOCK_ERRORID},
                       "paced": dict({"/documents/road.docx": DOWNLOAD_SECONDS}, **self.paced),
                       "chunkpaced": self.chunk_paced, "chunkheld": self.chunk_held}, out)
        timings = ["--timings", self.timings] if self.timings else []
        self.adapter = self.spawn([sys.executable, os.path.join(HERE, "qrn_loopback_server.py"), "--log",
                                   self.requests_log, "--script", script, "--dav", "http://127.0.0.1:%d" % self.dav_port]
                                  + timings + self.adapter_options,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        line = self.adapter.stdout.readline().strip()
        if not line.isdigit():
            raise RoadFailure("server", "the adapter did not say its port")
        self.port = int(line)
        if self.fault == "server-down":
            # The client reaches the server through a relay the road can stop and start again.
            self.relay = Relay(self.port)
            self.relay.start()
            self.port = self.relay.port
        self.url = "http://127.0.0.1:%d/" % self.port
        self.document_url = self.url + "documents/road.docx"
        self.say("server", "%s (the adapter before %s on port %d, locks of 60 s)"
                 % (self.url, "Apache's mod_dav" if self.backend == "apache" else "nginx with dav and dav-ext",
                    self.dav_port))

    def server_requests(self):
        """The requests the adapter logged since the last call: (method, target, headers, body size)."""
        try:
            with open(self.requests_log, "rb") as log:
                log.seek(self.log_at)
                data = log.read()
        except FileNotFoundError:
            return []
        self.log_at += len(data)
        data = self.log_rest + data
        found = []
        while True:
            end = data.find(b"\nEND\n")
            if end < 0:
                break
            record, data = data[:end], data[end + 5:]
            head, _, _ = record.partition(b"\nBODY ")
            lines = head.decode("utf-8", "replace").split("\n")
            size_line = record[len(head) + 6:].split(b"\n", 1)[0] if b"\nBODY " in record else b"0"
            method, _, target = lines[0][len("REQUEST "):].partition(" ")
            # A method the client sends as a POST names itself in the query too: the path is what counts.
            target = target.partition("?")[0]
            headers = {}
            for line in lines[1:]:
                if line.startswith("H "):
                    name, _, value = line[2:].partition(": ")
                    headers[name.lower()] = value
            found.append((method, target, headers, int(size_line or b"0")))
        self.log_rest = data
        self.requests.extend(found)
        return found

    # ---- the client's side ----
    def start_ui(self):
        self.ui = self.spawn([self.tool["qivui"]] + self.ui_options, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.ui.stdout.readline().decode()
        if not line.startswith("window "):
            raise RoadFailure("ui", "the client UI process's stand-in made no window")
        self.ui_lines = []
        self.told = []
        threading.Thread(target=lambda: self.ui_lines.extend(l.decode("utf-8", "replace").rstrip("\n")
                                                             for l in self.ui.stdout), daemon=True).start()
        self.say("ui", "the client UI process's stand-in (qivui), window %s" % line.split()[1])

    def start_client(self, step="client"):
        # EnsureCXProcess starts the client that lies in its own folder, as the UI process does.
        folder = os.path.join(self.place, "programs")
        if not os.path.isdir(folder):
            os.makedirs(folder)
            shutil.copy(self.tool["qivinvoke"], folder)
            os.symlink(self.tool["client"], os.path.join(folder, "QuendrixZorelCX23.exe"))
        out = self.run([os.path.join(folder, "qivinvoke"), "ensurecx", self.url, USER], step).split()
        if out[:1] != ["1"]:
            raise RoadFailure(step, "EnsureCXProcess answered " + " ".join(out))
        title = "%s|%s" % (self.url, USER)

        def window():
            for line in self.run([self.tool["qivwin"], "list"], step).splitlines():
                m = re.match(r'(0x[0-9A-F]+) pid (\d+) .* class "ZORELCX[^"]*" title "(.*)"$', line)
                if m and m.group(3) == title and int(m.group(2)) not in self.killed:
                    return m.group(1), int(m.group(2))
            return None

        self.window, self.client_pid = self.wait_for(step, "the client's window titled " + title, window, 60)
        self.say(step, "desktop client pid %d for %s and user %s, window %s" % (self.client_pid, self.url, USER,
                                                                                  self.window))

    def start_requester(self):
        # The browser extension's side: a window that receives the answers (its handle is "src").
        self.peer = self.spawn([self.tool["qivpeer"], "QivRoadRequester=requester"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
        self.replies = []
        self.src = None
        for line in self.peer.stdout:
            if line.startswith("window "):
                self.src = str(int(line.split()[2], 16))
            if line.strip() == "ready":
                break
        if self.src is None:
            raise RoadFailure("requester", "the browser extension's stand-in made no window")

        def read():
            for line in self.peer.stdout:
                if line.startswith("copydata "):
                    self.replies.append(line.rstrip("\n"))

        threading.Thread(target=read, daemon=True).start()

    def invoke(self, step, method, indata=None, callid=None):
        request = {"method": method, "src": self.src}
        if callid is not None:
            request["callid"] = callid
        if indata is not None:
            request["indata"] = indata
        answer = self.run([self.tool["qivwin"], "copydata", self.window, "1801", json.dumps(request)], step).strip()
        if answer != "1":
            raise RoadFailure(step, "the client answered %s to %s" % (answer, method))
        if callid is None:
            return None

        def reply():
            for line in self.replies:
                # "copydata INDEX CODE CBDATA TEXT zero"
                parts = line.split(" ", 4)
                text = parts[4][:-len(" zero")] if len(parts) == 5 else ""
                if ('"callid":"%s"' % callid) in text:
                    return json.loads(text)
            return None

        return self.wait_for(step, "the answer to " + method, reply, 60)

    # ---- the client's records ----
    def entries(self):
        """The active-documents keys of the private registry: {name: {value: text}}."""
        path = os.path.join(self.env["QIVPLAT_HOME"], "registry", "HKCU.db")
        if not os.path.exists(path):
            return {}
        folded = ACTIVE_DOCUMENTS.encode("utf-16-be")
        try:
            db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)
            try:
                parent = db.execute("SELECT id FROM keys WHERE path = ?", (folded,)).fetchone()
                if parent is None:
                    return {}
                found = {}
                for key, name in db.execute("SELECT id, name FROM keys WHERE parent = ?", (parent[0],)).fetchall():
                    # An entry's items are subkeys whose default value holds the text, beside named values.
                    values = {}
                    for vname, vtype, data in db.execute("SELECT name, type, data FROM vals WHERE key = ?", (key,)):
                        values[bytes(vname).decode("utf-16-le")] = text_of(vtype, data)
                    for sub, sname in db.execute("SELECT id, name FROM keys WHERE parent = ?", (key,)).fetchall():
                        row = db.execute("SELECT type, data FROM vals WHERE key = ? AND folded = X''", (sub,)).fetchone()
                        values[bytes(sname).decode("utf-16-le")] = text_of(*row) if row else ""
                    found[bytes(name).decode("utf-16-le")] = values
                return found
            finally:
                db.close()
        except sqlite3.Error:
            return None  # written at this moment: the next look reads it

    def stamp(self, entry, operation, stamp):
        """The stamp of one of the client's operations on the entry ("Started", "Succeeded", "Failed"):
        the key the client writes when the operation reaches that point, holding the local time as its
        default value and the operation's message. (time text, message), or None while there is none."""
        path = os.path.join(self.env["QIVPLAT_HOME"], "registry", "HKCU.db")
        key = ("%s\\%s\\%s\\%s" % (ACTIVE_DOCUMENTS, entry, operation, stamp)).upper().encode("utf-16-be")
        try:
            db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)
            try:
                rows = db.execute("SELECT v.folded, v.type, v.data FROM vals v JOIN keys k ON v.key = k.id "
                                  "WHERE k.path = ?", (key,)).fetchall()
            finally:
                db.close()
        except sqlite3.Error:
            return None  # written at this moment: the next look reads it
        values = {bytes(folded): text_of(kind, data) for folded, kind, data in rows}
        if not values.get(b""):
            return None
        return values[b""], values.get("MESSAGE".encode("utf-16-be"), "")

    def tracking_started(self):
        """When the client began tracking the entry's application (seconds since the epoch), else None;
        the registry holds the local time of the "tooltracking" operation's start."""
        stamp = (self.stamp(self.entry, "tooltracking", "Started") or ("", ""))[0]
        try:
            return time.mktime(time.strptime(stamp, "%Y-%m-%dT%H:%M:%S"))
        except ValueError:
            return None

    def client_messages(self, mark="[CX][WAIT]"):
        """The client's trace lines with the mark (its logs lie in the session's temporary folder)."""
        lines = []
        for folder, _, files in os.walk(os.path.join(self.env["QIVPLAT_RUNTIME"], "tmp")):
            for name in sorted(files):
                if name.endswith(".trc"):
                    with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                        lines += [l.split(": ", 1)[-1].strip() for l in f if mark in l]
        return lines

    # ---- the road ----
    def check_no_lock(self):
        """Another owner's LOCK succeeds (then is released again): the client holds no lock."""
        out = self.run(["curl", "-s", "-o", "/dev/null", "-D", "-", "-X", "LOCK", "-H", "Timeout: Second-30",
                        "-H", "Content-Type: application/xml", "--data-binary", LOCK_BODY, self.document_url], "no lock")
        status = out.split("\n", 1)[0].split(" ")[1] if out.startswith("HTTP/") else "none"
        if status != "200":
            raise RoadFailure("no lock", "another owner's LOCK was answered %s: the document is still locked" % status)
        token = re.search(r"(?im)^lock-token:\s*(\S+)", out)
        if token:
            self.run(["curl", "-s", "-o", "/dev/null", "-X", "UNLOCK", "-H", "Lock-Token: " + token.group(1),
                      self.document_url], "no lock")
        self.say("no lock", "another owner's LOCK was granted (and given back)")

    def start_road(self):
        """Everything up to the page's "Init": the tools, the document, the server, the UI process's
        stand-in, the application, the client and the browser extension's stand-in."""
        for name, path in self.tool.items():
            if not os.access(path, os.X_OK):
                raise RoadFailure("build", "%s is missing (%s)" % (name, path))
        self.make_document()
        self.start_server()
        self.start_ui()
        self.register_application()
        self.start_client()
        self.start_requester()
        self.invoke("init", "Init")

    def main(self):
        self.start_road()
        # Nothing has asked for the document yet: these are the bytes it was made with.
        original = open(self.document, "rb").read()
        self.say("init", '"Init" taken: the page is loaded')
        reply = self.invoke("docload", "DocLoad", {"url": self.document_url, "basename": "road", "extension": "docx",
                                                    "displayname": "road.docx", "options": "edit"}, "road1")
        if reply.get("faildata") is not None:
            raise RoadFailure("docload", "answered with a failure: " + json.dumps(reply["faildata"]))
        self.say("docload", '"DocLoad" for editing answered ' + json.dumps(reply.get("outdata")))

        # The lock comes first, then the download; the entry names the work file.
        seen = {"lock": False, "download": False}

        def lock_and_download():
            for method, target, headers, size in self.server_requests():
                if method == "LOCK" and target.endswith("/road.docx") and "if" not in headers and not seen["lock"]:
                    seen["lock"] = True
                    self.say("lock", "LOCK %s" % target)
                elif method == "GET" and target.endswith("/road.docx") and not seen["download"]:
                    seen["download"] = True
                    self.say("download", "GET %s (%d bytes on the server)" % (target, len(original)))
            return seen["lock"] and seen["download"]

        try:
            self.wait_for("lock", "the client's LOCK and download", lock_and_download, 60)
        except RoadFailure:
            step = "lock" if not seen["lock"] else "download"
            why = "the client sent no %s of the document" % ("LOCK" if step == "lock" else "GET")
            raise RoadFailure(step, why + self.messages_suffix())

        def work_file():
            found = self.entries()
            if found is None:
                return None
            for key, values in found.items():
                for name, value in values.items():
                    if name.lower() == "file" and isinstance(value, str) and os.path.isfile(host_path(value)):
                        failed = self.stamp(key, "download", "Failed")
                        if failed:
                            raise RoadFailure("download", "the client's download failed: %s" % (failed[1] or "no message"))
                        # The client writes the work file through a mapping that grows in steps and is
                        # cut to the document's length at its close: the file is the document only once
                        # the client says the download is done.
                        if not self.stamp(key, "download", "Succeeded"):
                            continue
                        try:
                            with open(host_path(value), "rb") as work:
                                downloaded = work.read()
                        except FileNotFoundError:
                            continue  # removed at this moment: the next look tells why
                        if downloaded != original:
                            raise RoadFailure("download", "the work file holds %d bytes that are not the server's "
                                              "document" % len(downloaded))
                        return key, host_path(value)
            self.check_tool_start()
            if seen.get("entry") and not found:
                raise RoadFailure("open", "the client removed the entry without opening the document" +
                                  self.messages_suffix())
            seen["entry"] = seen.get("entry") or bool(found)
            return None

        self.entry, self.work = self.wait_for("open", "the active document's entry with its work file", work_file, 60)
        self.say("entry", "%s, work file %s (the server's bytes)" % (self.entry, self.work))
        self.edit_and_close(original)
        self.final_check()

    # ---- the application's part ----
    def register_application(self):
        """The user's association of .docx: LibreOffice headless on the document, listening on a pipe of
        the road's, so that the editing script can attach to what the client started."""
        self.pipe = "qivroad%d" % os.getpid()
        profile = "file://" + self.place + "/editor-profile"
        # The layer hands a program the document's path in its own form ("C:\\tmp\\..."): LibreOffice
        # gets it through a starter of that name that gives it the host's path.
        starter = os.path.join(self.place, "bin", "soffice")
        os.makedirs(os.path.dirname(starter))
        with open(starter, "w", encoding="utf-8") as out:
            out.write('#!/bin/bash\nargs=()\nfor a in "$@"; do\n  if [[ $a =~ ^[A-Za-z]:\\\\ ]]; then a="${a:2}"; a="${a//\\\\//}"; fi\n'
                      '  args+=("$a")\ndone\nexec %s "${args[@]}"\n' % (shutil.which("soffice") or "/usr/bin/soffice"))
        os.chmod(starter, 0o755)
        command = '"%s" "-env:UserInstallation=%s" --headless --norestore --nologo "--accept=pipe,name=%s;urp;" "%%1"' % (
            layer_path(starter), profile, self.pipe)
        for key, text in (("Software\\Classes\\.docx", "QivRoad.Writer"),
                          ("Software\\Classes\\QivRoad.Writer\\shell\\open\\command", command)):
            self.run([self.tool["qivreg"], "set", key, "", text], "application")
        self.say("application", ".docx opens in LibreOffice headless: " + command)

    def check_tool_start(self):
        waits = [m for m in self.client_messages() if "StartToolThread start" in m or "StartToolThread attach" in m]
        if waits:
            raise RoadFailure("open", "the client does not start the document's application yet: " + waits[0])

    def start_editor(self):
        self.editor = self.spawn(["/usr/bin/python3", os.path.join(HERE, "qivroad_edit.py"), "--attach", self.pipe,
                                  self.work], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.answers = []
        threading.Thread(target=lambda: self.answers.extend(l.strip() for l in self.editor.stdout), daemon=True).start()

        def opened():
            if self.answers:
                return True
            self.check_tool_start()
            if (self.entries() or {}).get(self.entry) is None:
                raise RoadFailure("open", "the client removed the entry without opening the document" +
                                  self.messages_suffix())
            return False

        self.wait_for("open", "LibreOffice with the work file", opened, 90)
        self.expect_editor("open", "opened")
        # The client takes what changes the work file in the first seconds of its tracking for the
        # application's own writing on opening, not a save: a user's first save comes later than that.
        started = self.wait_for("open", "the client's tracking of the application", self.tracking_started, 60)
        self.wait_for("open", "the application's first seconds", lambda: time.time() >= started + 3, 10)
        self.say("open", "LibreOffice headless, started by the client, has %s open; tracked since %s" % (
            os.path.basename(self.work), time.strftime("%H:%M:%S", time.localtime(started))))

    def expect_editor(self, step, answer):
        self.wait_for(step, "the application's answer", lambda: self.answers or self.editor.poll() is not None)
        line = self.answers.pop(0) if self.answers else ""
        if line.startswith("failed"):
            raise RoadFailure(step, "the application " + line)
        if not line.startswith(answer):
            raise RoadFailure(step, "the application answered %r, not %s" % (line or "nothing (it ended)", answer))
        return line

    def editor_command(self, step, command, answer):
        self.editor.stdin.write(command + "\n")
        self.editor.stdin.flush()
        return self.expect_editor(step, answer)

    def wait_for_upload(self, number, size):
        step = "upload %d" % number
        stamp = dict((self.entries() or {}).get(self.entry, {}))

        def uploaded():
            values = (self.entries() or {}).get(self.entry)
            if values is not None and values != stamp and not self.save_seen:
                self.save_seen = True
                self.say("save seen", "the entry of save %d changed" % number)
            for method, target, headers, body in self.server_requests():
                self.note_request(method, target, headers)
                if method == "PUT" and target.endswith("/road.docx"):
                    # A large save goes up in chunks ("first-last/total"): the last one completes it.
                    chunk = re.match(r"(\d+)-(\d+)/(\d+)$", headers.get("x-qrn-contentrange", ""))
                    if chunk and int(chunk.group(2)) + 1 < int(chunk.group(3)):
                        continue
                    if chunk:
                        body = int(chunk.group(3))
                    self.say(step, "PUT %s, %d bytes" % (target, body))
                    if body != size:
                        raise RoadFailure(step, "%d bytes went up where the save wrote %d" % (body, size))
                    return True
            return False

        self.save_seen = False
        self.wait_for(step, "the upload of save %d" % number, uploaded)

    def kill_client(self):
        """The client killed with SIGKILL while the document is open: it leaves its entry behind."""
        pid, self.client_pid = self.client_pid, None
        self.killed.add(pid)
        os.kill(pid, signal.SIGKILL)

        def gone():
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return True
            return False
        self.wait_for("client killed", "the end of the killed client", gone, 30)
        if self.entry not in (self.entries() or {}):
            raise RoadFailure("client killed", "the entry went with the client")
        self.say("client killed", "pid %d killed with SIGKILL, its entry left behind" % pid)

    def server_outage(self):
        """The server stopped for OUTAGE_SECONDS while a save waits to go up, then started again."""
        self.relay.stop()
        self.say("server down", "the server stops for %d s (connections refused)" % OUTAGE_SECONDS)
        end = time.monotonic() + OUTAGE_SECONDS
        while time.monotonic() < end:
            for method, target, headers, _ in self.server_requests():
                self.note_request(method, target, headers)
                if method == "PUT":
                    raise RoadFailure("server down", "a PUT reached the server while it was down")
            time.sleep(0.2)
        self.relay.start()
        self.say("server up", "the server answers again on port %d" % self.port)

    def note_request(self, method, target, headers):
        if method == "LOCK" and "if" in headers:
            self.relocks += 1
            if self.other is not None:
                self.say("relock", "LOCK %s with the client's token, which no longer holds the lock" % target)
            else:
                self.say("relock", "LOCK %s with the lock's token (a renewal)" % target)
        elif method == "UNLOCK":
            self.unlocked = True
            self.say("unlock", "UNLOCK %s" % target)

    # ---- another owner's lock ----
    def curl(self, step, args):
        """A request of another owner straight to the WebDAV server (the adapter's log is the client's):
        its status and response head."""
        out = self.run(["curl", "-s", "-o", "/dev/null", "-D", "-"] + args + [self.other_url], step)
        return (out.split("\n", 1)[0].split(" ")[1] if out.startswith("HTTP/") else "none"), out

    def take_other_lock(self):
        """The client's lock given back with its own token, then another owner's LOCK, renewed every
        20 s as a client keeps a lock of 60 s."""
        self.other_url = "http://127.0.0.1:%d/documents/road.docx" % self.dav_port

        # The client renews its lock once less than half of its 60 s are left, and to nginx the
        # renewal of a lock that is gone is a new lock: one between the UNLOCK and the other owner's
        # LOCK would take the lock back. So the switch comes early in the lock's time (after the
        # client's next renewal when need be), which also keeps the refused upload of the next save
        # and the refused renewal apart, and with them their retries.
        def lock_left():
            for method, target, headers, _ in self.server_requests():
                self.note_request(method, target, headers)
            at = (self.entries() or {}).get(self.entry, {}).get("LockAt", "")
            try:
                return time.mktime(time.strptime(at[:19], "%Y-%m-%dT%H:%M:%S")) - time.time() > 45
            except ValueError:
                return False
        self.wait_for("other lock", "a time when the client's lock is not about to be renewed", lock_left, 60)
        token = (self.entries() or {}).get(self.entry, {}).get("LockToken")
        if not token:
            raise RoadFailure("other lock", "the entry holds no lock token")
        status, _ = self.curl("other lock", ["-X", "UNLOCK", "-H", "Lock-Token: <%s>" % token])
        if status != "204":
            raise RoadFailure("other lock", "the UNLOCK with the client's token was answered " + status)
        status, out = self.curl("other lock", ["-X", "LOCK", "-H", "Timeout: Second-60", "-H",
                                               "Content-Type: application/xml", "--data-binary", LOCK_BODY])
        other = re.search(r"(?im)^lock-token:\s*(\S+)", out)
        if status != "200" or not other:
            raise RoadFailure("other lock", "another owner's LOCK was answered " + status)
        self.other = other.group(1)
        self.other_lapse = None
        self.other_stop = threading.Event()

        def renew():
            while not self.other_stop.wait(20):
                done = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "LOCK", "-H",
                                       "If: (%s)" % self.other, self.other_url], stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, check=False)
                if done.stdout != "200":
                    self.other_lapse = "its renewal was answered " + (done.stdout or "nothing")
                    return
        self.other_renewer = threading.Thread(target=renew, daemon=True)
        self.other_renewer.start()
        self.say("other lock", "the client's lock given back with its token %s (UNLOCK), then another owner's "
                 "LOCK granted, %s, renewed every 20 s" % (token, self.other))

    def release_other_lock(self):
        if self.other is None:
            return
        self.other_stop.set()
        self.other_renewer.join()
        status, _ = self.curl("other unlock", ["-X", "UNLOCK", "-H", "Lock-Token: " + self.other])
        self.other = None
        if status != "204":
            raise RoadFailure("other unlock", "the other owner's UNLOCK was answered " + status)

    def user_messages(self):
        """The client's messages for the user (its message log in the registry), oldest first: texts."""
        path = os.path.join(self.env["QIVPLAT_HOME"], "registry", "HKCU.db")
        try:
            db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)
            try:
                found = []
                for key, kpath in db.execute("SELECT id, path FROM keys").fetchall():
                    if not bytes(kpath).decode("utf-16-be", "replace").endswith("\\LOGMESSAGES"):
                        continue
                    for sub, name in db.execute("SELECT id, name FROM keys WHERE parent = ?", (key,)).fetchall():
                        values = {bytes(n).decode("utf-16-le"): text_of(t, d) for n, t, d in
                                  db.execute("SELECT name, type, data FROM vals WHERE key = ?", (sub,))}
                        found.append((bytes(name).decode("utf-16-le"), values.get("Message", "")))
                return [text for _, text in sorted(found)]
            finally:
                db.close()
        except sqlite3.Error:
            return None  # written at this moment: the next look reads it

    def tell_messages(self):
        told = self.user_messages()
        if told is None:
            return self.told
        for message in told[len(self.told):]:
            self.say("told", message)
        self.told = told
        return told

    def watch_other_lock(self, step):
        """One look while another owner holds the lock: the client's requests and its messages for the
        user noted, and the server's copy checked to be still the first save."""
        for method, target, headers, _ in self.server_requests():
            self.note_request(method, target, headers)
            if method == "PUT" and target.endswith("/road.docx"):
                self.refused_puts += 1
                self.say("upload %d" % len(self.saves), "PUT %s: the client tries to upload the save" % target)
        if open(self.document, "rb").read() != self.saves[0]:
            raise RoadFailure(step, "the server's copy changed under another owner's lock")
        if self.other_lapse:
            raise RoadFailure(step, "another owner's lock lapsed: " + self.other_lapse)
        return self.tell_messages()

    def wait_refused(self):
        """While the application runs: the client's upload of the save and its renewal of the lock
        refused, each told to the user."""
        self.refused_puts = 0
        start, relocks = len(self.told), self.relocks
        self.wait_for("refused", "the client's upload, its renewal of the lock and their messages for the user",
                      lambda: len(self.watch_other_lock("refused")) >= start + 2 and self.refused_puts > 0
                      and self.relocks > relocks)
        self.say("refused", "the server keeps the first save: another owner holds the lock")

    def rescued_copy(self):
        for folder, _, files in os.walk(self.env["HOME"]):
            if os.path.basename(folder) == "My Recovered Documents":
                for name in sorted(files):
                    if name.startswith("road") and name.endswith(".docx"):
                        return os.path.join(folder, name)
        return None

    def wait_rescue(self):
        """The client's copy of the edit in "My Recovered Documents", the messages pictured, the entry ended."""
        def rescued():
            self.watch_other_lock("rescued")
            return self.rescued_copy()
        copy = self.wait_for("rescued", "the copy of the edit in My Recovered Documents", rescued)
        self.wait_for("rescued", "the message for the user naming the copy",
                      lambda: [m for m in self.watch_other_lock("rescued")
                               if os.path.basename(copy) in m and "My Recovered Documents" in m])
        # Of the file written at this moment: the client copies, then tells.
        data = open(copy, "rb").read()
        if data != self.saves[-1]:
            raise RoadFailure("rescued", "the rescued copy is not the application's last save byte for byte")
        self.say("rescued", "%s, %d bytes, the last save byte for byte" % (copy, len(data)))
        # The UI process's list of the messages, as the user sees it.
        shown = len([l for l in self.ui_lines if l.startswith("messages ")])
        self.ui.stdin.write(b"messages\n")
        self.ui.stdin.flush()
        listed = self.wait_for("pictured", "the UI process's list of the messages",
                               lambda: [l for l in self.ui_lines if l.startswith("messages ")][shown:], 30)
        picture = os.path.join(self.place, "messages.png")
        size = self.run([self.tool["qivwin"], "snapshot", "--class", "QivUiMessages", picture], "pictured").strip()
        if int(listed[0].split()[1]) < len(self.told):
            raise RoadFailure("pictured", "the UI process listed %s of the client's %d" % (listed[0], len(self.told)))
        self.say("pictured", "the client's messages as the user sees them, %s: %s" % (size, picture))
        self.wait_for("entry removed", "the end of the entry", lambda: self.watch_other_lock("entry removed") is not None
                      and self.entries() is not None and self.entry not in self.entries())
        self.say("entry removed", self.entry)

    def edit_and_close(self, original):
        self.relocks = 0
        self.unlocked = False
        self.start_editor()
        self.saves = []
        for number, text in ((1, TYPED), (2, "and saved twice")):
            if number == 2 and self.fault == "client-killed":
                self.kill_client()
            if number == 2 and self.fault == "other-lock":
                self.take_other_lock()
            self.editor_command("save %d" % number, "type " + text, "typed")
            # The client knows a file's times to the second: a save in the second of the last one is
            # not later than it. A user does not save twice in a second.
            self.wait_for("save %d" % number, "a second after the last change of the work file",
                          lambda: int(time.time()) > int(os.stat(self.work).st_mtime), 5)
            size = int(self.editor_command("save %d" % number, "save", "saved").split()[2])
            self.saves.append(open(self.work, "rb").read())
            self.say("save %d" % number, "LibreOffice saved %d bytes" % size)
            if number == 2 and self.fault == "server-down":
                self.server_outage()
            if number == 2 and self.fault == "client-killed":
                self.start_client("client again")
                # The document management of a client starts with a document request or with
                # "CX-DocManage" (1301), which the UI process sends to the client it started again.
                self.run([self.tool["qivwin"], "copydata", self.window, "1301", ""], "client again")
                self.say("client again", '"CX-DocManage" sent: the client supervises its active documents')
                pid = str(self.client_pid)
                self.wait_for("adopted", "the new client's adoption of the entry",
                              lambda: (self.entries() or {}).get(self.entry, {}).get("HostProcess") == pid, 60)
                self.say("adopted", "the entry's host process is the new client's, %s" % pid)
            if number == 2 and self.fault == "other-lock":
                self.wait_refused()
                break
            self.wait_for_upload(number, size)
        if self.fault == "other-lock":
            # While the application runs the client keeps the entry and its work.
            left = (self.entries() or {}).get(self.entry)
            if left is None or not os.path.exists(self.work) or self.rescued_copy():
                raise RoadFailure("refused", "the client ended the document while its application still runs")
            self.editor_command("close", "quit", "closed")
            self.editor.wait(timeout=60)
            self.say("close", "LibreOffice ended")
            self.wait_rescue()
            return
        # The lock lasts 60 s: the client renews it before it lapses, so the road stays open for one renewal.
        def renewed():
            for method, target, headers, _ in self.server_requests():
                self.note_request(method, target, headers)
            return self.relocks > 0
        self.wait_for("relock", "a renewal of the lock", renewed, 90)
        self.editor_command("close", "quit", "closed")
        self.editor.wait(timeout=60)
        self.say("close", "LibreOffice ended")

        def finished():
            for method, target, headers, _ in self.server_requests():
                self.note_request(method, target, headers)
            return self.unlocked
        self.wait_for("unlock", "the client's UNLOCK", finished)
        self.wait_for("entry removed", "the end of the entry", lambda: self.entries() == {} or
                      (self.entries() is not None and self.entry not in self.entries()))
        self.say("entry removed", self.entry)

    # ---- the end ----
    def final_check(self):
        copy = open(self.document, "rb").read()
        self.say("server copy", "%s, %d bytes" % (self.document_url, len(copy)))
        if self.fault == "other-lock":
            # The save made under another owner's lock is the rescued copy's, not the server's.
            if copy != self.saves[0]:
                raise RoadFailure("server copy", "the server's copy is not the first save byte for byte")
        elif copy != self.saves[-1]:
            raise RoadFailure("server copy", "the server's copy is not the application's last save byte for byte")
        text_dir = os.path.join(self.place, "text")
        self.soffice(["--convert-to", "txt:Text (encoded):UTF8", "--outdir", text_dir, self.document], "server copy")
        text = open(os.path.join(text_dir, "road.txt"), encoding="utf-8-sig").read()
        print("---- the server's copy as text ----\n" + text.rstrip("\n") + "\n----", flush=True)
        if TYPED not in text:
            raise RoadFailure("server copy", "the typed line is not in the server's copy")
        if self.fault == "other-lock":
            status, _ = self.curl("other lock", ["-X", "LOCK", "-H", "Content-Type: application/xml",
                                                 "--data-binary", LOCK_BODY])
            if status != "423":
                raise RoadFailure("other lock", "a third owner's LOCK was answered %s, not 423" % status)
            self.release_other_lock()
            self.say("other lock", "still held by the other owner to the end (a third LOCK refused), then released")
        self.check_no_lock()
        if os.path.exists(self.work):
            raise RoadFailure("cleanup", "the work file is still there: " + self.work)
        left = self.entries()
        if left:
            raise RoadFailure("cleanup", "entries are left: " + ", ".join(sorted(left)))
        if self.fault == "other-lock":
            self.say("done", "the server holds the save made before the other owner's lock, the later edit is "
                     "rescued, no lock, no entry, no work file")
        else:
            self.say("done", "the server holds the edited document, no lock, no entry, no work file")

    def aftermath(self, failure):
        """After a document went nowhere: whether the client still gave back its lock and entry."""
        if failure.step != "open" or not getattr(self, "entry", None):
            return
        self.unlocked = getattr(self, "unlocked", False)
        self.relocks = getattr(self, "relocks", 0)
        try:
            def ended():
                for method, target, headers, _ in self.server_requests():
                    self.note_request(method, target, headers)
                left = self.entries()
                return self.unlocked and left is not None and self.entry not in left
            self.wait_for("aftermath", "the UNLOCK and the end of the entry", ended, 30)
            self.say("entry removed", "%s (after the failure), work file %s" % (
                self.entry, "still there" if os.path.exists(self.work) else "gone"))
            self.check_no_lock()
        except RoadFailure as later:
            print("qivroad: and then: %s" % later, flush=True)

    def messages_suffix(self):
        messages = self.client_messages("|ERROR|") or self.client_messages()
        return (" (the client says: %s)" % messages[-1]) if messages else ""


def main():
    arguments = road_arguments("qivroad.py", {
        "--backend": lambda v: v if v in dav_backends.KINDS else None,
        "--fault": lambda v: v if v in FAULTS else None,
    }, " [--backend %s] [--fault %s]" % ("|".join(dav_backends.KINDS), "|".join(FAULTS)))
    if arguments is None:
        return 2
    build, keep, until, given = arguments
    return drive(Road(build, keep, until, given.get("--fault"), given.get("--backend", "nginx")))


def road_arguments(program, options=None, usage=""):
    """A road's BUILD_DIR [--keep] [--until STEP] and its own OPTION VALUE pairs: (build, keep, until,
    {option: value}), or None once the usage is told. options maps each option to the reader of its
    value, which answers None for a value it does not take."""
    options = options or {}
    args, keep, until, given = [], False, None, {}
    argv = sys.argv[1:]
    while argv:
        arg = argv.pop(0)
        if arg == "--keep":
            keep = True
        elif arg == "--until" and argv:
            until = argv.pop(0)
        elif arg in options and argv and options[arg](argv[0]) is not None:
            given[arg] = options[arg](argv.pop(0))
        else:
            args.append(arg)
    if len(args) != 1:
        sys.stderr.write("usage: %s BUILD_DIR [--keep] [--until STEP]%s\n" % (program, usage))
        return None
    return args[0], keep, until, given


def plain_arguments(program):
    """A road's BUILD_DIR [--keep] [--until STEP]: (build, keep, until), or None once the usage is told."""
    arguments = road_arguments(program)
    return None if arguments is None else arguments[:3]


def drive(road):
    """The road run to its end, its failure told and its place cleared: the road's exit status."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        road.main()
        return 0
    except RoadStop as stop:
        print("qivroad: stopped after step %s as asked" % stop, flush=True)
        return 0
    except RoadFailure as failure:
        road.aftermath(failure)
        print("qivroad: step %s failed: %s" % (failure.step, failure.why), flush=True)
        return 1
    finally:
        road.close()


if __name__ == "__main__":
    sys.exit(main())
