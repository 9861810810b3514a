#!/usr/bin/env python3
"""The main road's latencies, step by step on command, for bench/road_bench.cpp: the road of
tools/qivroad.py (the adapter before nginx with dav and dav-ext, the client UI process's stand-in,
the desktop client started as the UI process starts it, the browser extension's stand-in) with
documents of given sizes, opened by the layer's stand-in application (tools/qivapp), beside curl's
GET and PUT of the same files on the same server.

Usage: qivroad_bench.py BUILD_DIR NAME=BYTES...

Each NAME=BYTES is a document documents/road-NAME.docx of exactly BYTES bytes on the server: a
.docx package whose size is made up by a stored (uncompressed) part of random bytes. Once the road
stands, standard output gets "ready"; then one command per line on standard input, each answered
with one line once it is carried out ("failed STEP: WHY" on a failure, after which the program
ends with status 1):
  docload NAME  a "DocLoad" for editing of the document; the answer "opened SECONDS" comes when the
                application the client started has the document open, SECONDS after the request
  save          the open document saved by its application (a write of the work file); the answer
                "uploaded SECONDS" comes when the server's copy is that save, SECONDS after it
  close         the application quits; "closed" once the client gave back the lock and the entry
  get NAME      "got SECONDS": curl's GET of the document from the server into a file
  put NAME      "put SECONDS": curl's PUT of the server's copy to the same url (no document open)
  breakdown     "breakdown NAME=MS ...": the steps of the measured commands since the last
                breakdown, each the median of its milliseconds (see STEPS); it waits until the
                client's logs hold the marks of those steps (they are written every few seconds)
  forget        "forgot": the measured commands since the last breakdown are left out of the next
  quit          everything stopped and removed ("bye")
The end of standard input counts as "quit". What the road says on the way goes to standard error
when QIV_ROAD_BENCH_VERBOSE is set; QIV_ROAD_BENCH_KEEP keeps the road's place (its folder is named at the end).
"""
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.dont_write_bytecode = True  # no cache of the road's module left in the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qivroad  # noqa: E402
from qivroad import RoadFailure, host_path, layer_path  # noqa: E402

APP_CLASS = "QivRoadBenchFrame"
# How often the measured ends are looked for: well below the client's own latencies.
POLL_SECONDS = 0.001
# The client's pause between two uploads of a document, with a second to spare.
UPLOAD_PAUSE_SECONDS = 5
CONTENT_TYPES = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                 '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                 '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                 '<Default Extension="xml" ContentType="application/xml"/>'
                 '<Default Extension="bin" ContentType="application/octet-stream"/>'
                 '<Override PartName="/word/document.xml" ContentType='
                 '"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
RELS = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
        'officeDocument" Target="word/document.xml"/></Relationships>')
# The client's log lines that mark its steps (a line's time is when the client wrote it).
TRACE_LINE = re.compile(r"^\|(?:(\d\d-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{3})| {18}(\d{3})) ")
FINISHED_MARK = "|execute and track|"
EXECUTE_MARK = "Command start succeeded"
# The steps of each command's breakdown, in milliseconds, in the order they follow one another (the
# application's own write runs beside the client's look):
#   save (ours): write (the application's write and close), seen (until the client first opens the
#     work file after the application closed it), prepare (until the upload's copy of it is written
#     and closed), digest (the content id and the first request's start), send (the chunks' bodies on their way into the
#     adapter), gaps (between one chunk's answer and the next one's head), adapter (the adapter's
#     own work after a body: its log, its join of the chunks), server (waiting for the WebDAV
#     server), end (until the road sees the server's new copy); chunks (their count)
#   put (curl): start (curl's start until its head reaches the adapter), send, adapter, server, end
#     (the answer until curl has ended)
#   docload (ours): request (the peer's request until the LOCK reaches the adapter), lock (the
#     LOCK's answer, lock_server of it the WebDAV server's), between (the LOCK's answer until the
#     GET's head), download (the GET's answer, download_server of it the WebDAV server's), finish
#     (the download's end until the client turns to the application: the file, the entry), execute
#     (the application's process started), open (until the application has the document open)
#   get (curl): start, download, download_server, end
BODY = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r>'
        '<w:t>A document of the road\'s benchmark.</w:t></w:r></w:p></w:body></w:document>')


