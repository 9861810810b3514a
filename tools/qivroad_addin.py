#!/usr/bin/env python3
"""The add-in road: a server document opened for editing through the desktop client in the stand-in
Word, which loads the Office add-in by its registered class; a bound field of the document's fields
changed and saved; the server's copy holds the new value.

Usage: qivroad_addin.py BUILD_DIR [--keep] [--until STEP]

The road of tools/qivroad.py up to the client's entry for the document, in a private place of its own
(removed at the end unless --keep): the document server on loopback, the client UI process's stand-in,
the desktop client started as the UI process starts it and a browser extension's "DocLoad" for editing.
The document is the main road's, given a fields part (customXml/item1.xml, the fields namespace) whose
record holds the field "title" and one plain-text content control bound to it and tagged with its
reference, as the add-in makes its controls. It lies on the server as a document-management object:
its address is the server's document path ("qrndav/road.docx") with the object's address ("OBJ="),
so the add-in knows it for a server document of the road's server. The add-in's user context is the
road's: before Word starts, the client's context keys of the road's server and user hold their
address and user ("DomainHref", "UserId") as the client records them once its user logged in, and
the client's current top-level context is that one, as the add-in records it once it moved to a
document of it. The add-in library is registered as its installer registers it (DllInstall "user",
through tools/qivword --install), and .docx opens in tools/qivword: the stand-in Word, which loads the
add-in by its class as Word loads it at start-up, opens the client's work file through Documents.Open
and holds it open. The road types a new title into the control and leaves it, saves (Word's Save
tells the add-in, DocumentBeforeSave, before it writes) and quits, through a named pipe.

One line per step as it happens, with the seconds since the start. Status 0 only when the save went
up, the server's copy is that save byte for byte and its fields part (read with `unzip -p`) holds the
new title, the add-in marked that field as changed and recorded the fields its controls show (the
bound-fields part, which only the add-in's save of a server document writes), the add-in called
Word's objects while Word told it of the save, no lock is held and no entry or work file is left; else
"qivroad-addin: step STEP failed: WHY" and status 1 (2 for a wrong command line).
"""
import os
import re
import signal
import sqlite3
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qivroad  # noqa: E402
from qivroad import RoadFailure, RoadStop, layer_path  # noqa: E402

# The main add-in of Word, as its library registers it.
WORD_ADDIN = "{F4D1BDB3-11FF-4288-A7D5-43723E19AEDF}"
FIELDS_NS = "http://schemas.quendrix.com/zorel/2007/fields"
BOUND_NS = "http://schemas.quendrix.com/zorel/2020/boundfields"
# The document's object on the document-management server, as its address names it.
ROAD_OBJECT = "QOZ.1.206.1.1"
CLIENT_KEY = "SOFTWARE\\QUENDRIX\\QUENDRIXZORELCX23"
ITEM_ID = "{6C3A0F9E-2B1D-4E55-9A47-0D1E2F3A4B5C}"
FIRST_TITLE = "Draft title"
NEW_TITLE = "Title typed in Word on the road"
FIELD_XPATH = "/*[name()='f:fields']/*[name()='f:record']/*[name()='f:field' and @ref='title']/@text"


def fields_part(title):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<f:fields xmlns:f="%s" version="7">'
            '<f:record><f:field ref="title" text="%s" edit="true"/></f:record>'
            '<f:display text="Form"><f:field ref="title" text="Title"/></f:display></f:fields>' % (FIELDS_NS, title))


