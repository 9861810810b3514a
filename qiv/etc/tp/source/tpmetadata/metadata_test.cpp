// The metadata tree: building from values, reading a stored part step by step, transports and
// sorting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/etc/tp/QivTP.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::Val;
using QivTP::DocumentNode;
using QivTP::MetadataNode;

namespace {

// The tests fill a metadata tree in two ways, from values through AppendField and step by step
// through Append and Init as a reader would, and then check its nodes, its transports and its sort
// order. Children are counted from 1 and stand in the order they were created until SortChildren
// moves them, so most tests address nodes by position. Read replays a flat list of elements, and
// Entries turns a transport into lines that compare easily. The trace handler writes to the shared
// g_trace, so a test that uses it clears the list first and removes the handler afterwards.
std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

// The order is kept, since AppendField pairs texts and values by position.
Array<AnsiStr> Texts(std::initializer_list<const char*> texts) {
  Array<AnsiStr> out;
  for (const char* t : texts) out.Append(AnsiStr(t));
  return out;
}

Array<int64_t> Vals(std::initializer_list<int64_t> vals) {
  Array<int64_t> out;
  for (int64_t v : vals) out.Append(v);
  return out;
}

// The ref doubles as the label and the text as both value texts, so a display field made here
// shows its ref as text. The sort test relies on that when it looks for the label "b". There are
// no items and no pattern.
void AddText(DocumentNode& doc, const char* ref, int64_t inx, const char* text, const char* context,
             bool edit = true) {
  doc.AppendField(AnsiStr(ref), inx, MetadataNode::KindText, AnsiStr(text), AnsiStr(text), AnsiStr(ref),
                  AnsiStr(context), Array<AnsiStr>(), Array<int64_t>(), false, false, false, AnsiStr(), edit);
}

// A reader's walk: every element goes to the root, attributes to the node it returned.
struct Element {
  const char* name;
  // Pairs in a list, not a map: the order and repeats of attributes reach Init as written.
  std::vector<std::pair<const char*, const char*>> attributes;
};

void Read(DocumentNode& doc, const std::vector<Element>& elements) {
  for (const Element& e : elements) {
    // The root is passed for every element, so the tree itself finds the parent from what was
    // appended before. A flat list is therefore enough to describe records with fields.
    MetadataNode* node = MetadataNode::AppendElement(nullptr, AnsiStr(e.name), &doc);
    // An element the tree refuses has no node, and its attributes are dropped with it.
    if (node == nullptr) continue;
    for (const auto& [name, value] : e.attributes) node->Init(AnsiStr(name), AnsiStr(value));
  }
}

// Global because the handler is a plain function that gets the line and nothing else.
std::vector<std::string> g_trace;
// The line is copied into a string, so it need not outlive the call.
bool Record(const char* line) {
  g_trace.push_back(line);
  return true;
}

// The transport's entries as "ref inx kind text type" lines.
std::vector<std::string> Entries(Array<Val> transport) {
  std::vector<std::string> out;
  // Arrays count from 0, unlike the children of a node, which count from 1.
  for (unsigned i = 0; i < transport.GetCount(); ++i) {
    QivGuiBase::KVMap entry = transport.Get(i).GetDic();
    Array<AnsiStr> keys = entry.GetKeys();
    std::string keyList;
    // Each key is followed by a comma, the last one too, which is why the expected list ends with
    // one.
    for (unsigned k = 0; k < keys.GetCount(); ++k) keyList += std::string(keys.Get(k).GetStr()) + ",";
    // An EXPECT and not an ASSERT, as gtest's fatal checks can only be used in functions that
    // return void.
    EXPECT_EQ(keyList, "ref,inx,kind,text,type,") << "members in this order";
    // The type stands in brackets so that an empty one still shows: a text field "dirty" in record
    // 7 with the text "d" becomes "dirty 7 1 d []".
    out.push_back(S(entry.Get("ref").GetStr()) + " " + std::to_string(entry.Get("inx").GetInt()) + " " +
                  std::to_string(entry.Get("kind").GetInt()) + " " + S(entry.Get("text").GetStr()) + " [" +
                  S(entry.Get("type").GetStr()) + "]");
  }
  return out;
}

}  // namespace

