#!/usr/bin/env python3
"""The shell road: the shell extension asked, as the file manager asks it, for the overlay and the menu
of files in a folder that the desktop client keeps in step with the server, end to end on this machine.

Usage: qivroad_shell.py BUILD_DIR [--keep] [--until STEP]

The sync road's set-up (tools/qivroad_sync.py) on a small tree of its own: the road's nginx behind
the loopback adapter serving the client's workspace store, the client UI process's stand-in, the
desktop client started for the server's url and a user, the sync folder named in its settings and
the web application's "SyncBoot"; the tree arrives and the engine reports the root in sync. The
extension is then registered as its installer registers it (DllInstall "user", as a file manager
before build 22000 sees it, so that its command menu is there), and for each file of a step the fake
file manager (tools/qivexplorer, a process of its own) makes every overlay identifier and the menus
through their registered classes (CoCreateInstance through the layer's COM) and asks them:
IsMemberOf, GetOverlayInfo and GetPriority of each identifier; the command menu of all file-system
objects given the file as the selection (IExplorerCommand with its sub-commands' states, titles and
tooltips); and the classic context-menu handlers of all files (IShellExtInit::Initialize,
IContextMenu::QueryContextMenu, GetCommandString). One line per step with the seconds since the start:
(1) a synced file; (2) a file edited in the sync folder whose upload the adapter holds back until the
road has asked (its script's "chunkheld"); (3) a file edited in the sync folder and on the server at
once, its upload held back the same way; each time the identifier that claims the file must be the
one of the state the engine reports for it (its record in the engine's store: an error shows
"ZorelStateError", work left to do or a transfer "ZorelStateDataModified", else "ZorelStateOK"), the
overlay shown the claiming one, and the menu the one of a file the client knows on the server; once
let go, the upload arrives and the file is claimed as synced again. (4) The menu's "Show in Zorel Web
Client" clicked: its server objects are the ones the desktop client answered for the file and its
folder, and the web client's address that names them reaches the user's browser (a stand-in on the
search path that writes what it is given). Status 0 only then; else "qivroad: step STEP failed: WHY"
and status 1 (2 for a wrong command line).
"""
import glob
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qivroad  # noqa: E402
import qivroad_sync  # noqa: E402
from qivroad import RoadFailure, RoadStop, layer_path  # noqa: E402
from qivroad_sync import tree_of  # noqa: E402

SYNCED = "docs/synced report.txt"
PENDING = "docs/pending.txt"
CONFLICT = "docs/conflict.txt"
OTHERS = ("docs/readme.txt", "notes/list.txt")
# How long the small tree and each change may take: the engine takes about a second a file.
SHELL_SECONDS = 180
OVERLAYS = ("ZorelStateOK", "ZorelStateError", "ZorelStateDataModified", "ZorelStateUnavailable")
# The overlay each icon state of the desktop client shows; other states show none.
ICON_STATES = {1: "ZorelStateOK", 2: "ZorelStateError", 3: "ZorelStateError", 4: "ZorelStateDataModified",
               5: "ZorelStateDataModified", 6: "ZorelStateDataModified", 7: "ZorelStateUnavailable"}
# Each overlay's icon (its place among the extension's icons) and priority.
ICONS = {"ZorelStateOK": (0, 11), "ZorelStateError": (1, 12), "ZorelStateDataModified": (4, 15),
         "ZorelStateUnavailable": (6, 17)}
# The installer's word for a registration of this user only.
INSTALL_WORD = "user"
# A file manager before the build that dropped the command menu: the extension registers it then.
WINDOWS_VERSION = "10.0.21999"


def overlay_of_record(row):
    """The overlay a file's record in the engine's store stands for."""
    if row["red"]:
        return "ZorelStateError"
    if row["todo"] or row["load"] or row["move"]:
        return "ZorelStateDataModified"
    return "ZorelStateOK"