def with_fields(source, target):
    """The package at source with the fields part and a paragraph holding a plain-text control bound
    to the title, written to target."""
    control = ('<w:p><w:r><w:t xml:space="preserve">Title: </w:t></w:r><w:sdt><w:sdtPr><w:alias w:val="Title"/><w:tag w:val="title"/>'
               '<w:dataBinding w:xpath="%s" w:storeItemID="%s"/><w:text/></w:sdtPr><w:sdtContent><w:r><w:t>%s</w:t>'
               '</w:r></w:sdtContent></w:sdt></w:p>' % (FIELD_XPATH.replace("'", "&apos;"), ITEM_ID, FIRST_TITLE))
    props = ('<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n<ds:datastoreItem ds:itemID="%s" '
             'xmlns:ds="http://schemas.openxmlformats.org/officeDocument/2006/customXml"><ds:schemaRefs/>'
             '</ds:datastoreItem>' % ITEM_ID)
    with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as new:
        for item in old.infolist():
            data = old.read(item.filename)
            if item.filename == "word/document.xml":
                text = data.decode("utf-8")
                cut = text.rfind("<w:sectPr")
                if cut < 0:
                    cut = text.rfind("</w:body>")
                text = text[:cut] + control + text[cut:]
                data = text.encode("utf-8")
            elif item.filename == "[Content_Types].xml":
                text = data.decode("utf-8")
                data = text.replace("</Types>", '<Override PartName="/customXml/itemProps1.xml" ContentType='
                                    '"application/vnd.openxmlformats-officedocument.customXmlProperties+xml"/>'
                                    "</Types>").encode("utf-8")
            new.writestr(item, data)
        new.writestr("customXml/item1.xml", fields_part(FIRST_TITLE))
        new.writestr("customXml/itemProps1.xml", props)
        new.writestr("customXml/_rels/item1.xml.rels",
                     '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.'
                     'openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.'
                     'openxmlformats.org/officeDocument/2006/relationships/customXmlProps" Target="itemProps1.xml"/>'
                     '</Relationships>')


def custom_parts(package):
    """The package's custom XML parts by namespace (the first part of each), as `unzip -p` reads them."""
    names = subprocess.run(["unzip", "-Z1", package], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           check=False).stdout.split()
    parts = {}
    for name in sorted(n for n in names if re.match(r"customXml/item\d+\.xml$", n)):
        text = subprocess.run(["unzip", "-p", package, name], stdin=subprocess.DEVNULL, capture_output=True,
                              check=False).stdout.decode("utf-8", "replace")
        found = re.search(r'xmlns:f=["\']([^"\']*)["\']', text)
        if found and found.group(1) not in parts:
            parts[found.group(1)] = (name, text)
    return parts


def title_in(package, namespace=FIELDS_NS):
    """The title of the package's part of the namespace (the fields part by default); None when there is none."""
    name, text = custom_parts(package).get(namespace, (None, ""))
    found = re.search(r'<f:field ref="title"[^>]* text="([^"]*)"', text)
    return found.group(1) if found else None


