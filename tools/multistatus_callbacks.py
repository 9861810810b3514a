#!/usr/bin/env python3
"""Writes the callbacks a WebDAV multistatus handler gives for a document, one per line, in the form
of the handler tests' recorder (qiv/etc/davcli/testing/handlertest.h).

Usage: tools/multistatus_callbacks.py FILE

The document is read whole with ElementTree (expat) and the callbacks are derived from the tree,
not from a stream of events: an element is a property when its first four ancestors are DAV's
multistatus, response, propstat and prop; the text an element ends with is the tail of its last
child, or, without children, the text since the element end before its start tag followed by its
own text.
"""

import re
import sys
import xml.etree.ElementTree as ET

DAV = "{DAV:}"


def quoted(text):
    out = text.replace("\\", "\\\\").replace('"', '\\"')
    return '"' + out.replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t") + '"'


def name(tag):
    return tag if tag.startswith("{") else "{}" + tag


def status(text):
    # The status line without the white space around it: "HTTP/" version, blank, code, reason.
    m = re.match(r"^HTTP/[0-9]+(?:\.[0-9]+)*[ \t]+([0-9]+)(.*)$", text.strip(" \t\r\n"), re.S)
    if not m or not 100 <= int(m.group(1)) < 600:
        return '0 ""'
    return "%d %s" % (int(m.group(1)), quoted(m.group(2).strip(" \t\r\n")))


def attributes(element):
    out = ""
    for key, value in element.attrib.items():
        out += " @%s=%s" % (name(key), quoted(value))
    return out


def callbacks(root):
    lines = []
    propset = {}

    def is_dav(element, local):
        return element.tag == DAV + local

    def walk(element, path, lead):
        depth = len(path)
        under = [is_dav(path[i], n) for i, n in enumerate(["multistatus", "response", "propstat", "prop"]) if i < depth - 1]
        in_ms = len(under) >= 1 and under[0]
        in_resp = in_ms and len(under) >= 2 and under[1]
        in_ps = in_resp and len(under) >= 3 and under[2]
        in_prop = in_ps and len(under) >= 4 and under[3]
        if depth >= 5 and in_prop:
            lines.append("PropertyAttr " + name(element.tag) + attributes(element))
        if depth == 3 and in_resp and is_dav(element, "propstat"):
            propset["description"] = ""
            propset["status"] = ""
        children = list(element)
        child_lead = lead + (element.text or "")
        for child in children:
            walk(child, path + [child], child_lead)
            child_lead = child.tail or ""
        data = (children[-1].tail or "") if children else lead + (element.text or "")
        if depth == 2 and in_ms and is_dav(element, "response"):
            lines.append("ResponseDone")
        elif depth == 3 and in_resp:
            if is_dav(element, "propstat"):
                lines.append("PropertySetDone %s %s" % (quoted(propset["description"]), status(propset["status"])))
            elif is_dav(element, "href"):
                lines.append("ResponseHref " + quoted(data))
            elif is_dav(element, "status"):
                lines.append("ResponseStat " + status(data))
            elif is_dav(element, "responsedescription"):
                lines.append("ResponseDesc " + quoted(data))
        elif depth == 4 and in_ps:
            if is_dav(element, "status"):
                propset["status"] = data
            elif is_dav(element, "responsedescription"):
                propset["description"] = data
        elif depth >= 5 and in_prop:
            lines.append("PropertyData %s %s" % (name(element.tag), quoted(data)))

    walk(root, [root], "")
    return lines


def main(argv):
    if len(argv) != 2:
        raise SystemExit(__doc__)
    root = ET.parse(argv[1]).getroot()
    sys.stdout.write("".join(line + "\n" for line in callbacks(root)))


if __name__ == "__main__":
    main(sys.argv)