TEST(AppendField, SameRefInxAndContextGiveTwoRecordFieldsButOneDisplayField) {
  DocumentNode doc;
  AddText(doc, "title", 0, "first", "General");
  // The blanks around the context are trimmed before the lookup, so this finds the display made by
  // the call above.
  AddText(doc, "title", 0, "second", " General ");
  ASSERT_EQ(doc.GetChildCount(), 2u) << "one record, one display";
  // The record is created before the display, so it is child 1 and the display child 2.
  MetadataNode* record = doc.GetChild(1);
  MetadataNode* display = doc.GetChild(2);
  ASSERT_EQ(record->GetType(), MetadataNode::TypeRecord);
  ASSERT_EQ(display->GetType(), MetadataNode::TypeDisplay);
  // Record fields are not merged: the repeated ref and inx add a second field behind the first.
  EXPECT_EQ(record->GetChildCount(), 2u);
  EXPECT_EQ(S(record->GetChild(2)->GetText()), "second");
  EXPECT_EQ(display->GetChildCount(), 1u);
  EXPECT_EQ(S(display->GetText()), "General");
  // Another inx is another record, in the order first needed.
  AddText(doc, "title", 4, "third", "General");
  ASSERT_EQ(doc.GetChildCount(), 3u);
  EXPECT_EQ(static_cast<QivTP::RecordNode*>(doc.GetChild(3))->GetInx(), 4);
  // The display keeps its one field although the inx differs, because this ref and label already
  // stand under "General".
  EXPECT_EQ(display->GetChildCount(), 1u);
}

TEST(AppendField, BlankContextFilesUnderDots) {
  // Spaces, tabs and line ends all count as blank, so each of these contexts trims to nothing and
  // gets the substitute name.
  for (const char* context : {"", "   ", "\t\r\n"}) {
    DocumentNode doc;
    AddText(doc, "a", 0, "x", context);
    ASSERT_EQ(doc.GetChildCount(), 2u);
    EXPECT_EQ(S(doc.GetChild(2)->GetText()), "...") << "[" << context << "]";
  }
}

TEST(AppendField, ControlCharactersOtherThanTabAndLineEndsMakeTheFieldReadOnly) {
  struct Row {
    const char* text;
    // The expected state after a call that asks for an editable field.
    bool edit;
  };
  // The bytes below 0x20 count as control characters, except tab, CR and LF. 0x7f does not count,
  // and neither do the bytes from 0x80 up that make up UTF-8 letters, which a comparison of signed
  // chars would wrongly take for small values.
  const Row rows[] = {
      {"plain", true},      {"tab\there", true},   {"cr\rlf\n", true},     {"bell\x07", false},
      {"\x01start", false}, {"esc\x1b", false},    {"del\x7f", true},      {"\xc3\xa9t\xc3\xa9", true},
  };
  for (const Row& r : rows) {
    DocumentNode doc;
    // Editing is asked for in every row, so only the text can take it away.
    AddText(doc, "f", 0, r.text, "c", true);
    EXPECT_EQ(doc.GetChild(1)->GetChild(1)->IsEdit(), r.edit) << r.text;
    EXPECT_EQ(MetadataNode::ContainsControlChar(AnsiStr(r.text)), !r.edit) << r.text;
  }
  // A field passed as read-only stays so.
  DocumentNode doc;
  AddText(doc, "f", 0, "plain", "c", false);
  EXPECT_FALSE(doc.GetChild(1)->GetChild(1)->IsEdit());
}

TEST(AppendField, DisplayFieldCarriesItemsDateOnlyAndPattern) {
  DocumentNode doc;
  // The value "2" and its shown text "Done" go to the record field, while the label "State"
  // becomes the text of the display field. Three values meet only two texts here.
  doc.AppendField(AnsiStr("state"), 0, MetadataNode::KindItem, AnsiStr("2"), AnsiStr("Done"), AnsiStr("State"),
                  AnsiStr("c"), Texts({"Open", "Done"}), Vals({1, 2, 9}), false, false, true, AnsiStr("^\\d$"), true);
  MetadataNode* field = doc.GetChild(2)->GetChild(1);
  ASSERT_EQ(field->GetType(), MetadataNode::TypeDisplayField);
  EXPECT_EQ(S(field->GetText()), "State");
  EXPECT_TRUE(field->IsDateOnly());
  EXPECT_EQ(S(field->GetRegExp()), "^\\d$");
  // The values decide how many items there are; one without a text gets an empty one.
  ASSERT_EQ(field->GetChildCount(), 3u);
  EXPECT_EQ(field->GetChild(1)->GetVal(), 1);
  // Item 2 takes the second text, by position and not by its value.
  EXPECT_EQ(S(field->GetChild(2)->GetText()), "Done");
  EXPECT_EQ(field->GetChild(3)->GetVal(), 9);
  EXPECT_EQ(S(field->GetChild(3)->GetText()), "");
  // The item's ref is the word "item", not the ref "state" of its field.
  EXPECT_EQ(S(field->GetChild(1)->GetRef()), "item");
}

