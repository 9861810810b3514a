#!/usr/bin/env python3
# Test peer: a file manager on a session bus (org.freedesktop.FileManager1) that records each call
# as one line, "<method> <uri> <uri> ...", in the record file, before it answers. With "refuse" it
# answers every call with an error. It prints "ready" once it owns the name.
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, record, refuse):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.record = record
        self.refuse = refuse

    def answer(self, method, uris):
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(" ".join([method] + [str(u) for u in uris]) + "\n")
        if self.refuse:
            raise dbus.exceptions.DBusException("refused", name="org.example.Test.Refused")

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        self.answer("ShowItems", uris)

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        self.answer("ShowFolders", uris)

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItemProperties(self, uris, startup_id):
        self.answer("ShowItemProperties", uris)


def main():
    address, record = sys.argv[1], sys.argv[2]
    refuse = len(sys.argv) > 3 and sys.argv[3] == "refuse"
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    manager = FileManager(bus, record, refuse)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _connection: loop.quit())
    loop.run()
    del name, manager


if __name__ == "__main__":
    main()
