#!/usr/bin/python3
"""Writes bound.docx, the Word document of the binding tests of the archive library: python-docx
makes the document, lxml adds content controls bound to a custom XML store (text, date, drop-down
list, check boxes, multi-line and tabbed texts, one bound to another store) in the body, a run-level
one in the header and one in a footnote, and zipfile adds two stores (beside the template's bibliography store) with their item-properties
parts. Debian: python3-docx, python3-lxml. The output is committed.

Usage: tools/gen_binding_fixture.py [OUTFILE]   (default qiv/oss/zip/testing/data/packages/bound.docx)
"""
import io
import os
import sys
import zipfile

import docx
from docx.oxml import parse_xml

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "qiv/oss/zip/testing/data/packages/bound.docx")

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
W14 = "http://schemas.microsoft.com/office/word/2010/wordml"
FIELDS = "urn:qiv:test-fields"
STORE1 = "{6C3C8BC8-F283-45AE-878A-BAB7291924A1}"
STORE2 = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"
MAP = "xmlns:f='%s'" % FIELDS


def binding(xpath, store=STORE1):
    return '<w:dataBinding w:prefixMappings="%s" w:xpath="%s" w:storeItemID="%s"/>' % (MAP, xpath, store)


def block(tag, kind, xpath, old, store=STORE1):
    return parse_xml(
        '<w:sdt xmlns:w="%s" xmlns:w14="%s"><w:sdtPr><w:alias w:val="%s"/><w:tag w:val="%s"/>%s%s</w:sdtPr>'
        '<w:sdtContent><w:p><w:r><w:rPr><w:b/></w:rPr><w:t>%s</w:t></w:r></w:p></w:sdtContent></w:sdt>'
        % (W, W14, tag, tag, binding(xpath, store), kind, old))


def inline(tag, xpath, old):
    return parse_xml(
        '<w:sdt xmlns:w="%s"><w:sdtPr><w:tag w:val="%s"/>%s<w:text/></w:sdtPr>'
        '<w:sdtContent><w:r><w:t>%s</w:t></w:r></w:sdtContent></w:sdt>' % (W, tag, binding(xpath), old))


CHECKBOX = ('<w14:checkbox><w14:checked w14:val="0"/><w14:checkedState w14:val="2612" w14:font="MS Gothic"/>'
            '<w14:uncheckedState w14:val="2610" w14:font="MS Gothic"/></w14:checkbox>')
DROPDOWN = ('<w:dropDownList w:lastValue="1"><w:listItem w:displayText="One" w:value="1"/>'
            '<w:listItem w:displayText="Two" w:value="2"/></w:dropDownList>')
DATE = ('<w:date w:fullDate="2020-01-01T00:00:00Z"><w:dateFormat w:val="dd.MM.yyyy"/><w:lid w:val="de-DE"/>'
        '<w:storeMappedDataAs w:val="dateTime"/><w:calendar w:val="gregorian"/></w:date>')

document = docx.Document()
document.add_paragraph("Bound controls")
body = document.element.body
sectPr = body[-1]
controls = [
    # The storeItemID in other letter case still names the first store.
    block("name", "<w:text/>", "/f:fields[1]/f:name[1]", "Old name", STORE1.lower()),
    block("date", DATE, "/f:fields[1]/f:date[1]", "01.01.2020"),
    block("choice", DROPDOWN, "/f:fields[1]/f:choice[1]", "One"),
    block("unknownchoice", DROPDOWN, "/f:fields[1]/f:choice2[1]", "One"),
    block("flag", CHECKBOX, "/f:fields[1]/f:flag[1]", "\u2610"),
    block("flagone", CHECKBOX, "/f:fields[1]/f:flag2[1]", "\u2612"),
    block("memo", "<w:text w:multiLine=\"1\"/>", "/f:fields[1]/f:memo[1]/f:value[1]", "old memo"),
    block("tabbed", "<w:text/>", "/f:fields[1]/f:tabbed[1]", "old tabbed"),
    block("other", "<w:text/>", "/f:fields[1]/f:name[1]", "Kept text", STORE2),
]
for control in controls:
    sectPr.addprevious(control)
