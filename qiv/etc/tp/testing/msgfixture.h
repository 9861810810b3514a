// Test helper of the message-file tests: message files written through the platform layer's
// structured storage as the published file format lays them out (a stream per property named after
// its tag, the fixed-size property stream, recipient and attachment storages, the named-property
// mapping), so that the readers meet files that outside tools (gsf, olefile, msgconvert) also read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plat/hostpath.h"
#include "plat/storage.h"
#include "qiv/etc/tp/source/tpmsgfile/crc32.h"

namespace QivTest {

inline std::string Utf16(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

inline void Le32(std::string& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}
inline void Le16(std::string& bytes, uint16_t value) {
  bytes.push_back(static_cast<char>(value & 0xFF));
  bytes.push_back(static_cast<char>(value >> 8));
}

// "__substg1.0_" and the tag in eight upper-case hexadecimal digits, with an index part when given.
inline std::u16string TagName(uint32_t tag, const char* index = nullptr) {
  char text[40];
  std::snprintf(text, sizeof text, "__substg1.0_%08X", tag);
  std::string name = text;
  if (index != nullptr) name += std::string("-") + index;
  return std::u16string(name.begin(), name.end());
}

// The 16-byte record of a fixed-size property in a property stream.
inline std::string Record(uint32_t tag, uint64_t value) {
  std::string r;
  Le32(r, tag);
  Le32(r, 0x6);  // readable and writable
  Le32(r, static_cast<uint32_t>(value));
  Le32(r, static_cast<uint32_t>(value >> 32));
  return r;
}

// A property stream: the root's 32-byte header, an embedded message's 24, or 8 for recipients and
// attachments, then the records.
inline std::string PropertyStream(unsigned header, const std::vector<std::string>& records, uint32_t recipients = 0,
                                  uint32_t attachments = 0) {
  std::string bytes(8, '\0');
  if (header >= 24) {
    Le32(bytes, recipients);   // next recipient id
    Le32(bytes, attachments);  // next attachment id
    Le32(bytes, recipients);
    Le32(bytes, attachments);
  }
  bytes.resize(header, '\0');
  for (const auto& r : records) bytes += r;
  return bytes;
}

inline void PutStream(IStorage* storage, const std::u16string& name, const std::string& bytes) {
  IStream* stream = nullptr;
  ASSERT_EQ(storage->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream),
            S_OK);
  ULONG wrote = 0;
  ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &wrote), S_OK);
  stream->Release();
}

inline IStorage* AddStorage(IStorage* parent, const std::u16string& name) {
  IStorage* storage = nullptr;
  EXPECT_EQ(parent->CreateStorage(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &storage),
            S_OK);
  return storage;
}

inline void PutText(IStorage* storage, uint16_t id, const std::u16string& text) {
  PutStream(storage, TagName(static_cast<uint32_t>(id) << 16 | 0x001F), Utf16(text));
}