TEST(Transport, DirtyAndEditEditOnlyAndAll) {
  DocumentNode doc;
  // The six fields differ in one condition or another: read-only, editable, editable and dirty,
  // dirty but read-only, without a ref, and a date. All of them land in record 7, the last
  // container opened.
  Read(doc, {{"fields", {}},
             {"record", {{"inx", "7"}}},
             {"field", {{"ref", "ro"}, {"text", "r"}}},
             {"field", {{"ref", "ed"}, {"text", "e"}, {"edit", "true"}}},
             {"field", {{"ref", "dirty"}, {"text", "d"}, {"edit", "TRUE"}, {"dirty", "true"}}},
             {"field", {{"ref", "rodirty"}, {"text", "x"}, {"dirty", "true"}}},
             {"field", {{"text", "no ref"}, {"edit", "true"}, {"dirty", "true"}}},
             {"field", {{"ref", "when"}, {"date", "2024-02-29T13:14:15"}, {"edit", "true"}}}});
  {
    Array<Val> transport;
    // With false a field must have a ref, be editable and be dirty. "ed" and "when" are not dirty,
    // "rodirty" is not editable and the nameless one has no ref, which leaves "dirty".
    doc.CreateObjectUpdateTransport(transport, false);
    EXPECT_EQ(Entries(transport), (std::vector<std::string>{"dirty 7 1 d []"})) << "editable and dirty";
  }
  {
    Array<Val> transport;
    // With true the dirty flag no longer matters, so "ed" and "when" join in, but read-only fields
    // and the one without a ref stay out.
    doc.CreateObjectUpdateTransport(transport, true);
    EXPECT_EQ(Entries(transport), (std::vector<std::string>{"ed 7 1 e []", "dirty 7 1 d []",
                                                            "when 7 2 2024-02-29T13:14:15 []"}))
        << "editable ones";
  }
  {
    Array<Val> transport;
    // Neither flag counts here; a field without a ref is still skipped.
    doc.CreateTransport(transport);
    EXPECT_EQ(Entries(transport),
              (std::vector<std::string>{"ro 7 1 r []", "ed 7 1 e []", "dirty 7 1 d []", "rodirty 7 1 x []",
                                        "when 7 2 2024-02-29T13:14:15 []"}))
        << "every field with a ref";
  }
  {
    Array<Val> transport;
    // Called on the field itself, the method takes the inx from its caller, so 99 appears instead
    // of the record's 7. Being dirty is enough at this level: the editable check is not made here.
    doc.GetChild(1)->GetChild(4)->AppendObjectUpdateTransport(transport, 99, false);
    EXPECT_EQ(Entries(transport), (std::vector<std::string>{"rodirty 99 1 x []"})) << "read-only ones too";
  }
}

