// Custom document properties: reading a part's properties, the switches, updates and the written
// part, which xmllint checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/etc/tp/QivTP.h"
#include "qiv/gui/base/testing/tempfiles.h"

using QivGuiBase::AnsiStr;
using QivTP::LegacyFields;
using QivTP::SimpleLegacyField;

namespace {

// Checks the property records and their collection by feeding them a simulated scan, changing them
// and comparing the resulting state or text. A table of rows goes through Scan, which makes the
// same calls in the same order as a reader of the part, flush included. Tables of inputs cover the
// escaping, the switch names and the value types at their limits. The tests on the fixture also
// write the text to a temporary file and run xmllint on it, so that an independent parser confirms
// the result.
std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

// One property as the part would give it; a null pid or value means that the matching call is not
// made.
struct Property {
  const char* name;
  const char* pid;  // null: no attribute
  const char* type;
  const char* value;  // null: no text
};

// What a scan of custom.xml hands over, property by property.
void Scan(LegacyFields& fields, const std::vector<Property>& properties) {
  for (const Property& p : properties) {
    fields.StartField();
    // The property's attributes have to come before StartValue, since later ones are taken as
    // belonging to the value element.
    fields.SetAttribute(AnsiStr("fmtid"), AnsiStr("{D5CDD505-2E9C-101B-9397-08002B2CF9AE}"));
    fields.SetAttribute(AnsiStr("name"), AnsiStr(p.name));
    if (p.pid != nullptr) fields.SetAttribute(AnsiStr("pid"), AnsiStr(p.pid));
    fields.StartValue(AnsiStr(p.type));
    // Were this attribute not ignored, it would replace the property's name, and the tests that
    // look up or print names would fail.
    fields.SetAttribute(AnsiStr("name"), AnsiStr("ignored inside a value"));
    if (p.value != nullptr) fields.SetValue(AnsiStr(p.value));
  }
  // Without the flush the last row would remain pending and be missing from the count and the
  // output.
  fields.Flush();
}

class LegacyPart : public QivTest::TempFiles {};

}  // namespace