footnote_ref = document.add_paragraph("With a footnote").add_run()
footnote_ref._r.append(parse_xml('<w:footnoteReference xmlns:w="%s" w:id="1"/>' % W))
header = document.sections[0].header.paragraphs[0]
header.add_run("Header: ")
header._p.append(inline("head", "/f:fields[1]/f:head[1]", "Old head"))

buffer = io.BytesIO()
document.save(buffer)

FOOTNOTES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<w:footnotes xmlns:w="%s">'
    '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
    '<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>'
    '<w:footnote w:id="1"><w:p><w:sdt><w:sdtPr><w:tag w:val="note"/>%s<w:text/></w:sdtPr>'
    '<w:sdtContent><w:r><w:t>Footnote old</w:t></w:r></w:sdtContent></w:sdt></w:p></w:footnote>'
    '</w:footnotes>' % (W, binding("/f:fields[1]/f:name[1]")))


def store(values):
    return ('<?xml version="1.0" encoding="UTF-8"?><f:fields xmlns:f="%s">%s</f:fields>' % (FIELDS, values))


ITEM1 = store('<f:name>Old name</f:name><f:date>2020-01-01</f:date><f:choice>1</f:choice><f:choice2>1</f:choice2>'
              '<f:flag>false</f:flag><f:flag2>true</f:flag2><f:memo multiline="true"><f:value>old memo</f:value>'
              '</f:memo><f:tabbed>old tabbed</f:tabbed><f:head>Old head</f:head>')
ITEM2 = '<?xml version="1.0" encoding="UTF-8"?><o:other xmlns:o="urn:qiv:other"><o:name>Other</o:name></o:other>'


def props(item_id, schemas):
    refs = "".join('<ds:schemaRef ds:uri="%s"/>' % s for s in schemas)
    return ('<?xml version="1.0" encoding="UTF-8" standalone="no"?>'
            '<ds:datastoreItem ds:itemID="%s" xmlns:ds="http://schemas.openxmlformats.org/officeDocument/2006/customXml">'
            '<ds:schemaRefs>%s</ds:schemaRefs></ds:datastoreItem>' % (item_id, refs))


def item_rels(n):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXmlProps"'
            ' Target="itemProps%d.xml"/></Relationships>' % n)


source = zipfile.ZipFile(buffer)
target = zipfile.ZipFile(OUT, "w", zipfile.ZIP_DEFLATED)
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
for info in source.infolist():
    data = source.read(info.filename)
    if info.filename == "[Content_Types].xml":
        data = data.replace(b"</Types>", (
            '<Override PartName="/word/footnotes.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>'
            '<Override PartName="/customXml/itemProps2.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.customXmlProperties+xml"/>'
            '<Override PartName="/customXml/itemProps3.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.customXmlProperties+xml"/>'
            '</Types>').encode())
        if b'Extension="xml"' not in data:
            data = data.replace(b"</Types>", b'<Default Extension="xml" ContentType="application/xml"/></Types>')
    elif info.filename == "word/_rels/document.xml.rels":
        data = data.replace(b"</Relationships>", (
            '<Relationship Id="rIdFoot" Type="%sfootnotes" Target="footnotes.xml"/>'
            '<Relationship Id="rIdItem2" Type="%scustomXml" Target="../customXml/item2.xml"/>'
            '<Relationship Id="rIdItem3" Type="%scustomXml" Target="../customXml/item3.xml"/>'
            '</Relationships>' % (REL, REL, REL)).encode())
    target.writestr(info.filename, data)
target.writestr("word/footnotes.xml", FOOTNOTES)
target.writestr("customXml/item2.xml", ITEM1)
target.writestr("customXml/itemProps2.xml", props(STORE1, ["urn:qiv:first-schema", FIELDS]))
target.writestr("customXml/_rels/item2.xml.rels", item_rels(2))
target.writestr("customXml/item3.xml", ITEM2)
target.writestr("customXml/itemProps3.xml", props(STORE2, ["urn:qiv:other"]))
target.writestr("customXml/_rels/item3.xml.rels", item_rels(3))
target.close()
print(OUT)
