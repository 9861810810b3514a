#!/usr/bin/python3
# Edits a text document the way a user does in the office suite: the suite runs headless on a private
# profile, the document is opened, text is added and the document is saved in its own format.
#   unoedit.py create FILE PROFILE   a new text document "first version" saved as FILE (ODF)
#   unoedit.py edit FILE PROFILE     FILE opened, " edited" appended, saved in place
import os
import subprocess
import sys
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def main():
    mode, path, profile = sys.argv[1:4]
    pipe = "qivuno%d" % os.getpid()
    office = subprocess.Popen(["soffice", "-env:UserInstallation=" + uno.systemPathToFileUrl(os.path.abspath(profile)),
                               "--headless", "--invisible", "--nologo", "--norestore", "--nodefault",
                               "--accept=pipe,name=%s;urp;" % pipe],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    context = None
    # The suite takes a while to listen on a fresh profile.
    for _ in range(1200):
        try:
            context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except Exception:
            if office.poll() is not None:
                break
            time.sleep(0.1)
    if context is None:
        office.kill()
        sys.exit("the office suite did not answer")
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    url = uno.systemPathToFileUrl(os.path.abspath(path))
    if mode == "create":
        document = desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, (prop("Hidden", True),))
        document.Text.setString("first version")
        document.storeToURL(url, (prop("FilterName", "writer8"),))
    else:
        document = desktop.loadComponentFromURL(url, "_blank", 0, (prop("Hidden", True),))
        document.Text.setString(document.Text.getString() + " edited")
        document.store()
    document.close(True)
    try:
        desktop.terminate()
    except Exception:
        pass
    office.wait()


if __name__ == "__main__":
    main()