TEST(SimpleLegacyField, EscapeTable) {
  // Line breaks of all three forms become the same pair of escapes; "\r\r\n" is a lone "\r" and
  // then one "\r\n", so two pairs. Bytes above 127 and XML's special characters pass unchanged,
  // the latter because they are escaped only when the part is written.
  const std::pair<const char*, const char*> cases[] = {
      {"a_b", "a_x005f_b"},
      {"line1\r\nline2", "line1_x000d__x000a_line2"},
      {"lf\ncr\r", "lf_x000d__x000a_cr_x000d__x000a_"},
      {"\r\r\n", "_x000d__x000a__x000d__x000a_"},
      {"tab\t", "tab_x0009_"},
      {"\x01\x1f\x7f", "_x0001__x001f__x007f_"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"<&>", "<&>"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    // EscapeValue is private, so the table reaches it through the constructor without a type,
    // which also has to supply "lpwstr" and the format id.
    SimpleLegacyField field(AnsiStr("n"), AnsiStr(in), 2);
    EXPECT_EQ(S(field.GetValue()), out) << in;
    EXPECT_EQ(S(field.GetType()), "lpwstr");
    EXPECT_EQ(S(field.GetFmtId()), "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}");
  }
  // A value read from a part is kept as stored: nothing is unescaped or escaped again.
  SimpleLegacyField read;
  read.SetValue(AnsiStr("a_x005f_b"));
  EXPECT_EQ(S(read.GetValue()), "a_x005f_b");
  // A record that was given no pid keeps the default.
  EXPECT_EQ(read.GetPid(), -1);
}

TEST(SimpleLegacyField, SystemNames) {
  struct Row {
    const char* name;
    bool qrn, noParse, noVirtual;
  };
  // The rows sit at the edges of the name test: "QOZ#" has just the four characters needed, "QRN"
  // is one short, lower case fails, and one extra letter in "NOPARSEFILES" is no match. A "$" name
  // is not a QRN name, because IsQrn without argument asks for "#".
  const Row rows[] = {
      {"QRN#x", true, false, false},          {"QOZ#", true, false, false},
      {"QRN", false, false, false},           {"qrn#x", false, false, false},
      {"QRN$NOPARSEFILE", false, true, false}, {"QOZ$NOPARSEFILE", false, true, false},
      {"QRN$NOPARSEFILES", false, false, false}, {"QRN$noparsefile", false, false, false},
      {"QRN$NOVIRTUALATTRS", false, false, true}, {"QRN#NOPARSEFILE", true, false, false},
  };
  for (const Row& r : rows) {
    // Each record is a true "bool", so StopsUpdate depends on the name alone.
    SimpleLegacyField field(AnsiStr(r.name), AnsiStr("bool"), AnsiStr("true"), 2);
    EXPECT_EQ(field.IsQrn(), r.qrn) << r.name;
    EXPECT_EQ(field.IsNoParseFile(), r.noParse) << r.name;
    EXPECT_EQ(field.IsNoVirtualAttrs(), r.noVirtual) << r.name;
    EXPECT_EQ(field.StopsUpdate(), r.noParse || r.noVirtual) << r.name;
  }
}

TEST(LegacyFields, SwitchValuedOtherThanBoolTrueDoesNotCount) {
  struct Row {
    const char* type;
    const char* value;
    bool set;
  };
  // "1" is a proper value for "bool" and "true" a proper text, but neither row sets the switch; it
  // takes the exact type and the exact value together. The null row has a type and no value.
  const Row rows[] = {{"bool", "true", true}, {"bool", "True", false}, {"lpwstr", "true", false},
                      {"bool", "1", false},   {"bool", nullptr, false}};
  for (const Row& r : rows) {
    LegacyFields fields;
    Scan(fields, {{"QRN$NOPARSEFILE", "2", r.type, r.value}});
    // With the parsing switch the two answers are opposites: where it is set, parsing is off and
    // the collection is read-only.
    EXPECT_EQ(fields.IsContentParsingOn(), !r.set) << r.type << " " << (r.value ? r.value : "(none)");
    EXPECT_EQ(fields.IsReadOnly(), r.set) << r.type << " " << (r.value ? r.value : "(none)");
  }
  LegacyFields virtualAttrs;
  // The other switch makes the collection read-only without touching content parsing; this row
  // also uses the second prefix.
  Scan(virtualAttrs, {{"QOZ$NOVIRTUALATTRS", "2", "bool", "true"}});
  EXPECT_TRUE(virtualAttrs.IsReadOnly());
  EXPECT_TRUE(virtualAttrs.IsContentParsingOn()) << "only the parsing switch turns parsing off";
}

TEST(LegacyFields, NextPidRisesAboveEveryPidRead) {
  LegacyFields fields;
  // The counter goes from 2 to 3, then to 8, and the pid 3 of the last row does not lower it.
  Scan(fields, {{"A", "2", "lpwstr", "a"}, {"B", "7", "lpwstr", "b"}, {"C", "3", "lpwstr", "c"}});
  EXPECT_EQ(fields.GetNextPid(), 8);
  EXPECT_TRUE(fields.Update(AnsiStr("New"), AnsiStr("n")));
  ASSERT_EQ(fields.GetCount(), 4u);
  // Get counts from 1, so the appended property is the fourth. It takes pid 8, and the counter
  // moves to 9.
  EXPECT_EQ(fields.Get(4)->GetPid(), 8);
  EXPECT_EQ(fields.GetNextPid(), 9);
  // A pid that is no number reads as 0.
  LegacyFields odd;
  Scan(odd, {{"X", "seven", "lpwstr", "x"}});
  EXPECT_EQ(odd.Get(1)->GetPid(), 0);
  // Pid 0 lies below the counter, which stays at its starting value.
  EXPECT_EQ(odd.GetNextPid(), 2);
}

TEST(LegacyFields, SetContentParsingOffAddsTheSwitch) {
  LegacyFields fields;
  // Pid 2 moves the counter to 3, which is the pid expected of the switch below.
  Scan(fields, {{"Title", "2", "lpwstr", "t"}});
  fields.SetContentParsing(false);
  ASSERT_EQ(fields.GetCount(), 2u);
  const SimpleLegacyField* sw = fields.Get(2);
  EXPECT_EQ(S(sw->GetName()), "QRN$NOPARSEFILE");
  EXPECT_EQ(S(sw->GetType()), "bool");
  // Parsing off is stored as "true", since the property's name is a negation.
  EXPECT_EQ(S(sw->GetValue()), "true");
  EXPECT_EQ(sw->GetPid(), 3);
  EXPECT_EQ(S(sw->GetFmtId()), "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}");
  EXPECT_FALSE(fields.IsContentParsingOn());
  EXPECT_TRUE(fields.IsReadOnly());
  // Turning it on again updates the same switch.
  fields.SetContentParsing(true);
  // A second switch would raise the count to 3.
  EXPECT_EQ(fields.GetCount(), 2u);
  EXPECT_EQ(S(fields.Get(2)->GetValue()), "false");
  EXPECT_TRUE(fields.IsContentParsingOn());
  EXPECT_FALSE(fields.IsReadOnly());
}

TEST(LegacyFields, UpdateFindsTheNameWithoutRegardToCase) {
  LegacyFields fields;
  Scan(fields, {{"TITLE", "2", "lpwstr", "old"}});
  EXPECT_TRUE(fields.Update(AnsiStr("Title"), AnsiStr("new")));
  ASSERT_EQ(fields.GetCount(), 1u);
  // The name keeps the case it had in the part; the caller's spelling serves only to find it.
  EXPECT_EQ(S(fields.Get(1)->GetName()), "TITLE");
  EXPECT_EQ(S(fields.Get(1)->GetValue()), "new");
  EXPECT_FALSE(fields.Update(AnsiStr("title"), AnsiStr("new"))) << "the same text changes nothing";
  // An update that reports no change must leave the written text the same, byte for byte.
  const std::string before = S(fields.GetXML());
  EXPECT_FALSE(fields.Update(AnsiStr("TITLE"), AnsiStr("new")));
  EXPECT_EQ(S(fields.GetXML()), before);
}

TEST(SimpleLegacyField, UpdateKeepsTheTypeOnlyForItsOwnValues) {
  struct Row {
    const char* type;
    const char* text;
    const char* typeAfter;
  };
  // Bounds are tried on both sides: -2147483648 is the lowest "i4" and 2147483648 one too many;
  // 18446744073709551616 is beyond 64 bits and must be refused rather than wrap to 0. Empty text
  // has no digits, so "i4" gives way. A date without a time is no "filetime". Text types keep
  // their type whatever the text.
  const Row rows[] = {
      {"i4", "-2147483648", "i4"},       {"i4", "2147483648", "lpwstr"}, {"i4", "12 apples", "lpwstr"},
      {"i4", "0x10", "lpwstr"},          {"i4", "", "lpwstr"},           {"ui1", "255", "ui1"},
      {"ui1", "256", "lpwstr"},          {"ui4", "-1", "lpwstr"},        {"i8", "-9223372036854775808", "i8"},
      {"ui8", "18446744073709551615", "ui8"}, {"ui8", "18446744073709551616", "lpwstr"},
      {"bool", "true", "bool"},          {"bool", "0", "bool"},          {"bool", "yes", "lpwstr"},
      {"bool", "TRUE", "lpwstr"},        {"filetime", "2024-05-06T07:08:09Z", "filetime"},
      {"filetime", "next week", "lpwstr"}, {"filetime", "2024-05-06", "lpwstr"},
      {"r8", "-1.5e3", "r8"},            {"r8", "1,5", "lpwstr"},        {"lpwstr", "anything", "lpwstr"},
      {"lpstr", "12", "lpstr"},
  };
  for (const Row& r : rows) {
    LegacyFields fields;
    // A scan does not check values against types, so "seed" is accepted even for a number type. It
    // differs from every text in the table, so Update has a change to store and reaches the type
    // check.
    Scan(fields, {{"P", "2", r.type, "seed"}});
    fields.Update(AnsiStr("P"), AnsiStr(r.text));
    EXPECT_EQ(S(fields.Get(1)->GetType()), r.typeAfter) << r.type << " " << r.text;
  }
}

TEST_F(LegacyPart, WrittenPartIsWellFormedAndAsExpected) {
  LegacyFields fields;
  // The rows give pids 2, none and 4, so the two properties added next get 5 and 6.
  Scan(fields, {{"Title", "2", "lpwstr", "Report &amp; <notes>"}, {"NoPid", nullptr, "i4", "5"},
                {"Empty", "4", "lpwstr", nullptr}});
  fields.Update(AnsiStr("Memo"), AnsiStr("a_b\r\nc\t<&>\"'"));
  fields.SetContentParsing(false);
  const std::string xml = S(fields.GetXML());
  // Text from a scan is taken literally, so its "&amp;" is escaped once more and appears as
  // "&amp;amp;". The property without a pid is written with -1, and the one without text as an
  // empty element.
  const std::string expected =
      "<?xml version='1.0' encoding='UTF-8' standalone='no' ?>\n"
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">\n"
      "<property name=\"Title\" pid=\"2\" fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\">"
      "<vt:lpwstr>Report &amp;amp; &lt;notes&gt;</vt:lpwstr></property>\n"
      "<property name=\"NoPid\" pid=\"-1\" fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\">"
      "<vt:i4>5</vt:i4></property>\n"
      "<property name=\"Empty\" pid=\"4\" fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\"><vt:lpwstr/></property>\n"
      "<property name=\"Memo\" pid=\"5\" fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\">"
      "<vt:lpwstr>a_x005f_b_x000d__x000a_c_x0009_&lt;&amp;&gt;&quot;&apos;</vt:lpwstr></property>\n"
      "<property name=\"QRN$NOPARSEFILE\" pid=\"6\" fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\">"
      "<vt:bool>true</vt:bool></property>\n"
      "</Properties>\n";
  EXPECT_EQ(xml, expected);
  Put(Path("custom.xml"), xml);
  Shell("xmllint --noout " + Path("custom.xml"));
  // What a reader of the part gets back is the stored text.
  const std::string memo = Shell(
      "xmllint --xpath 'string(//*[@name=\"Memo\"])' " + Path("custom.xml"));
  // The parser has undone the XML escapes, but the "_xHHHH_" ones are plain characters to it and
  // remain. The final newline is xmllint's.
  EXPECT_EQ(memo, "a_x005f_b_x000d__x000a_c_x0009_<&>\"'\n");
}

TEST_F(LegacyPart, ValuesXmlCannotHoldStillGiveAPartThatParses) {
  // U+FFFF, an encoded surrogate and a stray byte: each would make the part unreadable to every reader.
  LegacyFields fields;
  // The literal is split before "b" because a hex escape takes in as many hex digits as follow,
  // and "b" is one. The name carries a bad character too, so that the attribute is tested along
  // with the text.
  fields.Update(AnsiStr("Mark\xEF\xBF\xBF"), AnsiStr("a\xEF\xBF\xBF\xED\xA0\x80" "b\xFF"));
  const std::string xml = S(fields.GetXML());
  Put(Path("custom.xml"), xml);
  Shell("xmllint --noout " + Path("custom.xml"));
  // Looks the property up by pid, as its name does not come out as it went in; the first pid of a
  // new collection is 2.
  const std::string value = Shell("xmllint --xpath 'string(//*[@pid=\"2\"])' " + Path("custom.xml"));
  // U+FFFF becomes one replacement character, whereas the encoded surrogate becomes three, one for
  // each of its bytes. With the stray byte after "b" that makes five.
  EXPECT_EQ(value, "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD""b\xEF\xBF\xBD\n");
}

TEST_F(LegacyPart, PropertyWithoutFmtIdAndEmptyCollection) {
  LegacyFields empty;
  // The root closes itself, and the result must still be a complete document.
  EXPECT_EQ(S(empty.GetXML()),
            "<?xml version='1.0' encoding='UTF-8' standalone='no' ?>\n"
            "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
            "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"/>\n");
  Put(Path("empty.xml"), S(empty.GetXML()));
  Shell("xmllint --noout " + Path("empty.xml"));
  LegacyFields fields;
  fields.StartField();
  // No "fmtid" and no "pid" are given, so the first is missing from the output and the second is
  // -1.
  fields.SetAttribute(AnsiStr("name"), AnsiStr("Bare"));
  fields.StartValue(AnsiStr("lpwstr"));
  fields.SetValue(AnsiStr("v"));
  // Nested value elements keep only the outer type and the text of the first value.
  fields.StartValue(AnsiStr("i4"));
  // This text arrives at depth 2 and is dropped; were it taken, "inner" would replace "v".
  fields.SetValue(AnsiStr("inner"));
  fields.Flush();
  const std::string xml = S(fields.GetXML());
  EXPECT_NE(xml.find("<property name=\"Bare\" pid=\"-1\"><vt:lpwstr>v</vt:lpwstr></property>\n"), std::string::npos)
      << xml;
}
