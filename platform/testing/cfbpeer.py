#!/usr/bin/python3
# A second reader of compound files for the storage tests, built on python3-olefile.
#   cfbpeer.py list FILE         one line per element: path, kind, size, FNV-1a 64 of a stream's bytes
#                                (class of a storage); the root's class first
#   cfbpeer.py props FILE STREAM the first section of a property-set stream, "id value" per line; the
#                                stream's name may spell control characters as \xNN
#   cfbpeer.py meta FILE         title and author of the summary information
import sys

import olefile


def fnv(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def shown(name):
    return "".join("\\x%02x" % ord(c) if ord(c) < 0x20 else c for c in name)


def main():
    command, path = sys.argv[1], sys.argv[2]
    ole = olefile.OleFileIO(path)
    if command == "list":
        print("root class %s" % ole.root.clsid)
        lines = []
        for entry in ole.listdir(streams=True, storages=True):
            name = "/".join(shown(part) for part in entry)
            kind = ole.get_type(entry)
            if kind == olefile.STGTY_STREAM:
                data = ole.openstream(entry).read()
                lines.append("%s stream %d %s" % (name, len(data), fnv(data)))
            else:
                lines.append("%s storage %s" % (name, ole.getclsid(entry)))
        for line in sorted(lines):
            print(line)
    elif command == "props":
        props = ole.getproperties(sys.argv[3].encode("latin-1").decode("unicode_escape"))
        for key in sorted(props):
            value = props[key]
            if isinstance(value, bytes):
                value = value.hex()
            print("%d %s" % (key, value))
    elif command == "meta":
        meta = ole.get_metadata()
        print("title %s" % meta.title.decode("latin-1") if meta.title else "title -")
        print("author %s" % meta.author.decode("latin-1") if meta.author else "author -")
    return 0


if __name__ == "__main__":
    sys.exit(main())
