#!/usr/bin/env python3
"""The sync road's times beside rclone and curl on the same server, for bench/syncroad_bench.cpp.

Usage: qivroad_syncbench.py BUILD_DIR SMALL_COUNT SMALL_BYTES LARGE_COUNT LARGE_BYTES

Two roads of tools/qivroad_sync.py, one after the other, each with a server tree of its own: COUNT
files of BYTES random bytes in ten folders. For each, the initial sync (from the web application's
"SyncBoot" until the sync folder holds the whole tree) beside `rclone copy` of the same tree from the
same WebDAV collection through the same loopback adapter (whose PROPFIND and GET it passes on to
nginx), so that the adapter's cost is on both sides. In the road of the small files also the pickup
of one local change: a file of the sync folder written anew, until the server holds it, beside
`curl -T` of the same bytes through the adapter; the client's side includes the engine's wait for
2 s of silence in the file system after the write.

Prints one line per measure, "NAME SECONDS" (initial/small::ours, initial/small::rclone,
initial/large::ours, initial/large::rclone, pickup/change::ours, pickup/change::curl), then "done";
a failure prints "failed STEP: WHY" and ends with 1.
"""
import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qivroad  # noqa: E402
import qivroad_sync  # noqa: E402
from qivroad import RoadFailure  # noqa: E402


class BenchRoad(qivroad_sync.SyncRoad):
    def __init__(self, build, count, size):
        super().__init__(build, False, None, count)
        self.size = size

    def say(self, step, text):
        if os.environ.get("QIV_ROAD_BENCH_VERBOSE"):
            sys.stderr.write("%8.2fs  %-13s %s\n" % (time.monotonic() - self.start, step, text))

    def make_document(self):
        self.root = os.path.join(self.place, "server", "root")
        chance = random.Random(self.files)
        for number in range(self.files):
            folder = os.path.join(self.root, "folder%d" % (number % 10))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "file%05d.bin" % number), "wb") as out:
                out.write(chance.randbytes(self.size))

    def shape_of(self, top):
        """{relative path: (size, inode, change time) of a file, None for a folder}: the tree from the
        file system's records alone, without reading any content."""
        def record(path):
            try:
                st = os.lstat(path)
            except OSError:
                return qivroad_sync.GONE
            return (st.st_size, st.st_ino, st.st_mtime_ns)
        return qivroad_sync.tree_of(top, record)

    def await_initial(self, served, began, seconds):
        """The moment the sync folder held the server's tree (served, read before the clock started).
        Polling reads no content: only when every name and size agrees are the contents compared, and
        the moment of that look counts when nothing changed in the folder since (the engine puts each
        file in place whole, by a rename, which a change of inode or time shows). The polls run on the
        cores the client runs on, so they are spaced by twice their own cost: what they take from the
        client stays small for large trees too."""
        sizes = {path: None if content is None else len(content) for path, content in served.items()}
        end = began + seconds
        while True:
            looked = time.monotonic()
            shape = self.shape_of(self.sync) if os.path.isdir(self.sync) else {}
            if {path: None if v is None else v[0] for path, v in shape.items()} == sizes:
                if qivroad_sync.tree_of(self.sync) == served and self.shape_of(self.sync) == shape:
                    return looked
            cost = time.monotonic() - looked
            if time.monotonic() > end:
                raise RoadFailure("initial", "the server's tree did not come into the sync folder within %d s: %s"
                                  % (seconds, qivroad_sync.differences(served, qivroad_sync.tree_of(self.sync))))
            time.sleep(max(0.02, 2 * cost))

    def measure(self, pickup):
        results = []
        self.make_document()
        self.start_server()
        self.start_sync()
        self.start_ui()
        self.start_client()
        self.start_requester()
        self.invoke("init", "Init")
        served = qivroad_sync.tree_of(self.root)
        # Each measure starts on a quiet disk: what an earlier road or side wrote and the disk still
        # holds back would otherwise slow whichever side comes next.
        os.sync()
        began = time.monotonic()
        reply = self.invoke("syncboot", "SyncBoot", {}, "bench")
        if reply.get("faildata") is not None:
            raise RoadFailure("syncboot", "answered with a failure: %s" % reply["faildata"])
        results.append(("ours", self.await_initial(served, began, 6 * 3600) - began))
        copy = os.path.join(self.place, "rclone copy")
        os.sync()
        began = time.monotonic()
        self.run(["rclone", "--config", "/dev/null", "copy", ":webdav,url='%s':" % self.url, copy], "rclone")
        results.append(("rclone", time.monotonic() - began))
        if qivroad_sync.tree_of(copy) != qivroad_sync.tree_of(self.root):
            raise RoadFailure("rclone", "rclone's copy is not the server's tree")
        if pickup:
            changed = os.path.join("folder0", "file%05d.bin" % 0)
            content = random.Random(7).randbytes(self.size)
            served = os.path.join(self.root, changed)
            os.sync()
            began = time.monotonic()
            with open(os.path.join(self.sync, changed), "wb") as out:
                out.write(content)

            def up():
                try:
                    with open(served, "rb") as f:
                        return f.read() == content
                except OSError:
                    return False
            self.wait_for("pickup", "the local change on the server", up, 600)
            results.append(("pickup ours", time.monotonic() - began))
            peer = os.path.join(self.place, "curl upload")
            with open(peer, "wb") as out:
                out.write(random.Random(8).randbytes(self.size))
            os.sync()
            began = time.monotonic()
            self.curl("curl", ["-T", peer, self.url + "folder1/curl.bin"])
            results.append(("pickup curl", time.monotonic() - began))
        return results


def main():
    if len(sys.argv) != 6 or not all(a.isdigit() for a in sys.argv[2:]):
        sys.stderr.write(__doc__)
        return 2
    build = sys.argv[1]
    small_count, small_bytes, large_count, large_bytes = (int(a) for a in sys.argv[2:])
    if shutil.which("rclone") is None:
        print("failed build: rclone is missing (scripts/install-deps installs it)", flush=True)
        return 1
    for kind, count, size in (("small", small_count, small_bytes), ("large", large_count, large_bytes)):
        road = BenchRoad(build, count, size)
        try:
            for name, seconds in road.measure(kind == "small"):
                if name.startswith("pickup "):
                    print("pickup/change::%s %.3f" % (name.split()[1], seconds), flush=True)
                else:
                    print("initial/%s::%s %.3f" % (kind, name, seconds), flush=True)
        except RoadFailure as failure:
            print("failed %s: %s" % (failure.step, failure.why), flush=True)
            return 1
        finally:
            road.close()
    print("done", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