TEST(Reader, AttributeTable) {
  struct Row {
    // Applied from first to last, since later attributes can replace earlier ones.
    std::vector<std::pair<const char*, const char*>> attributes;
    MetadataNode::Kind kind;
    const char* text;
    // Holds the original string, trimmed and with LF line ends, when the typed value does not
    // parse; the text is then empty.
    const char* alternate;
  };
  // A typed value wins over a text in either order: "shown" after a bad date changes nothing, and
  // a date after a text replaces it, while a second text replaces the first. Dates lose their
  // fraction and offset without being shifted, so 03:04:05.678+02:00 stays 03:04:05, and a bare
  // day starts at midnight. Bools and items are trimmed first. The item of 21 digits does not fit
  // into 64 bits and fails like "4x" does.
  const Row rows[] = {
      {{{"date", "2024-13-45"}, {"text", "shown"}}, MetadataNode::KindDate, "", "2024-13-45"},
      {{{"date", "2024-01-02T03:04:05.678+02:00"}}, MetadataNode::KindDate, "2024-01-02T03:04:05", ""},
      {{{"date", "2024-01-02"}}, MetadataNode::KindDate, "2024-01-02T00:00:00", ""},
      {{{"bool", "TRUE"}}, MetadataNode::KindBool, "true", ""},
      {{{"bool", " false "}}, MetadataNode::KindBool, "false", ""},
      {{{"bool", "yes"}}, MetadataNode::KindBool, "", "yes"},
      {{{"item", " 42 "}}, MetadataNode::KindItem, "42", ""},
      {{{"item", "-7"}, {"text", "ignored"}}, MetadataNode::KindItem, "-7", ""},
      {{{"item", "4x"}}, MetadataNode::KindItem, "", "4x"},
      {{{"item", "123456789012345678901"}}, MetadataNode::KindItem, "", "123456789012345678901"},
      {{{"text", "a\r\nb\rc\nd"}}, MetadataNode::KindText, "a\nb\nc\nd", ""},
      {{{"text", "first"}, {"text", "second"}}, MetadataNode::KindText, "second", ""},
      {{{"text", "t"}, {"date", "bad\r\nline "}}, MetadataNode::KindDate, "", "bad\nline"},
      {{{"unknown", "x"}}, MetadataNode::KindNone, "", ""},
  };
  for (const Row& r : rows) {
    // A fresh node without a parent for each row, so no value carries over.
    MetadataNode node(MetadataNode::TypeField);
    for (const auto& [name, value] : r.attributes) node.Init(AnsiStr(name), AnsiStr(value));
    // The first value names the row in failure messages, so every row needs at least one
    // attribute.
    const std::string what = r.attributes.front().second;
    EXPECT_EQ(node.GetKind(), r.kind) << what;
    EXPECT_EQ(S(node.GetText()), r.text) << what;
    EXPECT_EQ(S(node.GetAlternateText()), r.alternate) << what;
  }
}

TEST(Reader, FlagsRefValAndPattern) {
  MetadataNode node(MetadataNode::TypeDisplayField);
  node.Init(AnsiStr("ref"), AnsiStr("r1"));
  node.Init(AnsiStr("val"), AnsiStr("x"));
  EXPECT_EQ(node.GetVal(), 0) << "a number that does not parse is 0";
  node.Init(AnsiStr("val"), AnsiStr("-9223372036854775808"));
  // The lowest 64-bit value must parse without overflowing on its sign.
  EXPECT_EQ(node.GetVal(), INT64_MIN);
  node.Init(AnsiStr("multiline"), AnsiStr("True"));
  // "1" does not set a flag, whereas "True" and "TRUE" do: the word is compared without regard to
  // case.
  node.Init(AnsiStr("package"), AnsiStr("1"));
  node.Init(AnsiStr("dateonly"), AnsiStr("TRUE"));
  node.Init(AnsiStr("regexp"), AnsiStr("[a-z]+"));
  // Attribute names are case-sensitive, unlike flag values, so this must leave the ref "r1" alone.
  node.Init(AnsiStr("Ref"), AnsiStr("case matters"));
  EXPECT_EQ(S(node.GetRef()), "r1");
  EXPECT_TRUE(node.IsMultiline());
  EXPECT_FALSE(node.IsPackage());
  EXPECT_TRUE(node.IsDateOnly());
  EXPECT_EQ(S(node.GetRegExp()), "[a-z]+");

  DocumentNode doc;
  // Holds before any attribute has been read.
  EXPECT_TRUE(doc.IsAutoUpdate());
  doc.Init(AnsiStr("autoupdate"), AnsiStr("FALSE"));
  EXPECT_TRUE(doc.IsContentParsingOff());
  doc.Init(AnsiStr("autoupdate"), AnsiStr("True"));
  EXPECT_TRUE(doc.IsContentParsingOn());
  QivTP::RecordNode record;
  record.Init(AnsiStr("inx"), AnsiStr("12"));
  EXPECT_EQ(record.GetInx(), 12);
  // A failed parse resets the number to 0 and does not keep the earlier 12.
  record.Init(AnsiStr("inx"), AnsiStr("twelve"));
  EXPECT_EQ(record.GetInx(), 0);
}