def write_package(path, filler):
    with zipfile.ZipFile(path, "w") as package:
        for name, text in (("[Content_Types].xml", CONTENT_TYPES), ("_rels/.rels", RELS),
                           ("word/document.xml", BODY)):
            package.writestr(name, text, zipfile.ZIP_DEFLATED)
        package.writestr("word/media/filler.bin", filler, zipfile.ZIP_STORED)


def make_package(path, size):
    """A .docx of exactly SIZE bytes: the stored part's bytes are random, so nothing on the way can
    make the transfer smaller by compressing it."""
    write_package(path, b"")
    overhead = os.path.getsize(path)
    if size < overhead:
        raise RoadFailure("document", "%d bytes are fewer than an empty package's %d" % (size, overhead))
    write_package(path, os.urandom(size - overhead))
    if os.path.getsize(path) != size:
        raise RoadFailure("document", "the package came out %d bytes, not %d" % (os.path.getsize(path), size))


class App:
    """The application the client starts, as the road sees it: its standard input and output come
    through two named pipes of the road's, opened when the client starts it."""

    def __init__(self, commands, lines):
        self.lines = []  # (time.monotonic(), line)
        self.ready = threading.Event()
        self.guard = threading.Condition()
        self.input = None
        self.failed = None
        threading.Thread(target=self.attach, args=(commands, lines), daemon=True).start()

    def attach(self, commands, lines):
        try:
            # In the order the starter opens them: its input first.
            self.input = open(commands, "w")
            output = open(lines, "r")
        except OSError as error:
            self.failed = str(error)
            self.ready.set()
            return
        self.ready.set()
        for line in output:
            with self.guard:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.guard.notify_all()
        with self.guard:
            self.lines.append((time.monotonic(), None))  # it ended
            self.guard.notify_all()

    def expect(self, step, prefix, seconds=qivroad.STEP_SECONDS):
        """The time of the application's next line starting with PREFIX (earlier lines are skipped)."""
        end = time.monotonic() + seconds
        with self.guard:
            while True:
                while self.lines:
                    stamp, line = self.lines.pop(0)
                    if line is None:
                        raise RoadFailure(step, "the application ended")
                    if line.startswith(prefix):
                        return stamp
                left = end - time.monotonic()
                if left <= 0:
                    raise RoadFailure(step, "the application did not say %r within %d s" % (prefix, seconds))
                self.guard.wait(left)

    def command(self, step, text):
        if not self.ready.wait(qivroad.STEP_SECONDS) or self.input is None:
            raise RoadFailure(step, "the application is not there: %s" % (self.failed or "never started"))
        try:
            self.input.write(text + "\n")
            self.input.flush()
        except OSError as error:
            raise RoadFailure(step, "the application takes no command: %s" % error)


