#!/usr/bin/env python3
"""Writes the SAX event stream of XML files as Python's xml.sax (expat, namespaces on) reports it.

Usage: tools/xml_sax_events.py FILE...

One line per event, in the normalised form the XML reader's tests compare with:
  SD / ED                      start and end of the document
  SPM prefix uri / EPM prefix  namespace mappings (the ends after one end tag sorted)
  SE {uri}local @{uri}local=value...   start tag, attributes in document order
  EE {uri}local                end tag
  C text                       character data, adjacent runs merged
Backslash, line feed, carriage return and tab in texts are written as \\\\, \\n, \\r and \\t.
Several files: each stream is followed by a line "=== FILE".
"""

import sys
import xml.sax
import xml.sax.handler


def escape(text):
    return (text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t"))


class Recorder(xml.sax.handler.ContentHandler):
    def __init__(self):
        super().__init__()
        self.lines = []
        self.ends = None  # the mapping ends since the last other event

    def _add(self, line):
        self._close_ends()
        if line.startswith("C ") and self.lines and self.lines[-1].startswith("C "):
            self.lines[-1] += line[2:]
        else:
            self.lines.append(line)

    def _close_ends(self):
        if self.ends is not None:
            self.lines.extend(sorted(self.ends))
            self.ends = None

    def startDocument(self):
        self._add("SD")

    def endDocument(self):
        self._add("ED")
        self._close_ends()

    def startPrefixMapping(self, prefix, uri):
        self._add("SPM %s %s" % (escape(prefix or ""), escape(uri or "")))

    def endPrefixMapping(self, prefix):
        if self.ends is None:
            self.ends = []
        self.ends.append("EPM %s" % escape(prefix or ""))

    def startElementNS(self, name, qname, attrs):
        line = "SE {%s}%s" % (escape(name[0] or ""), escape(name[1]))
        for (uri, local), value in attrs.items():
            line += " @{%s}%s=%s" % (escape(uri or ""), escape(local), escape(value))
        self._add(line)

    def endElementNS(self, name, qname):
        self._add("EE {%s}%s" % (escape(name[0] or ""), escape(name[1])))

    def characters(self, content):
        self._add("C " + escape(content))


def events(path):
    parser = xml.sax.make_parser()
    parser.setFeature(xml.sax.handler.feature_namespaces, True)
    parser.setFeature(xml.sax.handler.feature_external_ges, False)
    recorder = Recorder()
    parser.setContentHandler(recorder)
    parser.parse(path)
    return "".join(line + "\n" for line in recorder.lines)


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    out = sys.stdout
    for path in argv[1:]:
        out.write(events(path))
        if len(argv) > 2:
            out.write("=== %s\n" % path)


if __name__ == "__main__":
    main(sys.argv)
