// The attribute list handed to StartElement.
#include <gtest/gtest.h>

#include "qiv/oss/xmlreader/QivOssXml.h"

namespace QivOssXml {
namespace {

// {D2C1A8E0-0000-4000-8000-000000000041}: no interface of the list.
constexpr IID kOtherIid = {0xD2C1A8E0u, 0x0000u, 0x4000u, {0x80, 0, 0, 0, 0, 0, 0, 0x41}};

TEST(Attributes, QueryInterfaceAndParserKind) {
  LXSaxAttributesImp* list = LXSaxAttributesImp::New();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->QueryInterface(IID_IQIVSaxAttributes, nullptr), E_POINTER);
  // Starts non-null, so the null seen below must have been written by the refused query.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(list->QueryInterface(kOtherIid, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  for (const IID* iid : {&IID_IUnknown, &IID_IQIVSaxAttributes}) {
    ASSERT_EQ(list->QueryInterface(*iid, &object), S_OK);
    EXPECT_EQ(object, static_cast<IQIVSaxAttributes*>(list));
    // The query raised the count to 2, so this release leaves 1 and the list lives on for the next
    // id.
    EXPECT_EQ(list->Release(), 1u);  // the new reference
  }
  EXPECT_EQ(list->CheckParser(XmlLibParserLibxml2), S_OK);
  EXPECT_EQ(list->CheckParser(XmlLibParserDefault), E_UNEXPECTED);
  _XmlLibEncoding encoding = XmlLibEncodingAnsi;
  EXPECT_EQ(list->GetValueEncoding(encoding), S_OK);
  EXPECT_EQ(encoding, XmlLibEncodingUtf8);
  // 7 stands for any value without a check: the list stores and returns the encoding as given.
  EXPECT_EQ(list->SetValueEncoding(static_cast<_XmlLibEncoding>(7)), S_OK);
  EXPECT_EQ(list->GetValueEncoding(encoding), S_OK);
  EXPECT_EQ(encoding, 7);
  EXPECT_EQ(list->Release(), 0u);
}

TEST(Attributes, BoundsNullTextsAndOrder) {
  LXSaxAttributesImp* list = LXSaxAttributesImp::New();
  ASSERT_NE(list, nullptr);
  // Any null text, the type among them, is refused.
  const char* t = "t";
  const char* none = nullptr;
  // The null moves one column per row, so each row fails for one argument alone.
  const char* rows[][5] = {{none, t, t, t, t}, {t, none, t, t, t}, {t, t, none, t, t}, {t, t, t, none, t},
                           {t, t, t, t, none}};
  for (const auto& row : rows) EXPECT_EQ(list->AddAttribute(row[0], row[1], row[2], row[3], row[4]), E_INVALIDARG);
  // Starts at -1, so that 0 proves the output was written and no refused row was added.
  int count = -1;
  EXPECT_EQ(list->GetCount(count), S_OK);
  EXPECT_EQ(count, 0);

  for (const char* value : {"1", "2", "3"}) EXPECT_EQ(list->AddAttribute("urn:u", "l", "p:l", "CDATA", value), S_OK);
  EXPECT_EQ(list->GetCount(count), S_OK);
  EXPECT_EQ(count, 3);
  AnsiStr uri, local, qname, type("untouched"), value;
  // With three entries, 3 is the first index past the end.
  for (int index : {3, -1, 1000}) EXPECT_EQ(list->GetAttribute(index, uri, local, qname, type, value), E_INVALIDARG);
  // Read out of order: each index gives its own entry.
  for (int index : {2, 0, 1, 1, 2}) {
    // The order covers each way to find an entry: 2 walks from the head, 0 goes back to it, the
    // first 1 steps on from the cursor, the second 1 stays there, and the last 2 steps on again.
    ASSERT_EQ(list->GetAttribute(index, uri, local, qname, type, value), S_OK);
    EXPECT_EQ(value, AnsiStr(index == 0 ? "1" : index == 1 ? "2" : "3"));
  }
  EXPECT_STREQ(uri.GetStr(), "urn:u");
  EXPECT_STREQ(local.GetStr(), "l");
  EXPECT_STREQ(qname.GetStr(), "p:l");
  EXPECT_STREQ(type.GetStr(), "untouched");  // the type is not kept, its output not touched

  EXPECT_EQ(list->Clear(), S_OK);
  EXPECT_EQ(list->GetCount(count), S_OK);
  EXPECT_EQ(count, 0);
  // Index 0 was readable before Clear, and the cursor stood on an entry that is now gone; the
  // bounds check must refuse before either is used.
  EXPECT_EQ(list->GetAttribute(0, uri, local, qname, type, value), E_INVALIDARG);
  list->Release();
}

}  // namespace
}  // namespace QivOssXml
