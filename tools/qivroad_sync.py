#!/usr/bin/env python3
"""The sync road: a server folder kept in step with a local sync folder both ways by the desktop
client's sync engine, end to end on this machine.

Usage: qivroad_sync.py BUILD_DIR [--keep] [--until STEP] [--files N]
                       [--fault server-down|client-killed|upload-changed|disk-full]

The road of tools/qivroad.py up to the page's "Init", in a private place of its own (removed at the
end unless --keep): the WebDAV collection of the road's nginx (dav, dav-ext) behind the loopback
adapter, which serves the client's workspace store from it (tools/qrn_loopback_server.py --store),
the client UI process's stand-in, and the desktop client started for the server's url and a user as
the UI process starts it. Before the client starts, the user's sync folder is named in the client's
registry (the sync root's "RootFolder", as the client's settings keep it; the folder itself does not
exist yet) and the change query of the workspace runs every 2 s (the client option
WSCSLOOP_SLEEPSECONDS); then the web application's "SyncBoot" asks the client to sync, which pushes
the root to the engine as a user's request does.

The server holds a tree made now: nested folders, N files (1,000 by default) of mixed sizes, a folder
and a file named with non-ASCII letters and an empty folder. One line per step, with the seconds since
the start: the tree arriving locally; a local edit, a local new file and a local delete going up; an
edit, a rename and a delete made on the server with `curl` on the WebDAV collection coming down; one
file edited on both sides (the local content wins and goes up: "conflicting changes, preferring FS"
when both changes meet in one pass). At the end `diff -r -x desktop.ini` of the sync folder against an
`rclone copy` of the server folder shows nothing, and the engine reports the root in sync (its
counters of errors, to-dos, transfers and moves are 0). Status 0 only then; else
"qivroad: step STEP failed: WHY" and status 1 (2 for a wrong command line).

With --fault the road meets a fault instead of the changes, and ends, as above, with the trees equal
and the root in sync:
--fault server-down: the client reaches the adapter through a relay of the road's, which stops while
  the first files arrive and starts again 20 s later; meanwhile no local file may be removed or
  changed, and the root must report the outage (its offline state).
--fault client-killed: the tree holds a 50 MB file whose download the adapter sends over 60 s; once
  part of it is in the engine's download file the client is killed with SIGKILL; the sync folder may
  hold no partial file (the file absent or the engine's empty place holder); the client is started
  again, "Init" and "SyncBoot" sent, and the file must arrive whole.
--fault upload-changed: after the first sync a 50 MB file is made in the sync folder, whose upload's
  chunks the adapter answers a second late each; while the upload runs the file is written over with
  other content; the server may only ever hold one of the two contents whole, the last at the end.
--fault disk-full: the sync folder is a disk of its own (a tmpfs of 40 MB, which needs the right to
  mount) too small for the tree's 50 MB file; every other file must arrive whole, the client must
  tell of the full disk, the large file must be absent or an empty place holder in the sync folder,
  and the server must keep every file, the large one whole.
"""
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qivroad  # noqa: E402
from qivroad import RoadFailure, RoadStop, layer_path, text_of  # noqa: E402

# How long a step of the sync may take.
SYNC_SECONDS = 600
# How long the tree's first sync may take: a guard far above its time (some 30 ms a file in the
# sanitized build on a loaded machine).
INITIAL_SECONDS = 2400
# The engine's files in the local folders that never go to the server (Explorer's folder settings).
LOCAL_ONLY = ("desktop.ini",)
NON_ASCII_FOLDER = "B\u00fccher \u00e9t\u00e9"
NON_ASCII_FILE = "Gr\u00f6\u00dfe \u2013 \u00dcbersicht.txt"
CHANGE_QUERY_SECONDS = "2"


GONE = object()  # what a reader of tree_of answers for a file gone since the listing