// {00020D0B-0000-0000-C000-000000000046}
inline constexpr CLSID kMailClass = {0x00020D0Bu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00062008-0000-0000-C000-000000000046}
inline constexpr GUID kCommonSet = {0x00062008u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline std::string GuidBytes(const GUID& g) {
  std::string b;
  Le32(b, g.Data1);
  Le16(b, g.Data2);
  Le16(b, g.Data3);
  b.append(reinterpret_cast<const char*>(g.Data4), 8);
  return b;
}

// A named-property mapping: string names with their GUID index, numeric ones likewise; property
// indices in the order given. Bucket streams as the format hashes them.
struct NamedEntry {
  std::u16string name;  // empty: numeric
  uint32_t id;          // numeric identifier
  uint16_t guidIndex;   // 1 and 2 the fixed sets, 3 on the GUID stream
  bool lowerHash = false;  // the internet headers' set hashes the lower-case name
};

inline void PutNameMapping(IStorage* root, const std::vector<GUID>& guids, const std::vector<NamedEntry>& entries) {
  IStorage* names = AddStorage(root, u"__nameid_version1.0");
  std::string guidStream, entryStream, stringStream;
  for (const GUID& g : guids) guidStream += GuidBytes(g);
  std::vector<std::string> buckets(31);
  for (size_t i = 0; i < entries.size(); ++i) {
    const NamedEntry& e = entries[i];
    const bool isString = !e.name.empty();
    uint32_t first = e.id;
    uint32_t key = e.id;
    if (isString) {
      first = static_cast<uint32_t>(stringStream.size());
      const std::string utf16 = Utf16(e.name);
      Le32(stringStream, static_cast<uint32_t>(utf16.size()));
      stringStream += utf16;
      while (stringStream.size() % 4 != 0) stringStream.push_back('\0');
      std::u16string hashed = e.name;
      for (char16_t& c : hashed) {
        if (e.lowerHash && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
      }
      const std::string hashedBytes = Utf16(hashed);
      key = QivTP::MessageCrc32(reinterpret_cast<const uint8_t*>(hashedBytes.data()), hashedBytes.size());
    }
    const uint16_t kind = static_cast<uint16_t>(e.guidIndex << 1 | (isString ? 1 : 0));
    Le32(entryStream, first);
    Le16(entryStream, kind);
    Le16(entryStream, static_cast<uint16_t>(i));
    const uint32_t bucket = (key ^ (static_cast<uint32_t>(e.guidIndex) * 2 + (isString ? 1 : 0))) % 31;
    Le32(buckets[bucket], key);
    Le16(buckets[bucket], kind);
    Le16(buckets[bucket], static_cast<uint16_t>(i));
  }
  PutStream(names, TagName(0x00020102), guidStream);
  PutStream(names, TagName(0x00030102), entryStream);
  PutStream(names, TagName(0x00040102), stringStream);
  for (uint32_t b = 0; b < 31; ++b) {
    if (!buckets[b].empty()) PutStream(names, TagName((0x1000 + b) << 16 | 0x0102), buckets[b]);
  }
  names->Release();
}

inline IStorage* CreateMessageFile(const std::string& path) {
  const std::u16string wide(path.begin(), path.end());
  IStorage* root = nullptr;
  EXPECT_EQ(StgCreateDocfile(wide.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root), S_OK);
  if (root != nullptr) {
    EXPECT_EQ(WriteClassStg(root, kMailClass), S_OK);
  }
  return root;
}

inline IStorage* OpenMessageFile(const std::string& path) {
  const std::u16string wide(path.begin(), path.end());
  IStorage* root = nullptr;
  EXPECT_EQ(StgOpenStorage(wide.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0, &root),
            S_OK);
  return root;
}

// The compressed RTF body of the published format's first example, and its text.
inline std::string SampleRtfBody() {
  const char* hex =
      "2d0000002b0000004c5a4675f1c5c7a703000a007263706731323542320af32068656c090020627705b06c647d0a800fa0";
  std::string bytes;
  for (const char* p = hex; *p != 0; p += 2) bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  return bytes;
}
inline const std::string kSampleRtf = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";

// FILETIMEs of the sample: 2024-03-01 10:00, 10:05 and 10:07 UTC.
inline constexpr uint64_t kSampleCreated = 133537608000000000ull;
inline constexpr uint64_t kSampleSubmitted = 133537611000000000ull;
inline constexpr uint64_t kSampleDelivered = 133537612200000000ull;
// {00020906-0000-0000-C000-000000000046}
inline constexpr CLSID kWordDocumentClass = {0x00020906u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A mail as a mail program keeps it: subject, sender, receiver, bodies (plain and compressed RTF),
// categories "red" and "blue" as values 0x0A and 0x1f of the named property "Keywords", a second
// named property (0x8580 of the common set), two recipients (the second without a type), and three
// attachments: a file, an embedded message and an OLE object. Without codePage the message has no
// PR_MESSAGE_CODEPAGE.
inline void WriteSampleMessage(const std::string& path, bool codePage) {
  IStorage* root = CreateMessageFile(path);
  ASSERT_NE(root, nullptr);
  PutText(root, 0x001A, u"IPM.Note");
  PutText(root, 0x0037, u"RE: Quarterly report");
  PutText(root, 0x003D, u"RE");
  PutText(root, 0x0C1A, u"Ann Example");
  PutText(root, 0x0C1F, u"ann.example@example.com");
  PutText(root, 0x0C1E, u"SMTP");
  PutText(root, 0x5D01, u"ann.example@example.com");
  PutText(root, 0x0E04, u"Bob Example");
  PutText(root, 0x1035, u"<1234@example.com>");
  PutText(root, 0x007D, u"Received: by example.com\r\nSubject: RE: Quarterly report\r\n");
  PutText(root, 0x1000, u"Hello Bob, the report is attached.");
  PutStream(root, TagName(0x10090102), SampleRtfBody());
  std::string lengths;
  Le32(lengths, 6);
  Le32(lengths, 8);
  PutStream(root, TagName(0x8000101F), lengths);
  PutStream(root, TagName(0x8000101F, "0000000A"), Utf16(u"red"));
  PutStream(root, TagName(0x8000101F, "0000001f"), Utf16(u"blue"));
  PutText(root, 0x8001, u"second value");
  std::vector<std::string> records = {
      Record(0x00170003, 2),                 // importance high
      Record(0x0E070003, 1),                 // read
      Record(0x3FF10003, 1033),              // locale
      Record(0x30070040, kSampleCreated),    // creation
      Record(0x30080040, kSampleCreated),    // last modification
      Record(0x00390040, kSampleSubmitted),  // client submit
      Record(0x0E060040, kSampleDelivered),  // delivery
  };
  if (codePage) records.push_back(Record(0x3FFD0003, 1252));
  PutStream(root, u"__properties_version1.0", PropertyStream(32, records, 2, 3));

  IStorage* recipient = AddStorage(root, u"__recip_version1.0_#00000000");
  PutText(recipient, 0x3001, u"Bob Example");
  PutText(recipient, 0x3002, u"SMTP");
  PutText(recipient, 0x3003, u"bob@example.com");
  PutText(recipient, 0x39FE, u"bob@example.com");
  PutStream(recipient, TagName(0x300B0102), "SMTP:BOB@EXAMPLE.COM");
  PutStream(recipient, u"__properties_version1.0", PropertyStream(8, {Record(0x0C150003, 1)}));
  recipient->Release();
  recipient = AddStorage(root, u"__recip_version1.0_#00000001");
  PutText(recipient, 0x3001, u"Carol");
  PutStream(recipient, u"__properties_version1.0", PropertyStream(8, {}));
  recipient->Release();

  IStorage* attachment = AddStorage(root, u"__attach_version1.0_#00000000");
  PutStream(attachment, TagName(0x37010102), "%PDF-1.4 the report");
  PutText(attachment, 0x3707, u"report.pdf");
  PutText(attachment, 0x3704, u"REPORT~1.PDF");
  PutText(attachment, 0x3703, u".pdf");
  PutText(attachment, 0x370E, u"application/pdf");
  PutStream(attachment, u"__properties_version1.0",
            PropertyStream(8, {Record(0x37050003, 1), Record(0x37140003, 0)}));
  attachment->Release();

  attachment = AddStorage(root, u"__attach_version1.0_#00000001");
  IStorage* inner = AddStorage(attachment, TagName(0x3701000D));
  PutText(inner, 0x001A, u"IPM.Note");
  PutText(inner, 0x0037, u"Inner subject");
  PutText(inner, 0x0C1A, u"Dan Inner");
  PutText(inner, 0x0C1F, u"dan@example.com");
  PutText(inner, 0x1000, u"The inner body.");
  PutStream(inner, u"__properties_version1.0",
            PropertyStream(24, {Record(0x00390040, kSampleSubmitted), Record(0x0E070003, 1)}));
  inner->Release();
  PutText(attachment, 0x3001, u"Inner subject");
  PutStream(attachment, u"__properties_version1.0", PropertyStream(8, {Record(0x37050003, 5)}));
  attachment->Release();

  attachment = AddStorage(root, u"__attach_version1.0_#00000002");
  IStorage* object = AddStorage(attachment, TagName(0x3701000D));
  EXPECT_EQ(object->SetClass(kWordDocumentClass), S_OK);
  PutStream(object, u"WordDocument", std::string(600, 'w'));
  object->Release();
  PutStream(attachment, u"__properties_version1.0", PropertyStream(8, {Record(0x37050003, 6)}));
  attachment->Release();

  PutNameMapping(root, {kCommonSet},
                 {NamedEntry{u"Keywords", 0, 2}, NamedEntry{u"", 0x8580, 3}, NamedEntry{u"", 0x8501, 3}});
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  root->Release();
}

// The host path of a path the library gives, for the outside tools.
inline std::string HostPath(const char* path) {
  std::string host(4096, '\0');
  const DWORD n = GetHostPathA(path, host.data(), static_cast<DWORD>(host.size()));
  host.resize(n < host.size() ? n : 0);
  return host;
}

}  // namespace QivTest
