// The core-properties and ODF metadata texts, compared byte for byte.
#include "qiv/etc/tp/source/tpdocument/predefinedfields.h"

#include <gtest/gtest.h>

#include <string>

using QivGuiBase::AnsiStr;
using QivTP::PredefinedFields;

namespace {

const std::string kDeclaration = "<?xml version='1.0' encoding='UTF-8' standalone='no' ?>\n";
const std::string kOoxmlNamespaces =
    " xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:dcterms=\"http://purl.org/dc/terms/\""
    " xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
const char kDc[] = "http://purl.org/dc/elements/1.1/";

std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

}  // namespace

TEST(PredefinedFields, NewBuildersWriteTheirNamespacesInUriOrder) {
  EXPECT_EQ(S(PredefinedFields(true).GetXML()), kDeclaration + "<cp:coreProperties" + kOoxmlNamespaces + "></cp:coreProperties>");
  EXPECT_EQ(S(PredefinedFields(false).GetXML()),
            kDeclaration +
                "<office:document-meta xmlns:ooo=\"http://openoffice.org/2004/office\""
                " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
                " xmlns:grddl=\"http://www.w3.org/2003/g/data-view#\""
                " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
                " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"><office:meta></office:meta>"
                "</office:document-meta>");
}

TEST(PredefinedFields, FieldsAttributesAndNewNamespaces) {
  PredefinedFields fields(true);
  fields.StartAttribute(AnsiStr("urn:z"), AnsiStr("root"), AnsiStr("a\"b"))
      .AddField(AnsiStr(kDc), AnsiStr("title"), AnsiStr("x < y & z"))
      .StartField(AnsiStr("http://purl.org/dc/terms/"), AnsiStr("created"))
      .StartAttribute(AnsiStr("http://www.w3.org/2001/XMLSchema-instance"), AnsiStr("type"), AnsiStr("dcterms:W3CDTF"))
      .SetValue(AnsiStr("2024-05-17T10:00:00Z"))
      .AddField(AnsiStr("urn:a"), AnsiStr("empty"), AnsiStr(""))
      .AddField(AnsiStr("urn:z"), AnsiStr("title"), AnsiStr("second"));
  EXPECT_EQ(S(fields.GetNamespace(AnsiStr("urn:z"))), "ns0");
  EXPECT_EQ(S(fields.GetNamespace(AnsiStr("urn:a"))), "ns1");
  EXPECT_EQ(S(fields.GetXML()),
            kDeclaration + "<cp:coreProperties ns0:root=\"a&quot;b\"" + kOoxmlNamespaces +
                " xmlns:ns1=\"urn:a\" xmlns:ns0=\"urn:z\"><dc:title>x &lt; y &amp; z</dc:title>"
                "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-05-17T10:00:00Z</dcterms:created>"
                "<ns1:empty></ns1:empty><ns0:title>second</ns0:title></cp:coreProperties>");

  // Every field named "title" goes, the current one among them: attributes go to the root again.
  fields.ClearField(AnsiStr("title")).StartAttribute(AnsiStr(kDc), AnsiStr("late"), AnsiStr("1")).SetValue(AnsiStr("lost"));
  EXPECT_EQ(S(fields.GetXML()),
            kDeclaration + "<cp:coreProperties ns0:root=\"a&quot;b\" dc:late=\"1\"" + kOoxmlNamespaces +
                " xmlns:ns1=\"urn:a\" xmlns:ns0=\"urn:z\">"
                "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-05-17T10:00:00Z</dcterms:created>"
                "<ns1:empty></ns1:empty></cp:coreProperties>");
}

TEST(PredefinedFields, OdfFieldsGoInsideTheMetaElement) {
  PredefinedFields fields(false);
  fields.AddField(AnsiStr(kDc), AnsiStr("title"), AnsiStr("T\xc3\xa4st"))
      .StartField(AnsiStr("urn:oasis:names:tc:opendocument:xmlns:meta:1.0"), AnsiStr("user-defined"))
      .StartAttribute(AnsiStr("urn:oasis:names:tc:opendocument:xmlns:meta:1.0"), AnsiStr("name"), AnsiStr("n'1"))
      .SetValue(AnsiStr("v"));
  const std::string text = S(fields.GetXML());
  EXPECT_NE(text.find("<office:meta><dc:title>T\xc3\xa4st</dc:title><meta:user-defined meta:name=\"n&apos;1\">v"
                      "</meta:user-defined></office:meta></office:document-meta>"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), '>') << "no line feed at the end";
}