def content_of(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b"<unreadable>"


def tree_of(top, of_file=content_of):
    """The tree below top: {relative path: what of_file answers for a file (its content bytes unless
    told), or None for a folder}, without the engine's local files."""
    found = {}
    for folder, dirs, files in os.walk(top):
        relative = os.path.relpath(folder, top)
        for name in dirs:
            found[os.path.normpath(os.path.join(relative, name))] = None
        for name in files:
            if name in LOCAL_ONLY:
                continue
            value = of_file(os.path.join(folder, name))
            if value is not GONE:
                found[os.path.normpath(os.path.join(relative, name))] = value
    return found


def differences(first, second, most=5):
    """A short text of what differs between two trees ("" when they agree)."""
    lines = []
    for path in sorted(set(first) | set(second)):
        a, b = first.get(path, "missing"), second.get(path, "missing")
        if a != b:
            def show(v):
                return v if isinstance(v, str) else "folder" if v is None else "%d bytes" % len(v)
            lines.append("%s: server %s, local %s" % (path, show(a), show(b)))
    more = len(lines) - most
    return "; ".join(lines[:most]) + ("; and %d more" % more if more > 0 else "")


BIG = 50 * 1024 * 1024
BIG_PATH = "big/fifty.bin"
UPLOAD_PATH = "big/uploaded.bin"
OUTAGE_SECONDS = qivroad.OUTAGE_SECONDS
FAULTS = ("server-down", "client-killed", "upload-changed", "disk-full")
# The sync folder's disk with --fault disk-full: room for the tree, not for the large file.
DISK_BYTES = 40 * 1024 * 1024
# The exit status of a road that could not be set up here (CTest's SKIP_RETURN_CODE).
SKIPPED = 77


class RoadSkip(Exception):
    """The road cannot run on this machine (here: no right to mount the small disk)."""


class SyncRoad(qivroad.Road):
    def __init__(self, build, keep, until, files=1000, fault=None):
        # The relay of --fault server-down is the main road's: the client reaches the adapter through it.
        super().__init__(build, keep, until, fault="server-down" if fault == "server-down" else None)
        self.entry_store = None  # the engine's store of entries, once it has made it
        self.sync_fault = fault
        self.files = files
        self.adapter_options = ["--store", "--store-user", qivroad.USER]
        self.sync = os.path.join(self.place, "sync folder")
        self.mounted = False
        if fault in ("client-killed", "disk-full"):
            # The large file's download takes its time, so that the fault meets it on its way.
            self.paced = {"/" + BIG_PATH: 60}
        if fault == "upload-changed":
            self.chunk_paced = {"/" + UPLOAD_PATH: 1}

    # ---- the server's tree ----
    def make_document(self):
        self.root = os.path.join(self.place, "server", "root")
        os.makedirs(self.root)
        chance = random.Random(181)
        count, size = 0, 0
        folders = ["projects/p%d/%s" % (i, part) for i in range(5) for part in ("docs", "data/raw", "data/done")]
        folders += ["archive/%d/%02d" % (2020 + i, month) for i in range(3) for month in (1, 6, 12)]
        for folder in folders:
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
        os.makedirs(os.path.join(self.root, NON_ASCII_FOLDER))
        os.makedirs(os.path.join(self.root, "empty folder"))
        for number in range(self.files):
            # Mostly small, some of a few hundred KB, a few of megabytes.
            roll = chance.random()
            length = (chance.randrange(0, 16 * 1024) if roll < 0.9 else
                      chance.randrange(100 * 1024, 600 * 1024) if roll < 0.99 else
                      chance.randrange(2 * 1024 * 1024, 5 * 1024 * 1024))
            if number == 0:
                path = os.path.join(NON_ASCII_FOLDER, NON_ASCII_FILE)
            else:
                path = os.path.join(folders[number % len(folders)], "file%04d.%s" % (number, ("txt", "bin", "dat")[number % 3]))
            with open(os.path.join(self.root, path), "wb") as out:
                out.write(chance.randbytes(length))
            count += 1
            size += length
        if self.sync_fault in ("client-killed", "disk-full"):
            os.makedirs(os.path.join(self.root, os.path.dirname(BIG_PATH)), exist_ok=True)
            with open(os.path.join(self.root, BIG_PATH), "wb") as out:
                out.write(chance.randbytes(BIG))
            count, size = count + 1, size + BIG
        self.say("tree", "%d files (%.1f MB) in %d folders on the server, one named \"%s/%s\", one folder empty"
                 % (count, size / 1e6, len(folders) + 2, NON_ASCII_FOLDER, NON_ASCII_FILE))

    def register_application(self):
        """The sync road opens no document: no application to register."""

    # ---- the client's settings and records ----
    def context_key(self):
        return "Software\\Quendrix\\QuendrixZorelCX23\\[127.0.0.1]{%d}\\%s" % (self.port, qivroad.USER)

    def set_value(self, step, key, name, text):
        self.run([self.tool["qivreg"], "set", key, name, text], step)

    def sync_values(self):
        """The values of the sync root's registry key as texts ({} while there are none)."""
        path = os.path.join(self.env["QIVPLAT_HOME"], "registry", "HKCU.db")
        key = (self.context_key() + "\\sync").upper().encode("utf-16-be")
        try:
            db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)
            try:
                rows = db.execute("SELECT v.name, v.type, v.data FROM vals v JOIN keys k ON v.key = k.id "
                                  "WHERE k.path = ?", (key,)).fetchall()
            finally:
                db.close()
        except sqlite3.Error:
            return {}
        return {bytes(name).decode("utf-16-le"): text_of(kind, data) for name, kind, data in rows}

    def record(self, path):
        """The file's record in the engine's store ({column: value}), or None while it has none."""
        if self.entry_store is None:
            # The engine keeps it in the user's local data folder of the client's domain and user.
            for folder, _, files in os.walk(os.path.join(self.env["HOME"], ".local", "share")):
                if "data.db" in files and os.path.basename(folder) == "sync":
                    self.entry_store = os.path.join(folder, "data.db")
        if self.entry_store is None:
            return None
        try:
            db = sqlite3.connect("file:%s?mode=ro" % self.entry_store, uri=True, timeout=5)
            try:
                db.row_factory = sqlite3.Row
                rows = db.execute("SELECT fsname, wsid, red, todo, load, move, note FROM QRNEntry WHERE fsname = ?",
                                  (os.path.basename(path),)).fetchall()
            finally:
                db.close()
        except sqlite3.Error:
            return None  # written at this moment: the next look reads it
        return dict(rows[0]) if len(rows) == 1 else None

    def in_sync(self):
        """The engine's last counters of the root: all 0 when it has nothing left to do."""
        values = self.sync_values()
        names = ("EagerRed", "ManualRed", "Todos", "Loads", "Moves")
        counters = {n: values.get(n) for n in names}
        return all(str(v) == "0" for v in counters.values()), counters

    # ---- the road ----
    def start_sync(self):
        self.set_value("root", self.context_key() + "\\sync", "RootFolder", layer_path(self.sync))
        self.set_value("root", "Software\\Quendrix\\WebClient\\ConfigValues\\Grandline23", "WSCSLOOP_SLEEPSECONDS",
                       CHANGE_QUERY_SECONDS)
        self.say("root", "the sync folder %s named in the client's settings%s" % (
            self.sync, "" if os.path.isdir(self.sync) else " (not made yet)"))

    def await_trees(self, step, what, check=None, seconds=SYNC_SECONDS):
        """Until both trees agree (and check holds of the local tree); the last difference names the
        failure."""
        last = {"why": ""}

        def agree():
            server, local = tree_of(self.root), tree_of(self.sync) if os.path.isdir(self.sync) else {}
            last["why"] = differences(server, local)
            if last["why"]:
                return False
            if check is not None and not check(local):
                last["why"] = "the trees agree, but not as the step expects"
                return False
            return True

        try:
            self.wait_for(step, what, agree, seconds)
        except RoadFailure:
            raise RoadFailure(step, "%s did not come within %d s: %s" % (what, seconds, last["why"]))

    def dav_url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.dav_port, urllib.parse.quote(path))

    def curl(self, step, args):
        self.run(["curl", "-sf", "-o", "/dev/null"] + args, step)

    # ---- the faults ----
    def boot(self, step):
        """The page's "Init" and "SyncBoot" again, as the web application sends them to a new client."""
        self.invoke(step, "Init")
        reply = self.invoke(step, "SyncBoot", {}, "sync%d" % random.randrange(1 << 30))
        if reply.get("faildata") is not None:
            raise RoadFailure(step, "\"SyncBoot\" answered with a failure: %s" % reply["faildata"])

    def arrived(self):
        """How many of the server's files the sync folder holds whole."""
        server, local = tree_of(self.root), tree_of(self.sync) if os.path.isdir(self.sync) else {}
        return sum(1 for path, content in server.items() if content is not None and local.get(path) == content)

    def engine_lines(self, name, mark):
        """The engine's trace lines that name the file and hold the mark."""
        return [line for line in self.client_messages("{%s}" % name) if mark in line]

    def strays(self):
        """Files of the sync folder that are neither the server's nor empty (the engine's place holders
        of files still to come): a partial download left behind, say."""
        server = tree_of(self.root)
        return ["%s (%d bytes)" % (path, len(content)) for path, content in tree_of(self.sync).items()
                if content and server.get(path) != content]

    def end_in_sync(self, step, began):
        self.await_trees(step, "the whole tree in the sync folder")
        copy = os.path.join(self.place, "rclone copy")
        self.run(["rclone", "--config", "/dev/null", "copy", ":webdav,url='http://127.0.0.1:%d/':" % self.dav_port,
                  copy, "--create-empty-src-dirs"], "rclone")
        out = subprocess.run(["diff", "-r", "-x", "desktop.ini", copy, self.sync], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, check=False)
        if out.returncode != 0:
            raise RoadFailure("diff", "the sync folder differs from the server's: " + out.stdout.strip()[:2000])
        _, counters = self.wait_for("in sync", "the engine's report of the root in sync",
                                    lambda: (lambda r: r if r[0] else None)(self.in_sync()), 120)
        self.say(step, "the sync finished %.1f s after the boot: diff -r -x desktop.ini against rclone's copy shows "
                 "nothing; the engine reports the root in sync (%s)" % (
                     time.monotonic() - began, ", ".join("%s %s" % item for item in counters.items())))

    def kill(self):
        pid, self.client_pid = self.client_pid, None
        self.killed.add(pid)
        os.kill(pid, signal.SIGKILL)

        def gone():
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return True
            return False
        self.wait_for("killed", "the end of the killed client", gone, 30)
        return pid

    def fault_road(self, began):
        getattr(self, "fault_" + self.sync_fault.replace("-", "_"))(began)

    def fault_server_down(self, began):
        total = sum(1 for v in tree_of(self.root).values() if v is not None)
        self.wait_for("outage", "the first files of the tree", lambda: self.arrived() >= min(10, total // 4))
        self.relay.stop()
        before = tree_of(self.sync)
        self.say("outage", "the server stops for %d s while the tree arrives (%d of %d files whole)"
                 % (OUTAGE_SECONDS, self.arrived(), total))
        end, reported = time.monotonic() + OUTAGE_SECONDS, None
        server = tree_of(self.root)
        while time.monotonic() < end:
            now = tree_of(self.sync)
            for path, content in before.items():
                # A place holder may only become the server's whole file (a download that ended as the
                # server stopped); anything else is a local file lost or changed.
                if now.get(path, "gone") != content and not (content == b"" and now.get(path) == server.get(path)):
                    raise RoadFailure("outage", "%s changed in the sync folder while the server was down" % path)
            offline = self.sync_values().get("Offline")
            if reported is None and offline not in (None, "0"):
                reported = offline
                self.say("outage", "the root reports the outage: offline state %s" % offline)
            time.sleep(0.5)
        if reported is None:
            raise RoadFailure("outage", "the root did not report the outage within %d s" % OUTAGE_SECONDS)
        self.say("outage", "no local file removed or changed while the server was down")
        self.relay.start()
        self.say("server up", "the server answers again")
        self.end_in_sync("after", began)
        offline = self.sync_values().get("Offline")
        if offline != "0":
            raise RoadFailure("after", "the root still reports offline state %s" % offline)

    def fault_client_killed(self, began):
        # The download's own file (the engine's temporary folder of the session) holds part of it.
        def partial():
            for folder, _, files in os.walk(os.path.join(self.env["QIVPLAT_RUNTIME"], "tmp")):
                for file in files:
                    try:
                        size = os.path.getsize(os.path.join(folder, file))
                    except FileNotFoundError:
                        continue  # another download's file, done and gone since the walk listed it
                    if BIG // 8 < size < BIG:
                        return size
            return None
        size = self.wait_for("download", "the download of " + BIG_PATH, partial)
        self.say("download", "the engine downloads %s (%d MB, sent over 60 s): %d bytes of it arrived"
                 % (BIG_PATH, BIG // (1024 * 1024), size))
        pid = self.kill()
        strays = self.strays()
        local = os.path.join(self.sync, BIG_PATH)
        size = os.path.getsize(local) if os.path.exists(local) else None
        if strays or size not in (None, 0):
            raise RoadFailure("killed", "partial files in the sync folder: %s" % (strays or ["%s (%d bytes)" % (BIG_PATH, size)]))
        self.say("killed", "client pid %d killed with SIGKILL during the download: no partial file in the sync folder"
                 " (%s %s)" % (pid, BIG_PATH, "absent" if size is None else "an empty place holder"))
        self.start_client("restart")
        self.boot("restart")
        self.say("restart", "the client started again, \"Init\" and \"SyncBoot\" sent")
        self.end_in_sync("after", began)

    def fault_upload_changed(self, began):
        self.await_trees("initial", "the server's tree in the sync folder")
        self.say("initial", "the tree arrived")
        first, last = random.Random(1).randbytes(BIG), random.Random(2).randbytes(BIG)
        local, served = os.path.join(self.sync, UPLOAD_PATH), os.path.join(self.root, UPLOAD_PATH)
        os.makedirs(os.path.dirname(local), exist_ok=True)
        with open(local, "wb") as out:
            out.write(first)
        self.say("upload", "%s (%d MB) made in the sync folder" % (UPLOAD_PATH, BIG // (1024 * 1024)))
        name = os.path.basename(UPLOAD_PATH)
        self.wait_for("upload", "the upload of " + UPLOAD_PATH, lambda: self.engine_lines(name, "BLOB<<"))
        with open(local, "r+b") as out:
            out.write(last)
        if self.engine_lines(name, "UP result"):
            raise RoadFailure("upload", "the upload ended before the file changed: the fault did not meet it")
        self.say("changed", "%s written over with other content while its upload runs" % UPLOAD_PATH)
        seen = set()

        def settled():
            try:
                with open(served, "rb") as f:
                    content = f.read()
            except OSError:
                content = None
            if content:
                # Empty: the document made on the server before its content goes up.
                kind = "first" if content == first else "last" if content == last else None
                if kind is None:
                    raise RoadFailure("server", "the server holds a mix of the file's contents (%d bytes)" % len(content))
                seen.add(kind)
            return content == last and tree_of(self.sync).get(UPLOAD_PATH) == last
        self.wait_for("server", "the last content on the server", settled, SYNC_SECONDS)
        self.say("server", "the server held only whole contents (%s) and holds the last one"
                 % " then ".join(k for k in ("first", "last") if k in seen))
        self.end_in_sync("after", began)

    def fault_disk_full(self, began):
        name = os.path.basename(BIG_PATH)
        server = tree_of(self.root)
        small = {path: content for path, content in server.items() if path != BIG_PATH}

        def others_whole():
            local = tree_of(self.sync)
            return all(local.get(path, "missing") == content for path, content in small.items())
        self.wait_for("disk full", "the tree but the large file", others_whole, SYNC_SECONDS)
        self.say("disk full", "every file but %s arrived whole" % BIG_PATH)
        # The download meets the full disk: the engine says so, for the user to see.
        # The engine records the failure with the file (what its overlay and properties then show); its
        # trace holds it too, once the worker's thread writes its lines out.
        def told_of():
            note = (self.record(BIG_PATH) or {}).get("note") or ""
            if "space" in note.lower():
                return ["the engine's record of %s: %s" % (name, note)]
            return [line for line in self.client_messages(name) if "space" in line.lower() or "disk" in line.lower()] \
                or (self.sync_values().get("Offline") == "11" and ["offline state 11 (no space on FS)"])
        told = self.wait_for("disk full", "the client's message of the full disk", told_of)
        self.say("disk full", "the client tells: %s" % told[-1][-300:])
        local = os.path.join(self.sync, BIG_PATH)
        size = os.path.getsize(local) if os.path.exists(local) else None
        strays = self.strays()
        # The failed download is no removal: the server keeps every file, the large one whole.
        changed = differences(server, tree_of(self.root))
        if changed:
            raise RoadFailure("disk full", "the server lost or changed something: %s" % changed)
        if strays or size not in (None, 0) or not others_whole():
            raise RoadFailure("disk full", "the sync folder lost or left something: %s" % (
                strays or ["%s (%s bytes)" % (BIG_PATH, size)] or ["a file that had arrived"]))
        self.say("disk full", "nothing else lost: every other file whole, %s %s, no partial file"
                 % (BIG_PATH, "absent" if size is None else "an empty place holder"))

    def mount_small_disk(self):
        # A small tmpfs of its own, mounted on the sync folder.
        os.makedirs(self.sync)
        if os.geteuid() != 0:
            raise RoadSkip("a tmpfs for the sync folder needs the right to mount, which this user lacks")
        argv = ["mount", "-t", "tmpfs", "-o", "size=%d" % DISK_BYTES, "qivroad-sync", self.sync]
        out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
        if out.returncode != 0:
            if "permission denied" in out.stdout.lower() or "superuser" in out.stdout.lower():
                raise RoadSkip("the tmpfs for the sync folder was refused (mount: %s)" % out.stdout.strip())
            raise RoadFailure("disk", "no small disk for the sync folder (mount: %s)" % out.stdout.strip())
        self.mounted = True
        self.say("disk", "the sync folder is a disk of its own (a tmpfs), %d MB" % (DISK_BYTES // (1024 * 1024)))

    def close(self):
        super().close()
        if self.mounted:
            # The place's removal above stopped at the mounted disk: unmounted, it goes too.
            subprocess.run(["umount", self.sync], check=False)
            if not self.keep:
                shutil.rmtree(self.place, ignore_errors=True)

    def set_up(self):
        """The server's tree, the sync folder named in the client's settings, the client started for
        the road's server and user, and the page's "Init" and "SyncBoot": the time of the boot."""
        for name, path in self.tool.items():
            if not os.access(path, os.X_OK):
                raise RoadFailure("build", "%s is missing (%s)" % (name, path))
        if shutil.which("rclone") is None:
            raise RoadFailure("build", "rclone is missing (scripts/install-deps installs it)")
        self.make_document()
        self.start_server()
        if self.sync_fault == "disk-full":
            self.mount_small_disk()
        self.start_sync()
        self.start_ui()
        self.start_client()
        self.start_requester()
        self.invoke("init", "Init")
        self.say("init", '"Init" taken: the page is loaded')
        began = time.monotonic()
        reply = self.invoke("syncboot", "SyncBoot", {}, "sync1")
        if reply.get("faildata") is not None:
            raise RoadFailure("syncboot", "answered with a failure: %s" % reply["faildata"])
        self.say("syncboot", '"SyncBoot" answered: the client pushed the sync root to its engine')
        return began

    def main(self):
        began = self.set_up()
        if self.sync_fault is not None:
            return self.fault_road(began)

        server = tree_of(self.root)
        self.await_trees("initial", "the server's tree in the sync folder", seconds=INITIAL_SECONDS)
        self.say("initial", "%d files and %d folders arrived in %.1f s; the empty folder and \"%s\" are there"
                 % (sum(1 for v in server.values() if v is not None), sum(1 for v in server.values() if v is None),
                    time.monotonic() - began, NON_ASCII_FILE))

        # Local changes go up. The files the steps change: distinct ones of the tree, in distinct folders.
        files = sorted(path for path, content in server.items() if content is not None and "/" in path
                       and not path.startswith(NON_ASCII_FOLDER))
        picked, folders = [], set()
        for path in files:
            if os.path.dirname(path) not in folders:
                folders.add(os.path.dirname(path))
                picked.append(path)
        if len(picked) < 6:
            raise RoadFailure("local", "the tree has too few folders for the steps")
        edited, removed = picked[0], picked[1]
        made = NON_ASCII_FOLDER + "/neu \u00e4\u00f6\u00fc.txt"
        with open(os.path.join(self.sync, edited), "ab") as out:
            out.write(b"\nedited in the sync folder\n")
        with open(os.path.join(self.sync, made), "wb") as out:
            out.write("made in the sync folder \u2713\n".encode("utf-8"))
        os.remove(os.path.join(self.sync, removed))
        began = time.monotonic()
        self.await_trees("local", "the local edit, new file and delete on the server",
                         lambda local: made in local and removed not in local)
        self.say("local", "a local edit (%s), a new file (%s) and a delete (%s) on the server after %.1f s"
                 % (edited, made, removed, time.monotonic() - began))

        # Server changes come down.
        changed, moved, gone = picked[2], picked[3], picked[4]
        target = os.path.join(os.path.dirname(moved), "renamed on the server " + os.path.basename(moved))
        content = os.path.join(self.place, "server edit")
        with open(content, "wb") as out:
            out.write(b"edited on the server with curl\n" * 100)
        began = time.monotonic()
        self.curl("server", ["-T", content, self.dav_url(changed)])
        self.curl("server", ["-X", "MOVE", "-H", "Destination: " + self.dav_url(target), self.dav_url(moved)])
        self.curl("server", ["-X", "DELETE", self.dav_url(gone)])
        self.say("server", "curl: PUT %s, MOVE %s to %s, DELETE %s" % (changed, moved, target, gone))
        expected = open(content, "rb").read()
        self.await_trees("down", "the server's edit, rename and delete in the sync folder",
                         lambda local: local.get(changed) == expected and target in local and moved not in local
                         and gone not in local)
        self.say("down", "the edit, the rename and the delete in the sync folder after %.1f s"
                 % (time.monotonic() - began))

        # One file edited on both sides: the local content wins and goes up.
        both = picked[5]
        local_text = b"edited in the sync folder while the server's copy changed\n"
        server_copy = os.path.join(self.place, "server conflict")
        with open(server_copy, "wb") as out:
            out.write(b"edited on the server at the same time\n")
        began = time.monotonic()
        with open(os.path.join(self.sync, both), "wb") as out:
            out.write(local_text)
        self.curl("conflict", ["-T", server_copy, self.dav_url(both)])
        self.say("conflict", "%s edited in the sync folder and on the server (curl) at once" % both)
        self.await_trees("conflict", "the local content of %s on both sides" % both,
                         lambda local: local.get(both) == local_text)
        self.say("conflict", "the local content won and went up after %.1f s" % (time.monotonic() - began))

        # The end: the server's folder as rclone copies it, and the engine's word.
        copy = os.path.join(self.place, "rclone copy")
        self.run(["rclone", "--config", "/dev/null", "copy", ":webdav,url='http://127.0.0.1:%d/':" % self.dav_port,
                  copy, "--create-empty-src-dirs"], "rclone")
        out = subprocess.run(["diff", "-r", "-x", "desktop.ini", copy, self.sync], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, check=False)
        if out.returncode != 0:
            raise RoadFailure("diff", "the sync folder differs from the server's: " + out.stdout.strip()[:2000])
        self.say("diff", "diff -r -x desktop.ini against rclone's copy of the server folder: no difference")
        done, counters = self.wait_for("in sync", "the engine's report of the root in sync",
                                       lambda: (lambda r: r if r[0] else None)(self.in_sync()), 120)
        self.say("in sync", "the engine reports the root in sync: %s" % ", ".join(
            "%s %s" % item for item in counters.items()))
        # The engine's word on the edit made on both sides, once its trace is written (every few seconds).
        try:
            self.wait_for("conflict", "the engine's trace of the conflicting changes", lambda: [
                l for l in self.client_messages("conflicting changes") if "preferring FS" in l], 20)
            self.say("conflict", "the engine traced the edit on both sides: \"conflicting changes, preferring FS\"")
        except RoadFailure:
            self.say("conflict", "the engine took the server's edit first, then the local edit went up")


def main():
    arguments = qivroad.road_arguments("qivroad_sync.py", {
        "--files": lambda v: max(1, int(v)) if v.isdigit() else None,
        "--fault": lambda v: v if v in FAULTS else None,
    }, " [--files N] [--fault %s]" % "|".join(FAULTS))
    if arguments is None:
        return 2
    build, keep, until, given = arguments
    road = SyncRoad(build, keep, until, given.get("--files", 1000), given.get("--fault"))
    try:
        return qivroad.drive(road)
    except RoadStop:
        return 0
    except RoadSkip as skip:
        print("qivroad: skipped: %s" % skip, flush=True)
        return SKIPPED


if __name__ == "__main__":
    sys.exit(main())
