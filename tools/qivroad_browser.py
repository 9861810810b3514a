#!/usr/bin/env python3
"""The browser road: the main road (tools/qivroad.py) with a real browser in place of the browser
extension's stand-in.

Usage: qivroad_browser.py BUILD_DIR [--keep] [--until STEP]

Debian's Chromium (found on PATH, or QIV_CHROMIUM) runs headless in its new mode with a private
profile and two extensions loaded from a copy of tools/road_extension: ours, whose manifest's key
fixes its id, and another one made from the same code without the key (its id then comes from its
folder). The native-messaging host QuendrixZorelNM23 is registered as Chromium finds hosts: its
manifest (written by tools/qivnmreg, the host's own code) in the profile's "NativeMessagingHosts"
folder, allowing our extension's origin only. The extensions take the messages a web application's
page sends from a loopback listener of the road's and post there, as Chromium delivered it, every
message that comes back over their port.

The road then goes as the main road goes, with each request of the page sent by our extension
through Chromium and the host: "Init", then "DocLoad" for editing; the host hands them to the client
UI process's stand-in, which hands them on to the desktop client (qivui --invoke-cx); the client's
answers come back through the host to the extension. The document is locked, downloaded, edited and
saved twice in LibreOffice, each save uploaded and the lock released. Before the final check two more
steps: a value of 1,500,000 characters is set ("SetConfigValues") and read back ("GetConfigValue"):
its reply, over 1 MB, reaches the extension in numbered parts that join into the value set; and the
other extension's first message is refused by Chromium (its origin is not in the host's manifest), no
host is started for it and nothing reaches the client UI process.

One line per step as it happens; the requests the extension sends and the answers Chromium delivers
are printed as JSON (texts over 200 characters cut). Status 0 only when every step holds; else
"qivroad: step STEP failed: WHY" and status 1 (2 for a wrong command line).
"""
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qivroad  # noqa: E402
from qivroad import Road, RoadFailure, USER  # noqa: E402

# The id that the key of tools/road_extension/manifest.json gives the extension.
EXTENSION_ID = "hjdcgoghnaeghidalfjepjmkblggcjkf"
TAB = "road-tab"
# The size of the value whose reply must come in parts (a part holds at most 1,048,576 bytes).
LARGE = 1500000
# The largest body the listener takes from an extension.
MAX_BODY = 16 << 20
# What Chromium tells an extension whose origin the host's manifest does not list.
FORBIDDEN = "Access to the specified native messaging host is forbidden."


def shown(value, width=200):
    """A value as JSON for the log, each text longer than width cut with the count of what is left."""
    def cut(v):
        if isinstance(v, str) and len(v) > width:
            return "%s... (%d characters more)" % (v[:width], len(v) - width)
        if isinstance(v, dict):
            return {k: cut(x) for k, x in v.items()}
        if isinstance(v, list):
            return [cut(x) for x in v]
        return v
    return json.dumps(cut(value), ensure_ascii=False)