TEST(Reader, InvalidDateIsKeptOutOfTheTransportWithOneTraceLine) {
  DocumentNode doc;
  // The text repeats the unreadable date, yet the field must stay an invalid date and not fall
  // back to that text.
  Read(doc, {{"fields", {}},
             {"record", {}},
             {"field", {{"ref", "due"}, {"date", "31.02.2024"}, {"text", "31.02.2024"}, {"edit", "true"}}},
             {"field", {{"ref", "ok"}, {"text", "fine"}, {"edit", "true"}}}});
  MetadataNode* field = doc.GetChild(1)->GetChild(1);
  EXPECT_EQ(field->GetKind(), MetadataNode::KindDate);
  EXPECT_EQ(S(field->GetText()), "");
  EXPECT_EQ(S(field->GetAlternateText()), "31.02.2024");
  g_trace.clear();
  // Installed only around CreateTransport, so that the count below covers this call alone.
  QivGuiTrace::TraceSetStrHandler(&Record);
  Array<Val> transport;
  doc.CreateTransport(transport);
  // Removed before the checks, because a failing ASSERT leaves the test at once and would keep the
  // handler installed for later tests.
  QivGuiTrace::TraceSetStrHandler(nullptr);
  // The record had no inx attribute, so its fields are reported under 0.
  EXPECT_EQ(Entries(transport), (std::vector<std::string>{"ok 0 1 fine []"}));
  // Must stop the test on failure, as the next line reads the first element.
  ASSERT_EQ(g_trace.size(), 1u);
  EXPECT_NE(g_trace[0].find("|META|due: invalid value [31.02.2024]"), std::string::npos) << g_trace[0];
}

