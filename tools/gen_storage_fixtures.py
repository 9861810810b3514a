#!/usr/bin/python3
# Makes the Word documents of platform/testing/data/storage with LibreOffice from userprops.fodt:
#   userprops.doc  its user-defined properties (a text, a number, a truth value and a date)
#   encrypted.doc  the same document saved with the password "secret"
# The encrypted one needs LibreOffice's Python bridge (python3-uno); the rest only soffice.
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, "..", "platform", "testing", "data", "storage")
source = os.path.join(data, "userprops.fodt")


def main():
    work = tempfile.mkdtemp()
    env = {"HOME": work, "PATH": "/usr/bin:/bin"}
    try:
        subprocess.run(["soffice", "--headless", "--convert-to", "doc", "--outdir", work, source], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(work, "userprops.doc"), os.path.join(data, "userprops.doc"))
        import uno  # noqa: E402 (only here: the plain conversion above needs no bridge)
        from com.sun.star.beans import PropertyValue

        def value(name, v):
            p = PropertyValue()
            p.Name, p.Value = name, v
            return p

        office = subprocess.Popen(["soffice", "--headless", "--invisible", "--norestore",
                                   "--accept=socket,host=127.0.0.1,port=2399;urp;"], env=env)
        context = None
        for _ in range(60):
            try:
                local = uno.getComponentContext()
                resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
                context = resolver.resolve("uno:socket,host=127.0.0.1,port=2399;urp;StarOffice.ComponentContext")
                break
            except Exception:
                time.sleep(0.5)
        if context is None:
            office.kill()
            return 1
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(source)), "_blank", 0,
                                           (value("Hidden", True),))
        target = uno.systemPathToFileUrl(os.path.abspath(os.path.join(data, "encrypted.doc")))
        doc.storeToURL(target, (value("FilterName", "MS Word 97"), value("Password", "secret")))
        doc.close(True)
        try:
            desktop.terminate()
        except Exception:
            pass
        office.wait(timeout=60)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