class AddInRoad(qivroad.Road):
    def __init__(self, build, keep, until):
        super().__init__(build, keep, until)
        self.tool["qivword"] = os.path.join(self.build, "tools/qivword")
        self.addin_library = os.path.join(self.build, "clients/office/liboxQuendrixZorel2364.so")

    def make_document(self):
        super().make_document()
        # On the server the document is an object of the document-management path.
        served = os.path.join(self.root, "qrndav")
        os.makedirs(served)
        plain = self.document
        self.document = os.path.join(served, "road.docx")
        with_fields(plain, self.document)
        os.unlink(plain)
        os.rmdir(os.path.dirname(plain))
        if title_in(self.document) != FIRST_TITLE:
            raise RoadFailure("document", "the fields part did not go into road.docx")
        self.say("fields", 'road.docx holds a fields part, its field "title" is "%s", shown by a bound control'
                 % FIRST_TITLE)

    def start_server(self):
        super().start_server()
        self.document_url = self.url + "qrndav/road.docx?OBJ=" + ROAD_OBJECT

    def start_client(self, step="client"):
        super().start_client(step)
        domain, user = self.context_key()
        # The context as the client records it once its user logged in, and as the add-in's current
        # top-level one, which the add-in records once it moved to a document of that context.
        for key, name, text in (("%s\\%s" % (CLIENT_KEY, domain), "DomainHref", self.url),
                                ("%s\\%s\\%s" % (CLIENT_KEY, domain, user), "UserId", qivroad.USER),
                                (CLIENT_KEY, "toplevel", "%s\\%s" % (domain, user))):
            self.run([self.tool["qivreg"], "set", key, name, text], "context")
        self.say("context", "the add-in's current top-level context is the client's: %s\\%s (%s and %s)"
                 % (domain, user, self.url, qivroad.USER))

    def context_key(self):
        """The names of the client's keys of the road's context: the domain key of the road's server
        (host and port) and below it the key of the road's user, once the client made them."""
        path = os.path.join(self.env["QIVPLAT_HOME"], "registry", "HKCU.db")
        domain = "[127.0.0.1]{%d}" % self.port
        folded = ("%s\\%s" % (CLIENT_KEY, domain)).upper().encode("utf-16-be")

        def found():
            try:
                db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)
            except sqlite3.Error:
                return None
            try:
                key = db.execute("SELECT id FROM keys WHERE path = ?", (folded,)).fetchone()
                if key is None:
                    return None
                for (name,) in db.execute("SELECT name FROM keys WHERE parent = ?", (key[0],)).fetchall():
                    if bytes(name).decode("utf-16-le").lower() == qivroad.USER:
                        return domain, bytes(name).decode("utf-16-le")
                return None
            except sqlite3.Error:
                return None
            finally:
                db.close()
        return self.wait_for("context", "the client's keys of %s and %s" % (self.url, qivroad.USER), found, 30)

    # ---- the application's part ----
    def register_application(self):
        if not os.path.isfile(self.addin_library):
            raise RoadFailure("build", "the add-in library is missing (%s)" % self.addin_library)
        out = self.run([self.tool["qivword"], "--install", self.addin_library, "user"], "add-in").strip()
        if out != "installed 00000000":
            raise RoadFailure("add-in", "the add-in's registration answered " + out)
        self.say("add-in", "%s registered for the user as its installer registers it" %
                 os.path.basename(self.addin_library))
        self.commands = os.path.join(self.place, "word.commands")
        self.answers_file = os.path.join(self.place, "word.answers")
        os.mkfifo(self.commands, 0o600)
        # Under Word's program name, which the client's tool policy knows as a document application.
        starter = os.path.join(self.place, "bin", "winword")
        os.makedirs(os.path.dirname(starter))
        os.symlink(self.tool["qivword"], starter)
        command = '"%s" --addin %s --commands "%s" --answers "%s" "%%1"' % (
            layer_path(starter), WORD_ADDIN, self.commands, self.answers_file)
        for key, text in (("Software\\Classes\\.docx", "QivRoad.Word"),
                          ("Software\\Classes\\QivRoad.Word\\shell\\open\\command", command)):
            self.run([self.tool["qivreg"], "set", key, "", text], "application")
        self.say("application", ".docx opens in the stand-in Word: " + command)
        self.answered = 0

    def word_answers(self):
        try:
            with open(self.answers_file, encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n") for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def word_answer(self, step, expected, seconds=60):
        def next_answer():
            lines = self.word_answers()
            return lines[self.answered] if len(lines) > self.answered else None
        line = self.wait_for(step, "Word's answer", next_answer, seconds)
        self.answered += 1
        if not line.startswith(expected):
            raise RoadFailure(step, "Word answered %r, not %s" % (line, expected))
        return line

    def word_command(self, step, command, expected):
        # Opened read and write, the pipe never blocks here; Word keeps it open for reading.
        fd = os.open(self.commands, os.O_RDWR)
        try:
            os.write(fd, (command + "\n").encode("utf-8"))
        finally:
            os.close(fd)
        return self.word_answer(step, expected)

    def start_editor(self):
        def opened():
            if self.word_answers():
                return True
            self.check_tool_start()
            if (self.entries() or {}).get(self.entry) is None:
                raise RoadFailure("open", "the client removed the entry without opening the document" +
                                  self.messages_suffix())
            return False

        self.wait_for("open", "the stand-in Word with the work file", opened, 90)
        self.word_answer("open", "opened")
        started = self.wait_for("open", "the client's tracking of the application", self.tracking_started, 60)
        self.wait_for("open", "the application's first seconds", lambda: time.time() >= started + 3, 10)
        self.say("open", "the stand-in Word, started by the client, has %s open with the add-in loaded; tracked "
                 "since %s" % (os.path.basename(self.work), time.strftime("%H:%M:%S", time.localtime(started))))

    def edit_and_close(self, original):
        self.relocks = 0
        self.unlocked = False
        self.start_editor()
        self.saves = []
        typed = self.word_command("field", "type 1 " + NEW_TITLE, "typed").split(" ", 2)[2]
        if typed != NEW_TITLE:
            raise RoadFailure("field", "Word stored %r into the field, not the typed title" % typed)
        self.say("field", 'the title typed into its control: the fields store holds "%s"' % typed)
        self.wait_for("save", "a second after the last change of the work file",
                      lambda: int(time.time()) > int(os.stat(self.work).st_mtime), 5)
        answer = self.word_command("save", "save", "saved").split()
        size, self.add_in_calls, self.add_in_members = int(answer[1]), int(answer[4]), answer[5]
        self.saves.append(open(self.work, "rb").read())
        if title_in(self.work) != NEW_TITLE:
            raise RoadFailure("save", "the saved work file's fields part does not hold the new title")
        self.say("save", "Word saved %d bytes (the add-in told first)" % size)
        self.wait_for_upload(1, size)
        self.word_command("close", "quit", "closed")
        self.say("close", "the stand-in Word ended")

        def finished():
            for method, target, headers, _ in self.server_requests():
                self.note_request(method, target, headers)
            return self.unlocked
        self.wait_for("unlock", "the client's UNLOCK", finished)
        self.wait_for("entry removed", "the end of the entry", lambda: self.entries() == {} or
                      (self.entries() is not None and self.entry not in self.entries()))
        self.say("entry removed", self.entry)

    def close(self):
        # A road that failed while Word runs: Word is told to quit as the user would end it.
        if getattr(self, "answered", 0) and not any(l == "closed" for l in self.word_answers()):
            try:
                fd = os.open(self.commands, os.O_RDWR | os.O_NONBLOCK)
                os.write(fd, b"quit\n")
                os.close(fd)
                self.wait_for("close", "Word's end", lambda: any(l == "closed" for l in self.word_answers()), 20)
            except (OSError, RoadFailure):
                pass
        super().close()

    def final_check(self):
        copy = open(self.document, "rb").read()
        self.say("server copy", "%s, %d bytes" % (self.document_url, len(copy)))
        if copy != self.saves[-1]:
            raise RoadFailure("server copy", "the server's copy is not Word's save byte for byte")
        parts = custom_parts(self.document)
        for namespace, what in ((FIELDS_NS, "fields part"), (BOUND_NS, "bound-fields part")):
            if namespace in parts:
                name, text = parts[namespace]
                print("---- the server's %s (unzip -p road.docx %s) ----\n%s\n----" % (what, name, text.strip()),
                      flush=True)
        title = title_in(self.document)
        if title != NEW_TITLE:
            raise RoadFailure("server copy", "the server's fields part holds the title %r" % title)
        self.say("server copy", 'the field "title" holds "%s"' % title)
        # The add-in's work on a server document: the change marked on the field, and the fields the
        # controls show recorded at the save (with their texts as the add-in read them when Word opened
        # the document).
        fields = custom_parts(self.document)[FIELDS_NS][1]
        if not re.search(r'<f:field ref="title"[^>]* dirty="true"', fields):
            raise RoadFailure("add-in", "the add-in did not mark the field as changed in the server's fields part")
        bound = title_in(self.document, BOUND_NS)
        if bound is None:
            raise RoadFailure("add-in", "the server's copy has no bound-fields part naming the field: the add-in did "
                              "not save it as a server document")
        self.say("add-in", 'it saved a server document: the field is marked changed (dirty), and the bound-fields '
                 'part names "title", shown by a control (read as "%s" when Word opened it)' % bound)
        if self.add_in_calls == 0:
            raise RoadFailure("add-in", "the add-in asked nothing of Word while Word told it of the save")
        self.say("add-in", "told of the save before Word wrote the file, the add-in made %d calls of Word's "
                 "objects: %s" % (self.add_in_calls, self.add_in_members.replace(",", ", ")))
        self.check_no_lock()
        if os.path.exists(self.work):
            raise RoadFailure("cleanup", "the work file is still there: " + self.work)
        left = self.entries()
        if left:
            raise RoadFailure("cleanup", "entries are left: " + ", ".join(sorted(left)))
        self.say("done", "the server holds the field's new value, no lock, no entry, no work file")


def main():
    arguments = qivroad.plain_arguments("qivroad_addin.py")
    if arguments is None:
        return 2
    build, keep, until = arguments
    road = AddInRoad(build, keep, until)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        road.main()
        return 0
    except RoadStop as stop:
        print("qivroad-addin: stopped after step %s as asked" % stop, flush=True)
        return 0
    except RoadFailure as failure:
        road.aftermath(failure)
        print("qivroad-addin: step %s failed: %s" % (failure.step, failure.why), flush=True)
        return 1
    finally:
        road.close()


if __name__ == "__main__":
    sys.exit(main())
