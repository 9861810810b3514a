#!/usr/bin/env python3
"""Writes a large WebDAV multistatus answer for the XML reader's tests and benchmark.

Usage: tools/gen_multistatus.py SIZE OUTFILE [SEED]

SIZE is the least number of bytes to write (suffixes K and M allowed). The responses alternate
between the form of nginx's dav-ext module (one "D" prefix declared on the root) and that of Apache's
mod_dav (prefixes declared on each response, properties in a default namespace of their own, typed
attributes), with names that need escaping, non-ASCII text, character references, CDATA sections
and entity references in attribute values. No element that declares namespaces contains another
of the same name. The same SIZE and SEED give the same file.
"""

import random
import sys
import urllib.parse

WORDS = ["Bericht", "\u00dcbersicht", "M\u00e4rz", "Preise \u20ac", "Rabatte & Skonto", "<Entwurf>",
         "\u65e5\u672c\u8a9e", "caf\u00e9", "na\u00efve", "quote's \"x\"", "Stra\u00dfe", "\u0416\u0443\u0440\u043d\u0430\u043b",
         "plan", "2024", "Q3", "final", "v2"]
EXTS = [".txt", ".docx", ".xlsx", ".pdf", ".odt", ""]


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def attr(text):
    return esc(text).replace('"', "&quot;")


def name(rng):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3))) + rng.choice(EXTS)


def nginx_response(rng, path, display, collection):
    out = ["<D:response>\n<D:href>%s</D:href>\n<D:propstat>\n<D:prop>\n" % esc(path)]
    out.append("<D:displayname>%s</D:displayname>\n" % esc(display))
    if not collection:
        out.append("<D:getcontentlength>%d</D:getcontentlength>\n" % rng.randint(0, 10**9))
    out.append("<D:getlastmodified>Tue, 14 Nov 2023 22:13:%02d GMT</D:getlastmodified>\n" % rng.randint(0, 59))
    out.append("<D:resourcetype>%s</D:resourcetype>\n" % ("<D:collection/>" if collection else ""))
    out.append("</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n")
    return "".join(out)


def apache_response(rng, path, display, collection):
    out = ['<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/" xmlns:g0="urn:x-qiv:custom">\n']
    out.append("<D:href>%s</D:href>\n<D:propstat>\n<D:prop>\n" % esc(path))
    out.append("<lp1:resourcetype>%s</lp1:resourcetype>\n" % ("<D:collection/>" if collection else ""))
    out.append('<lp1:creationdate xmlns:b="urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/" '
               'b:dt="dateTime.tz">2023-11-14T22:13:%02dZ</lp1:creationdate>\n' % rng.randint(0, 59))
    out.append('<displayname xmlns="DAV:">%s</displayname>\n' % esc(display))
    out.append('<g0:comment g0:lang="de" note="%s">' % attr(rng.choice(WORDS) + " & " + rng.choice(WORDS)))
    kind = rng.randint(0, 2)
    if kind == 0:
        out.append("<![CDATA[%s <b>&amp; raw]]>" % rng.choice(WORDS))
    elif kind == 1:
        out.append("Preis &#x20AC;&#8364; &lt;%d&gt;" % rng.randint(0, 999))
    else:
        out.append(esc(name(rng)))
    out.append("</g0:comment>\n")
    if not collection:
        out.append("<lp1:getcontentlength>%d</lp1:getcontentlength>\n" % rng.randint(0, 10**9))
        out.append('<lp2:executable>%s</lp2:executable>\n' % rng.choice("TF"))
    out.append("<D:supportedlock>\n<D:lockentry>\n<D:lockscope><D:exclusive/></D:lockscope>\n"
               "<D:locktype><D:write/></D:locktype>\n</D:lockentry>\n</D:supportedlock>\n")
    out.append("</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n")
    out.append('<D:propstat>\n<D:prop>\n<quota-used-bytes xmlns="DAV:"/>\n</D:prop>\n'
               "<D:status>HTTP/1.1 404 Not Found</D:status>\n</D:propstat>\n</D:response>\n")
    return "".join(out)


def parse_size(text):
    scale = {"K": 1024, "M": 1024 * 1024}.get(text[-1:].upper(), 1)
    return int(text[:-1] if scale != 1 else text) * scale


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    size = parse_size(argv[1])
    rng = random.Random(int(argv[3]) if len(argv) > 3 else 41)
    written = 0
    with open(argv[2], "w", encoding="utf-8", newline="\n") as f:
        head = '<?xml version="1.0" encoding="utf-8" ?>\n<D:multistatus xmlns:D="DAV:">\n'
        f.write(head)
        written += len(head.encode("utf-8"))
        n = 0
        while written < size:
            display = name(rng)
            collection = rng.random() < 0.2
            path = "/dav/%d/%s%s" % (n // 100, urllib.parse.quote(display), "/" if collection else "")
            make = apache_response if n % 2 else nginx_response
            chunk = make(rng, path, display, collection)
            f.write(chunk)
            written += len(chunk.encode("utf-8"))
            n += 1
        f.write("</D:multistatus>\n")


if __name__ == "__main__":
    main(sys.argv)