def large_value():
    """LARGE characters with quotes, backslashes, tabs, line ends and characters beyond ASCII (one beyond
    the basic plane) among them: the parts carry them as escapes, which a cut may split."""
    line = 'Line %06d of the large value: "quoted", back\\slash, tab\t, Müller, €, 𝄞, end.\n'
    text = "".join(line % n for n in range(LARGE // len(line % 0) + 1))
    return text[:LARGE]


class Listener:
    """The road's loopback listener for the extensions: GET /next gives an extension the next message
    to send (204 after 10 s without one, 410 once the road has ended); POST /hello, /delivered and
    /disconnected note what the extension says, each with the extension's id."""

    def __init__(self):
        self.outgoing = {}
        self.noted = []
        self.changed = threading.Condition()
        self.ended = False
        listener = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, status, body=b""):
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                url = urlparse(self.path)
                sender = parse_qs(url.query).get("id", [""])[0]
                if url.path != "/next" or not sender:
                    return self.answer(404)
                if listener.ended:
                    return self.answer(410)
                try:
                    message = listener.queue_of(sender).get(timeout=10)
                except queue.Empty:
                    return self.answer(410 if listener.ended else 204)
                if message is None:
                    return self.answer(410)
                self.answer(200, json.dumps(message).encode())

            def do_POST(self):
                url = urlparse(self.path)
                sender = parse_qs(url.query).get("id", [""])[0]
                size = int(self.headers.get("Content-Length") or 0)
                if url.path not in ("/hello", "/delivered", "/disconnected") or not sender or not 0 <= size <= MAX_BODY:
                    return self.answer(400)
                body = self.rfile.read(size)
                try:
                    value = json.loads(body)
                except ValueError:
                    return self.answer(400)
                with listener.changed:
                    listener.noted.append((url.path[1:], sender, value, len(body)))
                    listener.changed.notify_all()
                self.answer(204)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def queue_of(self, sender):
        with self.changed:
            return self.outgoing.setdefault(sender, queue.Queue())

    def send(self, sender, message):
        self.queue_of(sender).put(message)

    def seen(self):
        with self.changed:
            return list(self.noted)

    def close(self):
        self.ended = True
        with self.changed:
            for waiting in self.outgoing.values():
                waiting.put(None)
        self.server.shutdown()
        self.server.server_close()


class BrowserRoad(Road):
    def __init__(self, build, keep, until):
        super().__init__(build, keep, until)
        self.tool["host"] = os.path.join(self.build, "clients/online/nmhost/QuendrixZorelNM23.exe")
        self.tool["qivnmreg"] = os.path.join(self.build, "tools/qivnmreg")
        self.chromium_program = os.environ.get("QIV_CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"
        # The stand-in of the client UI process hands each browser request on to the desktop client.
        self.ui_options = ["--invoke-cx"]
        self.listener = None
        self.chromium = None
        self.stranger_id = None
        self.host_seen = False
        self.calls = 0

    def note(self, step, text):
        """A line of a step that is not its end (--until stops after the step's last line)."""
        print("%8.2fs  %-13s %s" % (time.monotonic() - self.start, step, text), flush=True)

    # ---- the browser ----
    def copy_extension(self, name, keyed):
        folder = os.path.join(self.place, "extensions", name)
        shutil.copytree(os.path.join(HERE, "road_extension"), folder)
        with open(os.path.join(folder, "config.js"), "w", encoding="utf-8") as out:
            out.write("const ROAD = %s;\nconst NM_HOST = %s;\n" % (
                json.dumps("http://127.0.0.1:%d" % self.listener.port), json.dumps(self.host_name)))
        if not keyed:
            path = os.path.join(folder, "manifest.json")
            with open(path, encoding="utf-8") as f:
                manifest = json.load(f)
            del manifest["key"]
            manifest["name"] = "Another extension"
            with open(path, "w", encoding="utf-8") as out:
                json.dump(manifest, out, indent=2)
        return folder

    def chromium_log(self):
        try:
            with open(os.path.join(self.place, "chromium.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def start_requester(self):
        if not os.access(self.chromium_program, os.X_OK):
            raise RoadFailure("browser", "Chromium is missing (%s): scripts/install-deps installs it" % self.chromium_program)
        self.listener = Listener()
        profile = os.path.join(self.place, "chromium-profile")
        # The host registered as its installer registers it for the user: its manifest in the folder
        # where this browser looks for hosts, naming our extension's origin alone.
        out = self.run([self.tool["qivnmreg"], os.path.join(profile, "NativeMessagingHosts"), self.tool["host"],
                        EXTENSION_ID], "host").splitlines()
        self.host_name = out[0].split(" ", 1)[1]
        manifest = json.loads("".join(out[2:]))
        self.say("host", "%s registered as %s, allowed origins %s: %s" % (
            os.path.basename(self.tool["host"]), self.host_name, " ".join(manifest["allowed_origins"]),
            out[1].split(" ", 1)[1]))
        ours = self.copy_extension("road", True)
        other = self.copy_extension("other", False)
        args = [self.chromium_program, "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-features=DisableLoadExtensionCommandLineSwitch", "--enable-logging=stderr",
                "--user-data-dir=" + profile, "--load-extension=%s,%s" % (ours, other), "about:blank"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium will not start as root with its sandbox
        with open(os.path.join(self.place, "chromium.log"), "ab") as log:
            # A session of its own: its helper processes end with it.
            self.chromium = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                             start_new_session=True)

        def both_ready():
            if self.chromium.poll() is not None:
                raise RoadFailure("browser", "Chromium ended with %d: %s" % (self.chromium.returncode,
                                                                             self.chromium_log()[-2000:]))
            log = self.chromium_log()
            if "Failed to load extension" in log or "Could not load extension" in log:
                raise RoadFailure("browser", "Chromium did not load the extensions: " + log[-2000:])
            ids = {sender for kind, sender, _, _ in self.listener.seen() if kind == "hello"}
            others = ids - {EXTENSION_ID}
            return others if EXTENSION_ID in ids else None
        others = self.wait_for("browser", "the hello of both extensions", both_ready, 60)
        self.stranger_id = sorted(others)[0]
        version = subprocess.run([self.chromium_program, "--version"], capture_output=True, text=True,
                                 check=False).stdout.strip()
        self.say("browser", "%s headless (pid %d, profile %s), extensions %s (ours, its key's id) and %s (another, "
                 "its folder's id) loaded and waiting for the page's messages" % (
                     version or "Chromium", self.chromium.pid, profile, EXTENSION_ID, self.stranger_id))

    def host_processes(self):
        """The host's processes of this road's session now (others may run the same program): {pid:
        command line}."""
        found = {}
        session = ("QIVPLAT_RUNTIME=" + self.env["QIVPLAT_RUNTIME"]).encode()
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                if os.readlink("/proc/%s/exe" % name) != os.path.realpath(self.tool["host"]):
                    continue
                with open("/proc/%s/environ" % name, "rb") as f:
                    if session not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % name, "rb") as f:
                    found[int(name)] = [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
            except OSError:
                continue
        return found

    def delivered(self, sender, callid):
        """The messages delivered to an extension that answer the call: (message, size as posted)."""
        return [(value, size) for kind, who, value, size in self.listener.seen()
                if kind == "delivered" and who == sender and isinstance(value, dict) and value.get("callid") == callid]

    def check_port(self, step):
        for kind, who, value, _ in self.listener.seen():
            if kind == "disconnected" and who == EXTENSION_ID:
                raise RoadFailure(step, "the extension's port to the host ended: %s" % (value.get("reason") or
                                                                                         "the host ended"))
        if self.chromium.poll() is not None:
            raise RoadFailure(step, "Chromium ended with %d" % self.chromium.returncode)
        # The client UI process's stand-in notes "invoked URL|USER ANSWER" for each request it hands on.
        for line in self.ui_lines:
            if line.startswith("invoked ") and int(line.rsplit(" ", 1)[1]) < 1:
                raise RoadFailure(step, "the client UI process handed a request on in vain: " + line)

    def page_request(self, method, callid, indata=None):
        """A request as the web application's page sends it."""
        request = {"method": method, "callid": callid, "srcid": TAB, "domainhref": self.url, "userid": USER}
        if method == "Init":
            request["alltabids"] = [TAB]
        if indata is not None:
            request["indata"] = indata
        return request

    def invoke(self, step, method, indata=None, callid=None):
        self.calls += 1
        call = callid or "%s-%d" % (method.lower(), self.calls)
        request = self.page_request(method, call, indata)
        self.note(step, "the extension sends " + shown(request))
        self.listener.send(EXTENSION_ID, request)

        def answered():
            self.check_port(step)
            got = self.delivered(EXTENSION_ID, call)
            return got[0] if got else None
        reply, _ = self.wait_for(step, "the answer to %s in the extension" % method, answered, 60)
        self.note(step, "Chromium delivered " + shown(reply))
        if not self.host_seen:
            # Chromium starts the host with the caller's origin as its first argument.
            self.host_seen = True
            hosts = self.host_processes()
            for pid, argv in sorted(hosts.items()):
                self.note("host", "started by Chromium: pid %d, %s" % (pid, " ".join(argv)))
            if not any(argv[1:2] == ["chrome-extension://%s/" % EXTENSION_ID] for argv in hosts.values()):
                raise RoadFailure("host", "no host runs for our extension's origin")
        if reply.get("faildata") is not None:
            raise RoadFailure(step, "%s answered with a failure: %s" % (method, shown(reply["faildata"])))
        return reply if callid is not None else None

    # ---- the browser road's own steps ----
    def large_reply(self):
        value = large_value()
        self.invoke("large reply", "SetConfigValues", {"roadnote": value}, "setlarge")
        request = self.page_request("GetConfigValue", "getlarge", {"key": "roadnote"})
        self.note("large reply", "the extension sends " + shown(request))
        self.listener.send(EXTENSION_ID, request)

        def all_parts():
            self.check_port("large reply")
            got = self.delivered(EXTENSION_ID, "getlarge")
            if got and "partcnt" not in got[0][0]:
                raise RoadFailure("large reply", "the reply came whole, not in parts: %d bytes" % got[0][1])
            return got if got and len(got) >= got[0][0]["partcnt"] else None
        parts = self.wait_for("large reply", "every part of the answer to GetConfigValue", all_parts, 60)
        for message, size in parts:
            self.note("large reply", "Chromium delivered part %s of %s, %d bytes: %s" % (
                message.get("partidx"), message.get("partcnt"), size, shown(message, 60)))
        indexes = sorted(m["partidx"] for m, _ in parts)
        if indexes != list(range(parts[0][0]["partcnt"])):
            raise RoadFailure("large reply", "the parts' indexes are %s" % indexes)
        joined = "".join(m["outdatapart"] for m, _ in sorted(parts, key=lambda p: p[0]["partidx"]))
        try:
            read = json.loads(joined)
        except ValueError as error:
            raise RoadFailure("large reply", "the joined parts are no JSON: %s" % error)
        # The parts carry the data value's JSON text, in which the suite writes a text alone as an array
        # of that one text.
        if read != [value]:
            raise RoadFailure("large reply", "the joined answer is not the value set: %s" % shown(read, 60))
        self.say("large reply", "the %d parts joined: [a text of %d characters], the value set" % (len(parts), len(read[0])))

    def refused_stranger(self):
        invoked = len([l for l in self.ui_lines if l.startswith("copydata 1801 ")])
        before = set(self.host_processes())
        request = self.page_request("Init", "stranger-init")
        self.note("other id", "the other extension %s sends %s" % (self.stranger_id, shown(request)))
        self.listener.send(self.stranger_id, request)

        def refused():
            for kind, who, value, _ in self.listener.seen():
                if who == self.stranger_id and kind == "delivered":
                    raise RoadFailure("other id", "the other extension got an answer: " + shown(value))
                if who == self.stranger_id and kind == "disconnected":
                    return value.get("reason") or "(no reason)"
            return None
        reason = self.wait_for("other id", "the end of the other extension's port", refused, 60)
        if reason != FORBIDDEN:
            raise RoadFailure("other id", "Chromium ended the other extension's port saying %r" % reason)
        started = [" ".join(argv) for pid, argv in self.host_processes().items() if pid not in before]
        if started:
            raise RoadFailure("other id", "a host was started for it: " + "; ".join(started))
        if len([l for l in self.ui_lines if l.startswith("copydata 1801 ")]) != invoked:
            raise RoadFailure("other id", "a request reached the client UI process")
        self.say("other id", "refused by Chromium: \"%s\"; no host started for it, nothing reached the client UI "
                 "process" % reason)

    def final_check(self):
        self.large_reply()
        self.refused_stranger()
        super().final_check()

    def close(self):
        if self.listener is not None:
            self.listener.close()
        hosts = set(self.host_processes()) if self.chromium is not None else set()
        if self.chromium is not None and self.chromium.poll() is None:
            try:
                os.killpg(self.chromium.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.chromium.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(self.chromium.pid, signal.SIGKILL)
                self.chromium.wait()
        # A host whose browser has gone reads the end of its input and ends.
        end = time.monotonic() + 20
        while hosts & set(self.host_processes()) and time.monotonic() < end:
            time.sleep(0.1)
        for pid in hosts & set(self.host_processes()):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        super().close()


def main():
    arguments = qivroad.plain_arguments("qivroad_browser.py")
    if arguments is None:
        return 2
    build, keep, until = arguments
    return qivroad.drive(BrowserRoad(build, keep, until))


if __name__ == "__main__":
    sys.exit(main())