TEST(Reader, ElementsWithoutTheirParentAreDropped) {
  DocumentNode doc;
  // An item before any display field and a field before any record or display land nowhere.
  EXPECT_EQ(doc.Append(AnsiStr("item")), nullptr);
  EXPECT_EQ(doc.Append(AnsiStr("field")), nullptr);
  // The root element creates no node: the document itself is returned to take its attributes.
  EXPECT_EQ(doc.Append(AnsiStr("fields")), &doc);
  EXPECT_EQ(doc.Append(AnsiStr("Record")), nullptr) << "names are case-sensitive";
  MetadataNode* display = doc.Append(AnsiStr("display"));
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(doc.Append(AnsiStr("item")), nullptr) << "a display without fields takes no item";
  // A field goes to the record or display appended last, and that container decides its type.
  MetadataNode* field = doc.Append(AnsiStr("field"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->GetType(), MetadataNode::TypeDisplayField);
  MetadataNode* item = doc.Append(AnsiStr("item"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetType(), MetadataNode::TypeItem);
  EXPECT_EQ(field->GetChildCount(), 1u);
  // A record after the display takes the next fields, whatever the nesting in the text.
  MetadataNode* record = doc.Append(AnsiStr("record"));
  MetadataNode* recordField = doc.Append(AnsiStr("field"));
  ASSERT_NE(recordField, nullptr);
  EXPECT_EQ(recordField->GetType(), MetadataNode::TypeField);
  EXPECT_EQ(record->GetChildCount(), 1u);
  // The newest container counts, so the item is refused even though the earlier display still has
  // a field that took one.
  EXPECT_EQ(doc.Append(AnsiStr("item")), nullptr) << "a record field has no items";
  EXPECT_EQ(doc.GetChildCount(), 2u);
  // The cast selects the overload that takes a node. A null node is refused and the child count
  // stays the same.
  EXPECT_EQ(doc.Append(static_cast<MetadataNode*>(nullptr)), nullptr);
  EXPECT_EQ(doc.GetChildCount(), 2u);
}

TEST(Reader, FieldsRootCallbackReadsOnlyTheRoot) {
  DocumentNode doc;
  EXPECT_EQ(MetadataNode::AppendFieldsRoot(nullptr, AnsiStr("fields"), &doc), &doc);
  // AppendElement accepts a record, but this callback stops at the root's own attributes.
  EXPECT_EQ(MetadataNode::AppendFieldsRoot(nullptr, AnsiStr("record"), &doc), nullptr);
  EXPECT_EQ(MetadataNode::AppendFieldsRoot(nullptr, AnsiStr("fields"), nullptr), nullptr);
  EXPECT_EQ(MetadataNode::AppendElement(nullptr, AnsiStr("record"), nullptr), nullptr);
  // Reading the root alone does not make the document count as full.
  EXPECT_FALSE(doc.IsFull());
}

TEST(Normalize, LineEnds) {
  // CR LF is taken as one break before a lone CR or LF is looked at. In "a\r\r\nb\n\r" the first
  // CR gives one LF, the CR LF pair one more, and the final LF and CR one each, so the result is
  // "a\n\nb\n\n". UTF-8 sequences pass through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"no breaks", "no breaks"},
      {"a\r\nb", "a\nb"},
      {"a\rb", "a\nb"},
      {"a\r\r\nb\n\r", "a\n\nb\n\n"},
      {"\xe2\x82\xac\r\n\xf0\x9f\x98\x80", "\xe2\x82\xac\n\xf0\x9f\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(S(MetadataNode::Normalize(AnsiStr(in))), out) << in;
}

// Sorting moves the nodes within the tree, so pointers and later lookups must still work
// afterwards.
TEST(SortChildren, DisplaysAndTheirFieldsByTextRecordsFirst) {
  DocumentNode doc;
  AddText(doc, "z", 0, "1", "Zeta");
  AddText(doc, "b", 0, "1", "alpha");
  AddText(doc, "c", 3, "1", "Beta");
  // The label differs from the ref here, which shows that display fields are sorted by label.
  doc.AppendField(AnsiStr("y"), 0, MetadataNode::KindText, AnsiStr("1"), AnsiStr("1"), AnsiStr("young"),
                  AnsiStr("alpha"), Array<AnsiStr>(), Array<int64_t>(), false, false, false, AnsiStr(), true);
  doc.AppendField(AnsiStr("o"), 0, MetadataNode::KindText, AnsiStr("1"), AnsiStr("1"), AnsiStr("Old"),
                  AnsiStr("alpha"), Array<AnsiStr>(), Array<int64_t>(), false, false, false, AnsiStr(), true);
  // Before this the children are record 0, "Zeta", "alpha", record 3 and "Beta", in the order the
  // calls above first needed them.
  doc.SortChildren();
  std::vector<std::string> top;
  for (unsigned i = 1; i <= doc.GetChildCount(); ++i)
    top.push_back(doc.GetChild(i)->GetType() == MetadataNode::TypeRecord ? "record" : S(doc.GetChild(i)->GetText()));
  // The two records have equal (empty) texts: the sort trades their places.
  EXPECT_EQ(top, (std::vector<std::string>{"record", "record", "alpha", "Beta", "Zeta"}));
  EXPECT_EQ(static_cast<QivTP::RecordNode*>(doc.GetChild(1))->GetInx(), 3);
  MetadataNode* alpha = doc.GetChild(3);
  std::vector<std::string> labels;
  // A comparison by bytes would put "Old" before "b", as capitals come first in ASCII.
  for (unsigned i = 1; i <= alpha->GetChildCount(); ++i) labels.push_back(S(alpha->GetChild(i)->GetText()));
  EXPECT_EQ(labels, (std::vector<std::string>{"b", "Old", "young"})) << "collated, not by bytes";
  // The fields of a record keep their order.
  MetadataNode* global = doc.GetChild(2);
  std::vector<std::string> refs;
  for (unsigned i = 1; i <= global->GetChildCount(); ++i) refs.push_back(S(global->GetChild(i)->GetRef()));
  EXPECT_EQ(refs, (std::vector<std::string>{"z", "b", "y", "o"}));
  // A new field after sorting goes to the end of its record.
  AddText(doc, "last", 0, "1", "alpha");
  // The record with inx 0 is found again at its new place, and the pointer taken before the call
  // still refers to it.
  EXPECT_EQ(S(global->GetChild(global->GetChildCount())->GetRef()), "last");
}

TEST(MetadataNode, ValueNames) {
  // Null stands for a kind without a value name; text is one of them, so a caller has to check for
  // null before using the name as a string.
  const std::pair<MetadataNode::Kind, const char*> rows[] = {{MetadataNode::KindNone, nullptr},
                                                             {MetadataNode::KindText, nullptr},
                                                             {MetadataNode::KindDate, "date"},
                                                             {MetadataNode::KindItem, "item"},
                                                             {MetadataNode::KindBool, "bool"}};
  for (const auto& [kind, name] : rows) {
    MetadataNode node(MetadataNode::TypeField, "r", kind, AnsiStr(), AnsiStr(), false, false, false);
    if (name == nullptr)
      EXPECT_EQ(node.GetValueName(), nullptr);
    else
      EXPECT_STREQ(node.GetValueName(), name);
  }
}