def plain(name):
    """An identifier's name without the edition code the registration appends."""
    for overlay in OVERLAYS:
        if name.startswith(overlay):
            return overlay
    return name


class ShellRoad(qivroad_sync.SyncRoad):
    def __init__(self, build, keep, until):
        super().__init__(build, keep, until, files=0)
        self.tool["qivexplorer"] = os.path.join(self.build, "tools/qivexplorer")
        found = sorted(glob.glob(os.path.join(self.build, "clients/online/shellx/*sxQuendrixZorel2364*.so")))
        self.extension = found[0] if found else os.path.join(self.build, "clients/online/shellx/sxQuendrixZorel2364")
        self.let_go = {path: os.path.join(self.place, "let %s go" % os.path.basename(path)) for path in (PENDING, CONFLICT)}
        self.chunk_held = {"/" + path: held for path, held in self.let_go.items()}
        self.opened = os.path.join(self.place, "opened")

    # ---- the server's tree ----
    def make_document(self):
        self.root = os.path.join(self.place, "server", "root")
        for path in (SYNCED, PENDING, CONFLICT) + OTHERS:
            os.makedirs(os.path.join(self.root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(self.root, path), "w", encoding="utf-8") as out:
                out.write("%s, as the server holds it\n" % path)
        self.say("tree", "%d files in 2 folders on the server" % (3 + len(OTHERS)))

    # ---- the file manager ----
    def explorer(self, step, arguments, extra=None):
        env = dict(self.env, QIVPLAT_WINVER=WINDOWS_VERSION, **(extra or {}))
        return self.run([self.tool["qivexplorer"]] + arguments, step, env=env).splitlines()

    def install(self):
        lines = self.explorer("install", ["--install", self.extension, INSTALL_WORD])
        if "installed 00000000" not in lines:
            raise RoadFailure("install", "the extension's DllInstall answered: %s" % " ".join(
                l for l in lines if l.startswith("installed")))
        overlays = [l.split()[1] for l in lines if l.startswith("overlay ")]
        commands = [l.split()[1] for l in lines if l.startswith("command ")]
        failed = [l for l in lines if l.startswith("failed ")]
        if failed or sorted(plain(o) for o in overlays) != sorted(OVERLAYS) or not commands:
            raise RoadFailure("install", "the registered classes are not all there: %s" % "; ".join(lines))
        self.say("install", "the shell extension registered (DllInstall \"%s\"): overlay identifiers %s; command "
                 "menu %s" % (INSTALL_WORD, ", ".join(overlays), ", ".join(commands)))

    def ask(self, step, path, extra=None, invoke=None):
        """The extension's answers for the file, as the file manager asks them."""
        local = layer_path(os.path.join(self.sync, path))
        arguments = ["--members", "--command-item", local] + (["--invoke", str(invoke)] if invoke is not None else [])
        lines = self.explorer(step, arguments + [local], extra)
        classic = self.explorer(step, ["--menu", local])
        answers = {"overlays": {}, "members": {}, "shown": None, "verbs": [], "entries": [], "tips": {},
                   "invoked": None, "handlers": [], "classic": [], "help": {}}
        for line in lines:
            word, _, rest = line.partition(" ")
            if word == "overlay":
                name, priority, index = rest.split()
                answers["overlays"][name] = {"priority": int(priority), "index": int(index)}
            elif word == "overlayinfo":
                name, flags, icon = rest.split(" ", 2)
                answers["overlays"].setdefault(name, {}).update(flags=int(flags, 16), icon=icon)
            elif word == "member":
                name, answer = rest.rsplit(" ", 2)[1:]
                answers["members"][name] = int(answer, 16)
            elif word == "item":
                answers["shown"] = rest.rsplit(" ", 1)[1]
            elif word == "commandmenu":
                answers["verbs"].append(rest)
            elif word == "subcommand":
                answers["entries"].append(rest.partition(" ")[2])
            elif word == "subtip":
                index, _, tip = rest.partition(" ")
                answers["tips"][int(index)] = tip
            elif word == "invoked":
                answers["invoked"] = rest
        for line in classic:
            word, _, rest = line.partition(" ")
            if word == "handler":
                answers["handlers"].append(rest)
            elif word == "entry":
                answers["classic"].append(rest)
            elif word == "help":
                identifier, _, text = rest.partition(" ")
                answers["help"][identifier] = text
        return answers

    def check(self, step, path, expected, brief=False):
        """The extension's answers for the file against the engine's record of it: a line for the road."""
        row = self.record(path)
        if row is None:
            raise RoadFailure(step, "the engine's store holds no record of %s" % path)
        if overlay_of_record(row) != expected:
            raise RoadFailure(step, "the engine reports %s as %s, not as the step expects (%s)"
                              % (path, overlay_of_record(row), expected))
        # The desktop client's own answer to the question the extension asks it ("CX-SyncGetIconInfo").
        local = layer_path(os.path.join(self.sync, path))
        answered = self.run([self.tool["qivwin"], "copydata", self.window, "1501", local], step).strip()
        state = int(answered) if answered.lstrip("-").isdigit() else None
        if ICON_STATES.get(state) != expected:
            raise RoadFailure(step, "the desktop client answers the icon state of %s with %s, which stands for %s, not "
                              "for %s" % (path, answered, ICON_STATES.get(state, "no overlay"), expected))
        answers = self.ask(step, path)
        claimed = [name for name, answer in answers["members"].items() if answer == 0]
        if [plain(name) for name in claimed] != [expected]:
            raise RoadFailure(step, "IsMemberOf claims %s for %s by %s, the engine's record (red %s, todo %s, load %s, "
                              "move %s) stands for %s" % (path, claimed or "nothing", ", ".join(
                                  "%s %X" % item for item in answers["members"].items()), row["red"], row["todo"],
                                  row["load"], row["move"], expected))
        name = claimed[0]
        if answers["shown"] != name:
            raise RoadFailure(step, "the overlay shown is %s, not %s" % (answers["shown"], name))
        info = answers["overlays"][name]
        icon = info.get("icon", "")
        if (info.get("index"), info.get("priority")) != ICONS[expected]:
            raise RoadFailure(step, "%s gives icon %s and priority %s, not %s and %s" % (
                name, info.get("index"), info.get("priority"), *ICONS[expected]))
        if info.get("flags") != 3 or os.path.basename(icon.replace("\\", "/")) != os.path.basename(self.extension):
            raise RoadFailure(step, "GetOverlayInfo of %s names %s (flags %s), not the extension's own file"
                              % (name, icon, info.get("flags")))
        if not answers["verbs"] or "Show in Zorel Web Client" not in answers["entries"]:
            raise RoadFailure(step, "the command menu of %s is %s" % (path, answers["verbs"] + answers["entries"]))
        if any("Keep Folder" in e or "Remove Local" in e for e in answers["entries"]):
            raise RoadFailure(step, "the command menu of a file offers a folder's commands: %s" % answers["entries"])
        if row["red"] and "Show Errors" not in answers["entries"]:
            raise RoadFailure(step, "the file's error is not offered: %s" % answers["entries"])
        said = "claimed by %s alone, as the client's icon state %d and the engine's record (red %s, todo %s, load %s, " \
               "move %s) say" % (name, state, row["red"], row["todo"], row["load"], row["move"])
        if brief:
            return said
        entries = [e for e in answers["entries"] if e != "-"]
        classic = [e.partition(" ")[2] for e in answers["classic"]]
        return ("%s: %s; GetOverlayInfo: icon %d of %s, GetPriority %d; its command menu \"%s\": %s; the classic menu "
                "of its handlers (%s): %s" % (
                    path, said, info["index"], os.path.basename(icon.replace("\\", "/")), info["priority"],
                    answers["verbs"][0].split(" ", 3)[-1], ", ".join(entries),
                    ", ".join(h.split()[0] for h in answers["handlers"]) or "none",
                    ", ".join(classic) or "no entries"))

    # ---- the road ----
    def edit_held(self, path, text):
        """A local edit, whose upload the adapter holds until the road lets it go."""
        with open(os.path.join(self.sync, path), "w", encoding="utf-8") as out:
            out.write(text)

    def held(self, path):
        """Whether a chunk of an upload of the file has reached the adapter (which holds it): the adapter
        logs each request as it comes, the content requests naming the file's server object."""
        row = self.record(path)
        if row is None or not row["wsid"]:
            return False
        try:
            with open(self.requests_log, "rb") as log:
                records = log.read().split(b"\nEND\n")
        except OSError:
            return False
        wanted = re.compile(rb"^REQUEST PUT \S*[?&]OBJ=%s(&|\s|$)" % re.escape(row["wsid"].encode()))
        return any(wanted.match(record.lstrip(b"\n")) and re.search(rb"(?im)^H X-QRN-CONTENTRANGE:", record)
                   for record in records)

    def await_upload(self, step, path, text):
        served = os.path.join(self.root, path)

        def up():
            try:
                with open(served, encoding="utf-8") as f:
                    return f.read() == text
            except OSError:
                return False
        self.wait_for(step, "the upload of %s on the server" % path, up, SHELL_SECONDS)

    def await_record(self, step, path, expected):
        self.wait_for(step, "the engine's record of %s as %s" % (path, expected),
                      lambda: (lambda r: r is not None and overlay_of_record(r) == expected)(self.record(path)),
                      SHELL_SECONDS)

    def main(self):
        if not os.path.isfile(self.extension):
            raise RoadFailure("build", "the shell extension is missing (%s)" % self.extension)
        began = self.set_up()
        self.await_trees("initial", "the server's tree in the sync folder", seconds=SHELL_SECONDS)
        _, counters = self.wait_for("in sync", "the engine's report of the root in sync",
                                    lambda: (lambda r: r if r[0] else None)(self.in_sync()), 120)
        self.say("initial", "%d files arrived in %.1f s; the engine reports the root in sync (%s)" % (
            sum(1 for v in tree_of(self.root).values() if v is not None), time.monotonic() - began,
            ", ".join("%s %s" % item for item in counters.items())))
        self.install()

        # (1) A synced file.
        self.await_record("synced", SYNCED, "ZorelStateOK")
        self.say("synced", self.check("synced", SYNCED, "ZorelStateOK"))

        # (2) A local edit whose upload the adapter holds back.
        pending = "edited in the sync folder, its upload held back\n"
        self.edit_held(PENDING, pending)
        self.wait_for("pending", "the upload of %s at the adapter" % PENDING, lambda: self.held(PENDING), SHELL_SECONDS)
        self.await_record("pending", PENDING, "ZorelStateDataModified")
        _, counters = self.in_sync()
        self.say("pending", "%s; the root's counters: %s" % (self.check("pending", PENDING, "ZorelStateDataModified"),
                                                             ", ".join("%s %s" % item for item in counters.items())))
        open(self.let_go[PENDING], "w").close()
        self.await_upload("pending", PENDING, pending)
        self.await_record("pending", PENDING, "ZorelStateOK")
        self.say("pending", "let go, the upload arrived: %s" % self.check("pending", PENDING, "ZorelStateOK", True))

        # (3) An edit on both sides at once: the local one goes up (held back until the road has asked).
        local = "edited in the sync folder while the server's copy changed\n"
        server_copy = os.path.join(self.place, "server conflict")
        with open(server_copy, "w", encoding="utf-8") as out:
            out.write("edited on the server at the same time\n")
        self.edit_held(CONFLICT, local)
        self.curl("conflict", ["-T", server_copy, self.dav_url(CONFLICT)])
        self.say("conflict", "%s edited in the sync folder and on the server (curl) at once" % CONFLICT)
        self.wait_for("conflict", "the upload of the local %s at the adapter" % CONFLICT, lambda: self.held(CONFLICT),
                      SHELL_SECONDS)
        self.await_record("conflict", CONFLICT, "ZorelStateDataModified")
        self.say("conflict", self.check("conflict", CONFLICT, "ZorelStateDataModified"))
        open(self.let_go[CONFLICT], "w").close()
        self.await_upload("conflict", CONFLICT, local)
        self.await_trees("conflict", "the local content of %s on both sides" % CONFLICT,
                         lambda tree: tree.get(CONFLICT) == local.encode("utf-8"))
        self.await_record("conflict", CONFLICT, "ZorelStateOK")
        self.say("conflict", "let go, the local content won and went up: %s" % self.check("conflict", CONFLICT, "ZorelStateOK",
                                                                                           True))
        # (4) The menu's "Show in Zorel Web Client", clicked as the file manager clicks it.
        self.open_in_web_client()

        # The engine's word on the edit made on both sides: its trace is whole once the client has ended.
        self.quit_client()
        if [line for line in self.client_messages("conflicting changes") if "preferring FS" in line]:
            self.say("conflict", "the engine traced the edit on both sides: \"conflicting changes, preferring FS\"")
        else:
            self.say("conflict", "the engine took the server's edit first, then the local edit went up")

    def open_in_web_client(self):
        bin_folder = os.path.join(self.place, "browser")
        os.makedirs(bin_folder)
        os.makedirs(self.opened)
        browser = os.path.join(bin_folder, "chrome.exe")
        with open(browser, "w", encoding="utf-8") as out:
            out.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" > '%s/$$.part'\nmv '%s/$$.part' '%s/$$.url'\n"
                      % (self.opened, self.opened, self.opened))
        os.chmod(browser, 0o755)
        answers = self.ask("open", SYNCED, {"PATH": bin_folder + ":/usr/bin:/bin"}, invoke=0)
        if answers["entries"][:1] != ["Show in Zorel Web Client"]:
            raise RoadFailure("open", "the first entry of the command menu is %s" % answers["entries"][:1])
        if answers["invoked"] != "0 00000000":
            raise RoadFailure("open", "the click on \"Show in Zorel Web Client\" answered %s" % answers["invoked"])

        def opened():
            return [open(os.path.join(self.opened, f), encoding="utf-8").read().strip()
                    for f in sorted(os.listdir(self.opened)) if f.endswith(".url")]
        addresses = self.wait_for("open", "the web client's address at the browser", opened, 60)
        file_row, folder_row = self.record(SYNCED), self.record(os.path.dirname(SYNCED))
        if file_row is None or folder_row is None or not file_row["wsid"] or not folder_row["wsid"]:
            raise RoadFailure("open", "the engine's store names no server object of %s or its folder" % SYNCED)
        expected = "%sqrnasp/content/bin/qrnvext.dll?mx=%s&venv_selection=[%s]&cm=1" % (
            self.url, folder_row["wsid"], file_row["wsid"])
        if addresses != [expected]:
            raise RoadFailure("open", "the browser was given %s, not %s" % (addresses, expected))
        self.say("open", "\"Show in Zorel Web Client\" clicked (Invoke 00000000): the server objects of %s (%s) and "
                 "of its folder (%s), which the extension has from the desktop client's item information, went to the "
                 "browser as %s" % (SYNCED, file_row["wsid"], folder_row["wsid"], expected))


def main():
    arguments = qivroad.plain_arguments("qivroad_shell.py")
    if arguments is None:
        return 2
    build, keep, until = arguments
    road = ShellRoad(build, keep, until)
    try:
        return qivroad.drive(road)
    except RoadStop:
        return 0


if __name__ == "__main__":
    sys.exit(main())
