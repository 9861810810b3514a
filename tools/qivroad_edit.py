#!/usr/bin/python3
"""The document's application on the road of tools/qivroad.py: LibreOffice headless, driven through
its Python bridge (python3-uno, so the system's Python), edits one document as a user would.

Usage: qivroad_edit.py DOCUMENT PROFILE
       qivroad_edit.py --attach PIPE DOCUMENT

The first form starts soffice with a profile of its own (PROFILE, a folder) listening on a private
pipe and opens DOCUMENT; the second attaches to a LibreOffice that another program started with
"--accept=pipe,name=PIPE;urp;" and DOCUMENT (the desktop client starting the document's application),
and waits for DOCUMENT to be open in it. Then it takes one command per line on standard input,
answering each on standard output once it is carried out:
  type TEXT   a new paragraph with TEXT at the end of the body      -> "typed"
  save        the document is stored in place, in its own format    -> "saved N BYTES" (N counts from 1)
  quit        the document is closed and LibreOffice ends           -> "closed", then the program ends
It writes "opened" once the document is open. The end of standard input counts as "quit". Any failure
is written as "failed WHAT: WHY" on standard output and ends the program with status 1.
"""
import os
import subprocess
import sys
import time

import uno  # noqa: E402 (LibreOffice's bridge: run with /usr/bin/python3)
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException
from com.sun.star.text.ControlCharacter import PARAGRAPH_BREAK


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def connect(pipe, office):
    """The office's context through its pipe; None when it ended (office) or never answered."""
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    # LibreOffice makes its pipe once its start-up is done: until then a connection is refused.
    for _ in range(600):
        if office is not None and office.poll() is not None:
            return None
        try:
            return resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
        except NoConnectException:
            time.sleep(0.1)
    return None


def open_document(desktop, document):
    """The component of DOCUMENT among those the office has open; None while it is not there."""
    url = uno.systemPathToFileUrl(document)
    components = desktop.getComponents().createEnumeration()
    while components.hasMoreElements():
        component = components.nextElement()
        if hasattr(component, "getURL") and component.getURL() == url:
            return component
    return None


def edit(doc, document):
    say("opened")
    saves = 0
    for line in sys.stdin:
        command, _, argument = line.rstrip("\n").partition(" ")
        if command == "type":
            text = doc.getText()
            text.insertControlCharacter(text.getEnd(), PARAGRAPH_BREAK, False)
            text.insertString(text.getEnd(), argument, False)
            say("typed")
        elif command == "save":
            doc.store()
            saves += 1
            say("saved %d %d" % (saves, os.path.getsize(document)))
        elif command == "quit":
            break
        else:
            say("failed command: unknown command " + command)
            return 1
    doc.close(True)
    say("closed")
    return 0


def main():
    attach = len(sys.argv) == 4 and sys.argv[1] == "--attach"
    if len(sys.argv) != 3 and not attach:
        sys.stderr.write("usage: qivroad_edit.py DOCUMENT PROFILE | --attach PIPE DOCUMENT\n")
        return 2
    office = None
    if attach:
        pipe, document = sys.argv[2], os.path.abspath(sys.argv[3])
    else:
        document, profile = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
        os.makedirs(profile, exist_ok=True)
        pipe = "qivroad%d" % os.getpid()
        office = subprocess.Popen(["soffice", "-env:UserInstallation=" + uno.systemPathToFileUrl(profile),
                                   "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
                                   "--accept=pipe,name=%s;urp;" % pipe],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    desktop = None
    try:
        context = connect(pipe, office)
        if context is None:
            say("failed start: LibreOffice did not answer on its pipe")
            return 1
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        if attach:
            doc = None
            for _ in range(600):
                doc = open_document(desktop, document)
                if doc is not None:
                    break
                time.sleep(0.1)
        else:
            doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(document), "_blank", 0,
                                               (prop("Hidden", True),))
        if doc is None:
            say("failed open: LibreOffice does not have " + document + " open")
            return 1
        return edit(doc, document)
    except Exception as error:  # the bridge reports everything as exceptions of its own
        say("failed edit: %s" % error)
        return 1
    finally:
        if desktop is not None:
            try:
                desktop.terminate()
            except Exception:
                pass  # terminate ends the bridge under our feet
        if office is not None:
            try:
                office.wait(timeout=60)
            except subprocess.TimeoutExpired:
                office.kill()
                office.wait()


if __name__ == "__main__":
    sys.exit(main())
