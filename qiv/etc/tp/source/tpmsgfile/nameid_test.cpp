// Named properties resolved through mappings written as the file format lays them out.
#include "qiv/etc/tp/source/tpmsgfile/nameid.h"

#include <gtest/gtest.h>

#include <string>

#include "qiv/etc/tp/testing/msgfixture.h"
#include "qiv/gui/base/testing/tempfiles.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;
using QivTP::ElementDescriptor;
using QivTP::MessageNameIdPropertyTagCollector;

namespace {

constexpr char kPublic[] = "00020329-0000-0000-C000-000000000046";
constexpr char kCommon[] = "00062008-0000-0000-C000-000000000046";
constexpr char kHeaders[] = "00020386-0000-0000-C000-000000000046";
// {00020386-0000-0000-C000-000000000046}
constexpr GUID kHeadersSet = {0x00020386u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Gives each test a mapping that has gone through a real file: Write builds, commits and releases
// it, then opens it again. The caller owns the returned storage and must release it. Mapping finds
// the descriptor that Initialize expects.
class NamedProperties : public QivTest::TempFiles {
 protected:
  // A file with the mapping of entries over the sets common (3) and internet headers (4).
  IStorage* Write(const std::string& name, const std::vector<QivTest::NamedEntry>& entries) {
    IStorage* root = QivTest::CreateMessageFile(Path(name));
    EXPECT_NE(root, nullptr);
    if (root == nullptr) return nullptr;
    QivTest::PutNameMapping(root, {QivTest::kCommonSet, kHeadersSet}, entries);
    EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    root->Release();
    return QivTest::OpenMessageFile(Path(name));
  }
  static ElementDescriptor Mapping(IStorage* root) {
    QivTP::MessagePartIterator parts(root);
    while (parts.ToNext()) {
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      if (std::u16string(parts.GetMessagePart().GetName()).rfind(u"__nameid", 0) == 0) return parts.GetMessagePart();
    }
    return ElementDescriptor();
  }
};

TEST(MessageCrc32, IsTheReflectedCrcWithoutFinalInversion) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(QivTP::MessageCrc32(abc, 3), 0xCA6598D0u);
  // 0x77073096 belongs to the table for the bit-reversed form of the polynomial 0x04C11DB7.
  EXPECT_EQ(MessageNameIdPropertyTagCollector::CRC32_TABLE_0x04C11DB7[1], 0x77073096u);
  // Hashing a, then bc with the first result as the seed, must equal hashing abc in one go.
  EXPECT_EQ(QivTP::MessageCrc32(abc + 1, 2, QivTP::MessageCrc32(abc, 1)), 0xCA6598D0u) << "carried on";
}

// Each expected value is 0x8000 plus the entry's position in the list, so Other, the fifth, gets
// 0x8004. The numbers 0x8580 and 0x8501 share a set but fall into buckets 20 and 17, so the test
// reads more than one bucket stream.
TEST_F(NamedProperties, NamesAndNumbersResolveThroughTheirBuckets) {
  IStorage* root = Write("names.msg", {
                                          {u"Keywords", 0, 2},
                                          {u"", 0x8580, 3},
                                          {u"", 0x8501, 3},
                                          {u"Content-Type", 0, 4, true},
                                          {u"Other", 0, 3},
                                      });
  ASSERT_NE(root, nullptr);
  MessageNameIdPropertyTagCollector names;
  ASSERT_EQ(names.Initialize(root, Mapping(root)), S_OK);
  EXPECT_TRUE(names.guids.IsValid() && names.entries.IsValid() && names.strings.IsValid());
  struct Case {
    const char* set;
    std::u16string name;
    uint16_t id;
    uint16_t expected;
    const char* what;
  } cases[] = {
      {kPublic, u"Keywords", 0, 0x8000, "the categories"},
      {kCommon, u"", 0x8580, 0x8001, "a numeric one in a set of the GUID stream"},
      {kCommon, u"", 0x8501, 0x8002, "its neighbour"},
      {"00020329-0000-0000-c000-000000000046", u"Keywords", 0, 0x8000, "a set in lower case"},
      {"00062008-0000-0000-c000-000000000046", u"", 0x8580, 0x8001, "a GUID-stream set in lower case"},
      {kPublic, u"keywords", 0, 0, "a name in other case"},
      {kHeaders, u"Content-Type", 0, 0x8003, "the headers' set hashes the lower-case name"},
      {kHeaders, u"content-type", 0, 0, "but compares the name as it stands"},
      {kCommon, u"Other", 0, 0x8004, "a string name in a GUID-stream set"},
      {kPublic, u"", 0x8580, 0, "a number in another set"},
      {kCommon, u"", 0x8581, 0, "a number nobody has"},
      {"", u"Keywords", 0, 0, "no set"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names.GetPropertyTag(c.set, WideStr(c.name.c_str()), c.id), c.expected) << c.what;
  }
  // Gives back the test's own reference; the collector still holds the one it took in Initialize
  // until it is destroyed.
  root->Release();
}

// Walks through the ways a lookup can stop early: no Initialize, a mapping element of the wrong
// kind, an unusable GUID stream and a missing bucket.
TEST_F(NamedProperties, WithoutAMappingOrItsBucketsEveryLookupGivesZero) {
  MessageNameIdPropertyTagCollector none;
  EXPECT_EQ(none.GetPropertyTag(kPublic, WideStr(u"Keywords"), 0), 0);
  IStorage* bare = QivTest::CreateMessageFile(Path("bare.msg"));
  ASSERT_NE(bare, nullptr);
  QivTest::PutText(bare, 0x0037, u"no mapping");
  ASSERT_EQ(bare->Commit(STGC_DEFAULT), S_OK);
  QivTP::MessagePartIterator parts(bare);
  // The first element of this file serves as the false mapping.
  ASSERT_TRUE(parts.ToNext());
  MessageNameIdPropertyTagCollector failing;
  EXPECT_EQ(failing.Initialize(bare, parts.GetMessagePart()), E_UNEXPECTED) << "a stream is no mapping";
  EXPECT_EQ(failing.GetPropertyTag(kPublic, WideStr(u"Keywords"), 0), 0);
  bare->Release();

  // The entries without the buckets: found, but not resolved.
  IStorage* root = QivTest::CreateMessageFile(Path("nobuckets.msg"));
  ASSERT_NE(root, nullptr);
  // Keywords uses set 2, whose GUID is built in, so the file needs no GUID of its own.
  QivTest::PutNameMapping(root, {}, {{u"Keywords", 0, 2}});
  IStorage* mapping = nullptr;
  ASSERT_EQ(root->OpenStorage(u"__nameid_version1.0", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                              &mapping),
            S_OK);
  QivTP::MessagePartIterator streams(mapping);
  std::u16string bucket;
  while (streams.ToNext()) {
    const std::u16string name = streams.GetMessagePart().GetName();
    // The prefix __substg1.0_ is 12 characters long, so this looks at the first tag digit. Buckets
    // start at 1000, while the GUID, entry and string streams start with 0. A name shorter than 12
    // characters would make compare throw.
    if (name.compare(12, 1, u"1") == 0) bucket = name;
  }
  // The iterator has to go before DestroyElement changes the storage it walks.
  streams.Free();
  ASSERT_FALSE(bucket.empty());
  // The single entry has a single bucket, so removing it leaves the entry findable but without an
  // index.
  ASSERT_EQ(mapping->DestroyElement(bucket.c_str()), S_OK);
  QivTest::PutStream(mapping, QivTest::TagName(0x00020102), "");
  mapping->Release();
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  MessageNameIdPropertyTagCollector names;
  ASSERT_EQ(names.Initialize(root, Mapping(root)), S_OK);
  EXPECT_EQ(names.GetPropertyTag(kPublic, WideStr(u"Keywords"), 0), 0) << "an empty GUID stream";
  // The content of these 16 bytes does not matter, because set 2 is resolved without the stream.
  // They make the blob usable, so the lookup now gets as far as the missing bucket.
  names.guids.Create("0123456789abcdef", 16);
  EXPECT_EQ(names.GetPropertyTag(kPublic, WideStr(u"Keywords"), 0), 0) << "no bucket stream";
  root->Release();
}

// Blob of bytes.
QivGuiBase::Blob B(const std::string& bytes) {
  QivGuiBase::Blob blob;
  blob.Create(bytes.data(), static_cast<unsigned>(bytes.size()));
  return blob;
}

// Lays out one eight-byte record as both searches read it: a 32-bit offset or key, the kind, then
// the index.
std::string Entry(uint32_t first, uint16_t kind, uint16_t index) {
  std::string e;
  QivTest::Le32(e, first);
  QivTest::Le16(e, kind);
  QivTest::Le16(e, index);
  return e;
}

// The string stream is eight bytes: length 4, then Ab in UTF-16. Kind 5 means a string name in set
// 2. Offset 8 leaves no room for a length, and offset 4 reads the letters themselves as the length
// 0x00620041, far past the end.
TEST(FindNamedEntry, OffsetsOutsideTheStreamsAreUnreadable) {
  std::string strings;
  QivTest::Le32(strings, 4);
  strings += QivTest::Utf16(u"Ab");
  struct Case {
    const char* what;
    std::string entries;
    bool found;
  } cases[] = {
      {"a name inside", Entry(0, 5, 0), true},
      {"an offset past the end", Entry(8, 5, 0), false},
      {"an offset whose length does not fit", Entry(4, 5, 0), false},
      {"an offset near 4 GiB", Entry(0xFFFFFFFEu, 5, 0), false},
      {"a GUID index past the GUID stream", Entry(0, 7, 0), false},
  };
  for (const Case& c : cases) {
    QivTP::NamedPropertyMatch match;
    EXPECT_EQ(QivTP::FindNamedEntry(B(std::string(16, '\0')), B(c.entries), B(strings), kPublic, WideStr(u"Ab"), 0,
                                    match),
              c.found)
        << c.what;
  }
}

TEST(FindInBucket, TakesOnlyAnEntryOfTheSameKindAndSet) {
  // Kind 6 is a number in set 3; kind 8, used below, is a number in set 4.
  QivTP::NamedPropertyMatch numeric{0x8580, 6, 0x8580, 0};
  EXPECT_EQ(QivTP::FindInBucket(B(Entry(0x8580, 8, 1) + Entry(0x8580, 6, 2)), numeric), 0x8002)
      << "the key of another set comes first";
  EXPECT_EQ(QivTP::FindInBucket(B(Entry(0x8580, 8, 1)), numeric), 0);
  QivTP::NamedPropertyMatch named{12, 5, 0xABCDEF01u, 0};
  // The first record has the string offset 12 as its key and must be passed over, although its
  // kind fits.
  EXPECT_EQ(QivTP::FindInBucket(B(Entry(12, 5, 3) + Entry(0xABCDEF01u, 5, 4)), named), 0x8004)
      << "a string entry's key is its CRC";
  // Seven bytes divide into zero whole records, so nothing is read.
  EXPECT_EQ(QivTP::FindInBucket(B(Entry(0xABCDEF01u, 5, 4).substr(0, 7)), named), 0) << "a short entry";
  // The second record shows that the search goes on after a rejected index, and that 0x7FFF still
  // maps to the top value 0xFFFF.
  EXPECT_EQ(QivTP::FindInBucket(B(Entry(0x8580, 6, 0x8000) + Entry(0x8580, 6, 0x7FFF)), numeric), 0xFFFF)
      << "an index past 0x7FFF would wrap onto a fixed property";
}

}  // namespace