class BenchRoad(qivroad.Road):
    def __init__(self, build, documents):
        # The road's place in a folder of the benchmark's own, apart from the places of other roads
        # (and from whatever clears those away while this one runs).
        self.parent = tempfile.mkdtemp(prefix="roadbench-")
        os.chmod(self.parent, 0o755)
        tempfile.tempdir = self.parent
        try:
            super().__init__(build, bool(os.environ.get("QIV_ROAD_BENCH_KEEP")), None)
        finally:
            tempfile.tempdir = None
        self.documents = documents  # {name: bytes}
        self.verbose = bool(os.environ.get("QIV_ROAD_BENCH_VERBOSE"))
        self.tool["qivapp"] = os.path.join(self.build, "tools/qivapp")
        self.app = None
        self.open_name = None
        self.phase = random.Random(125)  # the same moments on every run
        self.timings = os.path.join(self.place, "adapter-timings.jsonl")
        self.timings_at = 0
        self.records = []  # the adapter's timings read so far
        self.pending = []  # (command, {facts}) measured since the last breakdown

    def close(self):
        if getattr(self, "watcher", None) is not None:
            self.stop(self.watcher)
        super().close()
        if not self.keep:
            shutil.rmtree(self.parent, ignore_errors=True)

    def say(self, step, text):
        if self.verbose:
            sys.stderr.write("%8.2fs  %-13s %s\n" % (time.monotonic() - self.start, step, text))
            sys.stderr.flush()

    def make_document(self):
        self.root = os.path.join(self.place, "server", "root")
        os.makedirs(os.path.join(self.root, "documents"))
        for name, size in self.documents.items():
            make_package(self.server_file(name), size)
            self.say("document", "road-%s.docx, %d bytes" % (name, size))

    def server_file(self, name):
        return os.path.join(self.root, "documents", "road-%s.docx" % name)

    def url_of(self, name):
        return self.url + "documents/road-%s.docx" % name

    def register_application(self):
        """The user's association of .docx: qivapp on the document, its input and output through the
        road's named pipes (a starter of the road's opens them, in that order)."""
        self.pipes = (os.path.join(self.place, "app.in"), os.path.join(self.place, "app.out"))
        for pipe in self.pipes:
            os.mkfifo(pipe, 0o600)
        starter = os.path.join(self.place, "bin", "qivapp")
        os.makedirs(os.path.dirname(starter))
        with open(starter, "w", encoding="utf-8") as out:
            out.write('#!/bin/bash\nexec "%s" --document "$1" "%s=$1 - Road" <"%s" >"%s"\n'
                      % (self.tool["qivapp"], APP_CLASS, self.pipes[0], self.pipes[1]))
        os.chmod(starter, 0o755)
        command = '"%s" "%%1"' % layer_path(starter)
        for key, text in (("Software\\Classes\\.docx", "QivRoadBench.App"),
                          ("Software\\Classes\\QivRoadBench.App\\shell\\open\\command", command)):
            self.run([self.tool["qivreg"], "set", key, "", text], "application")
        self.say("application", ".docx opens in qivapp: " + command)

    def setup(self):
        self.start_road()
        self.calls = 0
        self.approve()
        self.watch_files()

    def watch_files(self):
        """Opens and closes after writing of the client's files (its work and upload folders), each
        with the moment the road learnt of it: the save's steps that no request shows."""
        self.file_events = []  # (time.time(), path, events)
        folder = os.path.join(self.env["QIVPLAT_RUNTIME"], "tmp", "Quendrix")
        self.watcher = self.spawn(["inotifywait", "-m", "-r", "-q", "-e", "open,close_write", "--exclude", "/Logs",
                                   "--format", "%w%f|%e", folder], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  text=True)
        ready = threading.Event()

        def read():
            ready.set()
            for line in self.watcher.stdout:
                path, _, events = line.rstrip("\n").rpartition("|")
                self.file_events.append((time.time(), path, events.split(",")))
        threading.Thread(target=read, daemon=True).start()
        ready.wait()
        # inotifywait watches once it has listed the tree: a file opened now is seen.
        probe = os.path.join(folder, "Work", ".road-probe")
        self.wait_for("watch", "inotifywait's watches", lambda: open(probe, "w").close() or any(
            p == probe for _, p, _ in self.file_events), 10)
        os.remove(probe)

    def file_event(self, after, test):
        return next(((t, p) for t, p, e in list(self.file_events) if t >= after and test(p, e)), (None, None))

    def request(self, step, name):
        self.calls += 1
        return self.invoke(step, "DocLoad", {"url": self.url_of(name), "basename": "road-" + name, "extension": "docx",
                                             "displayname": "road-%s.docx" % name, "options": "edit"},
                           "bench%d" % self.calls)

    def approve(self):
        """The client asks the user once before it runs an application it does not know: the user
        says yes, as on a first opening; the document of that opening is given back unopened."""
        name = next(iter(self.documents))
        self.request("approval", name)

        def box():
            for line in self.run([self.tool["qivwin"], "list"], "approval").splitlines():
                m = re.match(r'(0x[0-9A-F]+) pid (\d+) .* class "#32770" title "(.*)"$', line)
                if m and int(m.group(2)) == self.client_pid:
                    return m.group(1)
            return None
        window = self.wait_for("approval", "the client's question about the application", box, 60)
        # The box's "Yes" (IDYES) clicked: WM_COMMAND with BN_CLICKED.
        self.run([self.tool["qivwin"], "send", window, "0x111", "6", "0", "--timeout", "10000"], "approval")
        self.wait_for("approval", "the recorded approval", lambda: any(
            "approved by the user" in m for m in self.client_messages("|EXEC|")), 30)
        self.unlocked = False
        self.relocks = 0

        def given_back():
            for method, target, headers, _ in self.server_requests():
                self.note_request(method, target, headers)
            return self.unlocked and self.entries() == {}
        self.wait_for("approval", "the UNLOCK and the end of the entry of the unopened document", given_back)
        self.say("approval", "qivapp approved by the user")


    # ---- the breakdowns ----
    @staticmethod
    def wall(monotonic_stamp):
        return monotonic_stamp + (time.time() - time.monotonic())

    def adapter_records(self):
        """The adapter's timings of the requests it answered since the last call."""
        try:
            with open(self.timings, "rb") as log:
                log.seek(self.timings_at)
                data = log.read()
        except FileNotFoundError:
            return []
        end = data.rfind(b"\n") + 1
        self.timings_at += end
        self.records += [json.loads(line) for line in data[:end].decode("utf-8").splitlines() if line.strip()]
        return self.records

    def requests_of(self, facts, method, path):
        """The adapter's records of the step's requests (headed between its command and its end)."""
        return [r for r in self.records if facts["command"] <= r["start"] <= facts["until"] and r["method"] == method
                and r["path"] == path]

    def trace_marks(self, marks):
        """{mark: [wall-clock seconds of each client log line holding it]}."""
        found = {mark: [] for mark in marks}
        for folder, _, files in os.walk(os.path.join(self.env["QIVPLAT_RUNTIME"], "tmp")):
            for name in files:
                if not name.endswith(".trc"):
                    continue
                base = None
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as log:
                    for line in log:
                        m = TRACE_LINE.match(line)
                        if not m:
                            continue
                        if m.group(1):
                            base = time.mktime(time.strptime(m.group(1), "%y-%m-%d %H:%M:%S"))
                        if base is None:
                            continue
                        stamp = base + int(m.group(2) or m.group(3)) / 1000.0
                        for mark in marks:
                            if mark in line:
                                found[mark].append(stamp)
        for stamps in found.values():
            stamps.sort()
        return found

    @staticmethod
    def last_part(range_text):
        """Whether a request with this "X-QRN-CONTENTRANGE" ("first-last/total", or none) ends its body."""
        m = re.match(r"^\d+-(\d+)/(\d+)$", range_text)
        return not range_text or (m is not None and int(m.group(1)) + 1 == int(m.group(2)))

    @staticmethod
    def first_after(stamps, moment):
        return next((s for s in stamps if s >= moment), None)

    @staticmethod
    def request_parts(records):
        """send, gaps, adapter and server of requests one after the other, in seconds."""
        parts = {"send": 0.0, "gaps": 0.0, "adapter": 0.0, "server": 0.0}
        for i, r in enumerate(records):
            parts["send"] += r["body"] - r["start"]
            parts["adapter"] += r["answered"] - r["body"] - r["backend"]
            parts["server"] += r["backend"]
            if i > 0:
                parts["gaps"] += r["start"] - records[i - 1]["answered"]
        return parts

    def save_steps(self, facts, marks):
        puts = self.requests_of(facts, "PUT", facts["path"])
        if not puts or not self.last_part(puts[-1]["range"]):
            return None  # the last chunk's record is still to come
        work = facts["work"]
        closed, _ = self.file_event(facts["command"], lambda p, e: p == work and "CLOSE_WRITE" in e)
        seen, _ = self.file_event(closed or facts["until"] + 1, lambda p, e: p == work and "OPEN" in e)
        upload = os.sep + "Upload" + os.sep
        copied, _ = self.file_event(seen or facts["until"] + 1, lambda p, e: upload in p and "CLOSE_WRITE" in e)
        if seen is None or copied is None:
            return None
        steps = {"write": facts["written"] - facts["command"], "seen": seen - facts["command"],
                 "prepare": copied - seen, "digest": puts[0]["start"] - copied}
        steps.update(self.request_parts(puts))
        steps["end"] = facts["uploaded"] - puts[-1]["answered"]
        steps["chunks"] = len(puts) / 1000.0  # a count, not milliseconds
        return steps

    def docload_steps(self, facts, marks):
        locks = self.requests_of(facts, "LOCK", facts["path"])
        gets = self.requests_of(facts, "GET", facts["path"])
        if not locks or not gets:
            return None
        lock, get = locks[0], gets[0]
        # The client may write its mark before the adapter has stamped its answer's end: the marks are
        # looked for from the GET's start on.
        finished = self.first_after(marks[FINISHED_MARK], get["start"])
        executed = self.first_after(marks[EXECUTE_MARK], finished) if finished is not None else None
        if finished is None or executed is None:
            return None
        return {"request": lock["start"] - facts["command"], "lock": lock["answered"] - lock["start"],
                "lock_server": lock["backend"], "between": get["start"] - lock["answered"],
                "download": get["answered"] - get["start"], "download_server": get["backend"],
                "finish": finished - get["answered"], "execute": executed - finished,
                "open": facts["opened"] - executed}

    def curl_steps(self, facts):
        records = self.requests_of(facts, facts["method"], facts["path"])
        if len(records) != 1:
            return None
        r = records[0]
        steps = {"start": r["start"] - facts["command"]}
        if facts["method"] == "PUT":
            steps.update(self.request_parts(records))
            del steps["gaps"]
        else:
            steps.update(download=r["answered"] - r["start"], download_server=r["backend"])
        steps["end"] = facts["ended"] - r["answered"]
        return steps

    def breakdown(self):
        """The median of each step of the commands measured since the last breakdown, in ms."""
        pending, self.pending = self.pending, []
        if not pending:
            return {}
        marks = None

        def complete():
            nonlocal marks
            marks = self.trace_marks([FINISHED_MARK, EXECUTE_MARK])
            self.adapter_records()
            return all(steps(c, f) is not None for c, f in pending)

        def steps(command, facts):
            if command == "save":
                return self.save_steps(facts, marks)
            if command == "docload":
                return self.docload_steps(facts, marks)
            return self.curl_steps(facts)
        # The client writes its logs out every few seconds: its marks come a little later. A step whose
        # marks did not come is left out (the measured times stand without it).
        end = time.monotonic() + 30
        while not complete() and time.monotonic() < end:
            time.sleep(0.2)
        table = {}
        for command, facts in pending:
            for name, seconds in (steps(command, facts) or {}).items():
                table.setdefault(name, []).append(seconds * 1000.0)
        return {name: sorted(values)[len(values) // 2] for name, values in table.items()}

    # ---- the measured steps ----
    def docload(self, name):
        if self.open_name is not None:
            raise RoadFailure("docload", "road-%s.docx is still open" % self.open_name)
        if name not in self.documents:
            raise RoadFailure("docload", "no document " + name)
        self.app = App(*self.pipes)
        command = time.time()
        started = time.monotonic()
        reply = self.request("docload", name)
        if reply.get("faildata") is not None:
            raise RoadFailure("docload", "answered with a failure: " + str(reply["faildata"]))
        opened = self.app.expect("open", "window ")
        self.pending.append(("docload", {"command": command, "opened": self.wall(opened), "until": self.wall(opened),
                                         "path": "/documents/road-%s.docx" % name}))
        self.open_name = name
        self.entry, self.work = self.wait_for("open", "the entry with its work file", self.work_file)
        with open(self.work, "rb") as work, open(self.server_file(name), "rb") as served:
            if work.read() != served.read():
                raise RoadFailure("open", "the work file is not the server's document")
        self.saved = False
        return opened - started

    def work_file(self):
        for key, values in (self.entries() or {}).items():
            for item, value in values.items():
                if item.lower() == "file" and isinstance(value, str) and \
                        os.path.basename(host_path(value)).startswith("road-" + self.open_name):
                    return key, host_path(value)
        return None

    def save(self):
        if self.open_name is None:
            raise RoadFailure("save", "no document is open")
        if not self.saved:
            # The client takes what changes the work file in its first seconds of tracking for the
            # application's own writing on opening: a user's first save comes later.
            began = self.wait_for("save", "the client's tracking of the application", self.tracking_started, 60)
            self.wait_for("save", "the application's first seconds", lambda: time.time() >= began + 3, 10)
        else:
            # After an upload the client lets the next one start 4 s later at the soonest (counted in
            # whole seconds): a save sooner than that waits for it. The save measured is a user's,
            # made after that.
            self.wait_for("save", "the end of the client's pause after an upload",
                          lambda: int(time.time()) >= int(self.uploaded_at) + UPLOAD_PAUSE_SECONDS, 10)
        # The client knows a file's times to the second: a user does not save twice in one.
        self.wait_for("save", "a second after the last change of the work file",
                      lambda: int(time.time()) > int(os.stat(self.work).st_mtime), 5)
        # The client looks at its documents about once a second: a user's save falls anywhere in
        # that second, not just after the turn of the second that the waits above end on.
        time.sleep(self.phase.random())
        served = self.server_file(self.open_name)
        before = os.stat(served)
        size = os.path.getsize(self.work) + len("saved\n")
        command = time.time()
        started = time.monotonic()
        self.app.command("save", "save")
        end = started + qivroad.STEP_SECONDS
        while True:
            # nginx puts a body into place by a rename: a new file of the save's size is the whole save.
            now = os.stat(served)
            if now.st_ino != before.st_ino and now.st_size == size:
                uploaded = time.monotonic()
                self.uploaded_at = time.time()
                break
            if time.monotonic() > end:
                raise RoadFailure("save", "the save did not go up within %d s" % qivroad.STEP_SECONDS +
                                  self.messages_suffix())
            time.sleep(POLL_SECONDS)
        written = self.app.expect("save", "done save")
        self.pending.append(("save", {"command": command, "written": self.wall(written), "uploaded": self.wall(uploaded),
                                      "until": self.wall(uploaded), "path": "/documents/road-%s.docx" % self.open_name,
                                      "work": self.work}))
        self.saved = True
        with open(self.work, "rb") as work, open(served, "rb") as copy:
            if work.read() != copy.read():
                raise RoadFailure("save", "the server's copy is not the save byte for byte")
        return uploaded - started

    def close_document(self):
        if self.open_name is None:
            return
        self.unlocked = False
        self.relocks = 0
        self.app.command("close", "quit")
        self.app.expect("close", "done quit")

        def finished():
            for method, target, headers, _ in self.server_requests():
                self.note_request(method, target, headers)
            left = self.entries()
            return self.unlocked and left is not None and self.entry not in left
        self.wait_for("close", "the client's UNLOCK and the end of the entry", finished)
        if os.path.exists(self.work):
            raise RoadFailure("close", "the work file is still there: " + self.work)
        self.open_name = None

    def curl(self, step, args, method, name):
        command = time.time()
        started = time.monotonic()
        self.run(["curl", "-sSf"] + args, step)
        took = time.monotonic() - started
        ended = time.time()
        self.pending.append((step, {"command": command, "ended": ended, "until": ended, "method": method,
                                    "path": "/documents/road-%s.docx" % name}))
        return took

    def get(self, name):
        target = os.path.join(self.place, "got.docx")
        took = self.curl("get", ["-o", target, self.url_of(name)], "GET", name)
        with open(target, "rb") as got, open(self.server_file(name), "rb") as served:
            if got.read() != served.read():
                raise RoadFailure("get", "curl got other bytes than the server's")
        return took

    def put(self, name):
        if self.open_name is not None:
            raise RoadFailure("put", "a document is open (and locked)")
        source = os.path.join(self.place, "put.docx")
        with open(self.server_file(name), "rb") as served, open(source, "wb") as out:
            out.write(served.read())
        before = os.stat(self.server_file(name)).st_ino
        took = self.curl("put", ["-o", "/dev/null", "-T", source, self.url_of(name)], "PUT", name)
        if os.stat(self.server_file(name)).st_ino == before:
            raise RoadFailure("put", "curl's PUT did not replace the server's copy")
        return took


def main():
    if len(sys.argv) < 3 or not all(re.match(r"^\w+=\d+$", a) for a in sys.argv[2:]):
        sys.stderr.write("usage: qivroad_bench.py BUILD_DIR NAME=BYTES...\n")
        return 2
    documents = dict((a.split("=")[0], int(a.split("=")[1])) for a in sys.argv[2:])
    road = BenchRoad(sys.argv[1], documents)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    def answer(text):
        sys.stdout.write(text + "\n")
        sys.stdout.flush()

    try:
        road.setup()
        answer("ready")
        for line in sys.stdin:
            command, _, argument = line.strip().partition(" ")
            if command == "docload":
                answer("opened %.6f" % road.docload(argument))
            elif command == "save":
                answer("uploaded %.6f" % road.save())
            elif command == "close":
                road.close_document()
                answer("closed")
            elif command == "get":
                answer("got %.6f" % road.get(argument))
            elif command == "put":
                answer("put %.6f" % road.put(argument))
            elif command == "forget":
                road.pending = []
                answer("forgot")
            elif command == "breakdown":
                answer(" ".join(["breakdown"] + ["%s=%.3f" % item for item in sorted(road.breakdown().items())]))
            elif command == "quit":
                break
            else:
                raise RoadFailure("command", "unknown command %r" % command)
        road.close_document()
        answer("bye")
        return 0
    except RoadFailure as failure:
        answer("failed %s: %s" % (failure.step, failure.why))
        return 1
    finally:
        road.close()


if __name__ == "__main__":
    sys.exit(main())
