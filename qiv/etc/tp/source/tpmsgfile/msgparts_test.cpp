// The elements of message files written through the layer's structured storage: walked, read as
// texts, bytes and files, with gsf, olefile and msgconvert as second readers of what the files and
// the copies hold.
#include "qiv/etc/tp/source/tpmsgfile/msgparts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qiv/etc/tp/testing/msgfixture.h"
#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/unique.h"
#include "qiv/gui/base/testing/tempfiles.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using QivTP::ElementDescriptor;
using QivTP::MessagePartIterator;
using QivTP::PropertyReader;
using QivTest::S;

namespace {

namespace fs = std::filesystem;

// Gives each test a freshly written sample message, opened as root_, and a temporary directory
// below the test's own path.
class MessageParts : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    fs::create_directories(Path("temp"));
    // The reader creates its files in the base library's temporary directory. Pointing that to
    // "temp" lets TempContent see what a call left behind.
    QivGuiBase::SetTempDirectory(QivGuiBase::Directory(Path("temp").c_str()).GetName());
    QivTest::WriteSampleMessage(Path("mail.msg"), true);
    root_ = QivTest::OpenMessageFile(Path("mail.msg"));
    ASSERT_NE(root_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp failed, so root_ may be null. It is released
    // before the base fixture cleans up, while the message file is still in place.
    if (root_ != nullptr) root_->Release();
    QivTest::TempFiles::TearDown();
  }

  // The element of that name in storage, as the walk reports it.
  static ElementDescriptor Find(IStorage* storage, const std::u16string& name) {
    // A new walk for each search, so the order of the calls in a test doesn't matter.
    MessagePartIterator parts(storage);
    while (parts.ToNext()) {
      // Returned by value: the copy owns its name and outlives the iterator, which goes away here.
      if (name == parts.GetMessagePart().GetName()) return parts.GetMessagePart();
    }
    // The failure is recorded but doesn't stop the test. The empty descriptor is neither stream
    // nor storage, so a reader given it answers E_UNEXPECTED.
    ADD_FAILURE() << "no element " << S(AnsiStr(name.c_str()));
    return ElementDescriptor();
  }
  ElementDescriptor Find(const std::u16string& name) const { return Find(root_, name); }

  // Names without their path, in no particular order; an empty result means that no temporary file
  // is left.
  std::vector<std::string> TempContent() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path("temp"))) names.push_back(entry.path().filename().string());
    return names;
  }

  IStorage* root_ = nullptr;
};

TEST_F(MessageParts, TheWalkReportsEveryElementOnceAndEndsWithSFalse) {
  // gsf sees what the layer wrote.
  const std::string listing = Shell("gsf list '" + Path("mail.msg") + "'");
  // Checks the sample with a second reader first, so a walk that misses these elements can't be
  // blamed on the written file.
  EXPECT_NE(listing.find("__substg1.0_0037001F"), std::string::npos) << listing;
  EXPECT_NE(listing.find("__nameid_version1.0"), std::string::npos) << listing;

  MessagePartIterator parts(root_);
  EXPECT_EQ(parts.GetStatus(), S_OK);
  std::set<std::string> names;
  unsigned storages = 0;
  while (parts.ToNext()) {
    // The name is copied into the set because the next step frees the one held by the iterator.
    names.insert(S(AnsiStr(parts.GetMessagePart().GetName())));
    storages += parts.GetMessagePart().IsStorage() ? 1 : 0;
  }
  // S_FALSE is the regular end; a walk broken off by an error would show a failure code here.
  EXPECT_EQ(parts.GetStatus(), S_FALSE);
  EXPECT_EQ(storages, 6u) << "two recipients, three attachments, the mapping";
  // The part behind the dash has to come through as it was written, small letters included.
  EXPECT_TRUE(names.count("__substg1.0_8000101F-0000001f"));
  EXPECT_TRUE(names.count("__properties_version1.0"));

  // After the end the same enumerator can be used again from the first element.
  parts.Reset();
  EXPECT_EQ(parts.GetStatus(), S_OK);
  ASSERT_TRUE(parts.ToNext());
  MessagePartIterator copy = parts;
  EXPECT_EQ(std::u16string(copy.GetMessagePart().GetName()), std::u16string(parts.GetMessagePart().GetName()));
  // Equal text at different addresses: with a shared pointer both destructors would free the same
  // name.
  EXPECT_NE(copy.GetMessagePart().GetName(), parts.GetMessagePart().GetName()) << "a name of its own";
  EXPECT_TRUE(copy.ToNext()) << "the copy walks on with the shared enumerator";

  // Init returns before it touches the old enumerator, so only the status changes. The step below
  // is the third since Reset, after one by parts and one by the copy.
  parts.Init(nullptr);
  EXPECT_EQ(parts.GetStatus(), E_POINTER);
  EXPECT_TRUE(parts.ToNext()) << "a null storage keeps the enumerator";
  parts.Free();
  EXPECT_EQ(parts.GetStatus(), CO_E_RELEASED);
  // Without an enumerator ToNext returns early and leaves the status alone, which the line below
  // confirms.
  EXPECT_FALSE(parts.ToNext());
  EXPECT_EQ(parts.GetStatus(), CO_E_RELEASED);
}

TEST_F(MessageParts, OpeningChecksTheElementAndTheConversion) {
  // One reader serves all the cases: each call must set the status anew, whatever the case before
  // left in it.
  PropertyReader reader;
  const ElementDescriptor subject = Find(QivTest::TagName(0x0037001F));
  const ElementDescriptor recipient = Find(u"__recip_version1.0_#00000000");
  struct Case {
    const char* what;
    IStorage* storage;
    const ElementDescriptor* element;
    // An int, so that the table can hold 7, a value outside the enumeration. The cast further down
    // is well defined because Conversion has a fixed underlying type.
    int conversion;
    // Chooses the method under test: OpenStream when true, OpenStorage when false.
    bool stream;
    HRESULT expected;
  } cases[] = {
      {"a stream", root_, &subject, 2, true, S_OK},
      {"a null storage", nullptr, &subject, 0, true, E_POINTER},
      {"a storage as a stream", root_, &recipient, 0, true, E_UNEXPECTED},
      {"an unknown conversion", root_, &subject, 7, true, E_NOTIMPL},
      {"text as compressed RTF", root_, &subject, 3, true, E_UNEXPECTED},
      {"a storage", root_, &recipient, 0, false, S_OK},
      {"a storage with a conversion", root_, &recipient, 1, false, E_NOTIMPL},
      {"a stream as a storage", root_, &subject, 0, false, E_UNEXPECTED},
      {"a null storage's storage", nullptr, &recipient, 0, false, E_POINTER},
  };
  for (const Case& c : cases) {
    // Streams and storages share this base, which is enough to test for null and to release.
    IUnknown* opened;
    const auto conversion = static_cast<PropertyReader::Conversion>(c.conversion);
    if (c.stream) {
      opened = reader.OpenStream(c.storage, *c.element, conversion);
    } else {
      opened = reader.OpenStorage(c.storage, *c.element, conversion);
    }
    EXPECT_EQ(reader.status, c.expected) << c.what;
    // A refused call must return null, and a successful one must not; status and result may not
    // contradict each other.
    EXPECT_EQ(opened != nullptr, SUCCEEDED(c.expected)) << c.what;
    // Released in the same round, since later cases open the same elements with exclusive sharing.
    if (opened != nullptr) opened->Release();
  }
  // Exclusive sharing: a stream or storage that was refused is not left open.
  IStorage* again = reader.OpenStorage(root_, recipient, PropertyReader::ConversionNone);
  // The case with a conversion had opened this storage before refusing it. A reference forgotten
  // there would make this open fail.
  ASSERT_NE(again, nullptr);
  again->Release();
}

TEST_F(MessageParts, TextsAreReadInTheirEncodingAndStringsArePickedByIdentifier) {
  IStorage* texts = QivTest::CreateMessageFile(Path("texts.msg"));
  ASSERT_NE(texts, nullptr);
  // One byte per character: 0xE9 means a different letter in each code page, which is what tells
  // the two decodings below apart.
  QivTest::PutStream(texts, QivTest::TagName(0x0037001E), "caf\xE9");
  // A character of the basic plane and one outside it, so the UTF-8 conversion has to join a
  // surrogate pair.
  QivTest::PutText(texts, 0x0E04, u"Zo\u00EB \U0001F600");
  ASSERT_EQ(texts->Commit(STGC_DEFAULT), S_OK);

  PropertyReader reader;
  reader.codePage = 1251;
  const ElementDescriptor ansi = Find(texts, QivTest::TagName(0x0037001E));
  const ElementDescriptor wide = Find(texts, QivTest::TagName(0x0E04001F));
  // FetchAnsiStr hands out the bytes as stored; the code page plays no part in it.
  EXPECT_EQ(S(reader.FetchAnsiStr(texts, ansi)), "caf\xE9");
  // Code page 1251 maps 0xE9 to U+0439, which is D0 B9 in UTF-8.
  EXPECT_EQ(S(reader.FetchStr(texts, ansi, PropertyReader::ConversionAnsi)), "caf\xD0\xB9") << "Cyrillic short i";
  EXPECT_EQ(S(reader.FetchStr(texts, wide, PropertyReader::ConversionWide)), "Zo\xC3\xAB \xF0\x9F\x98\x80");
  // A mark that a successful read would replace by S_OK, so an untouched status shows that the
  // stream wasn't opened.
  reader.status = S_FALSE;
  EXPECT_EQ(S(reader.FetchStr(texts, wide, PropertyReader::ConversionNone)), "");
  EXPECT_EQ(reader.status, S_FALSE) << "nothing is read";

  QivTP::StringPropertyPicker picker;
  picker.reader.codePage = 1251;
  // Exactly four units and no terminator, as id has room for no more.
  std::copy_n(u"0037", 4, picker.id);
  // The first Pick meets 0E04 and passes it over; the second finds 0037 and sets the text. Both
  // work on the same picker, as Pick returns a reference to it.
  picker.Pick(texts, wide).Pick(texts, ansi);
  // With 1251 the last letter would be D0 B9, as in the FetchStr check above.
  EXPECT_EQ(S(picker.text), "caf\xC3\xA9") << "the system's code page, not the reader's";
  std::copy_n(u"0E04", 4, picker.id);
  picker.Pick(texts, ansi);
  EXPECT_EQ(S(picker.text), "caf\xC3\xA9") << "another identifier leaves the text";
  picker.Pick(texts, wide);
  EXPECT_EQ(S(picker.text), "Zo\xC3\xAB \xF0\x9F\x98\x80");
  // The element's name has a capital E, so this identifier differs from it in one unit.
  std::copy_n(u"0e04", 4, picker.id);
  // A value that no stream here contains; it survives only if Pick leaves the text alone.
  picker.text = "kept";
  picker.Pick(texts, wide);
  EXPECT_EQ(S(picker.text), "kept") << "identifiers compare exactly";
  texts->Release();
}

TEST_F(MessageParts, LongTextsAreCutAt64KiBNeverOnAHalfPairAndTheCutIsTraced) {
  IStorage* texts = QivTest::CreateMessageFile(Path("long.msg"));
  ASSERT_NE(texts, nullptr);
  // 35000 units are 70000 bytes, more than the limit of 65536.
  std::u16string plain(35000, u'a');
  QivTest::PutStream(texts, QivTest::TagName(0x1000001F), QivTest::Utf16(plain));
  // The limit holds 32768 units. With 32767 letters in front, the high half of the pair is the
  // last unit inside the cut and its low half the first one outside.
  std::u16string paired(32767, u'b');
  paired += u"\U0001F600";  // its high half is character 32768
  paired += std::u16string(2000, u'c');
  QivTest::PutStream(texts, QivTest::TagName(0x0037001F), QivTest::Utf16(paired));
  // In 8-bit text each byte counts as a character, so the cut leaves 65536 of them, twice as many
  // as in UTF-16.
  QivTest::PutStream(texts, QivTest::TagName(0x0E04001E), std::string(70000, 'd'));
  ASSERT_EQ(texts->Commit(STGC_DEFAULT), S_OK);

  QivTest::TraceLines().clear();
  QivGuiTrace::TraceSetStrHandler(&QivTest::RecordTrace);
  PropertyReader reader;
  const ElementDescriptor body = Find(texts, QivTest::TagName(0x1000001F));
  // Makes sure the size recorded by the walk is the full one, since the cut and its trace are
  // decided by it.
  ASSERT_EQ(body.GetSize(), 70000u);
  EXPECT_EQ(reader.FetchWideStr(texts, body).GetLen(), 32768u);
  // A cut text is still a success; the trace is the only sign of it.
  EXPECT_EQ(reader.status, S_OK);
  // One less than the 32768 of the plain text, because the lone high half is dropped.
  EXPECT_EQ(reader.FetchWideStr(texts, Find(texts, QivTest::TagName(0x0037001F))).GetLen(), 32767u);
  EXPECT_EQ(reader.FetchAnsiStr(texts, Find(texts, QivTest::TagName(0x0E04001E))).GetLen(), 65536u);
  // The recorder is taken off before its lines are examined, so that nothing is added to them
  // meanwhile.
  QivGuiTrace::TraceSetStrHandler(nullptr);
  // One line for each of the three texts, in the order they were fetched.
  ASSERT_EQ(QivTest::TraceLines().size(), 3u);
  EXPECT_NE(QivTest::TraceLines()[0].find("__substg1.0_1000001F"), std::string::npos) << QivTest::TraceLines()[0];
  // The trace names the full size and not just the 65536 bytes that were kept.
  EXPECT_NE(QivTest::TraceLines()[0].find("70000"), std::string::npos) << QivTest::TraceLines()[0];
  texts->Release();
}

TEST_F(MessageParts, BlobsAreWholeStreamsAndAStorageGivesNothing) {
  PropertyReader reader;
  const QivGuiBase::Blob rtf = reader.FetchBlob(root_, Find(QivTest::TagName(0x10090102)));
  // FetchBlob opens the stream without a conversion, so the RTF arrives still compressed.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rtf.GetData()), rtf.GetLen()), QivTest::SampleRtfBody());
  // Set to a code that FetchBlob wouldn't produce for a storage, so that any write to status would
  // show.
  reader.status = E_ACCESSDENIED;
  EXPECT_FALSE(reader.FetchBlob(root_, Find(u"__recip_version1.0_#00000000")).IsValid());
  EXPECT_EQ(reader.status, E_ACCESSDENIED) << "nothing was opened";
}

TEST_F(MessageParts, AnEmbeddedMessageBecomesAMessageFileOfItsOwn) {
  // The attachment's storage has to be opened first, because the embedded message is an element
  // inside it and not of the root.
  IStorage* attachment = PropertyReader().OpenStorage(root_, Find(u"__attach_version1.0_#00000001"),
                                                      PropertyReader::ConversionNone);
  ASSERT_NE(attachment, nullptr);
  PropertyReader reader;
  const File file = reader.FetchFile(attachment, Find(attachment, QivTest::TagName(0x3701000D)),
                                     PropertyReader::ConversionNone);
  // The file is a complete copy, so the checks below no longer need the source storage.
  attachment->Release();
  ASSERT_EQ(reader.status, S_OK);
  ASSERT_TRUE(file.IsValid());
  // The embedded storage has no class, which makes the reader treat it as a message and choose
  // this extension.
  EXPECT_EQ(S(file.GetExtension()), "msg");
  // A result of 0 from rfind with position 0 means that the name begins with this text; what
  // follows is left open, as it makes the name unique.
  EXPECT_EQ(S(file.GetTail()).rfind("stg{__substg1.0_3701000D}", 0), 0u) << S(file.GetTail());
  const std::string path = QivTest::HostPath(file.GetName().GetStr());
  const std::string listing =
      Shell("/usr/bin/python3 " QIV_SOURCE_DIR "/platform/testing/cfbpeer.py list '" + path + "'");
  // The source had no class, so this one can only come from the reader.
  EXPECT_NE(listing.find("root class 00020D0B-0000-0000-C000-000000000046"), std::string::npos) << listing;
  EXPECT_NE(listing.find("__nameid_version1.0 storage"), std::string::npos) << listing;
  // In the attachment this stream has 24 + 2 * 16 = 56 bytes; the eight inserted ones make it 64.
  EXPECT_NE(listing.find("__properties_version1.0 stream 64 "), std::string::npos)
      << "the root's 32-byte header before two records\n" << listing;

  // Writes the converted mail to standard output, where the shell call picks it up.
  const std::string mail = Shell("cd '" + Path("temp") + "' && msgconvert --outfile - '" + path + "'");
  EXPECT_NE(mail.find("Subject: Inner subject"), std::string::npos) << mail;
  EXPECT_NE(mail.find("The inner body."), std::string::npos) << mail;
  EXPECT_NE(mail.find("dan@example.com"), std::string::npos) << mail;
  // 2024-03-01 10:05 UTC is read from its record behind the lengthened header.
  EXPECT_NE(mail.find("1 Mar 2024"), std::string::npos) << mail;
}

TEST_F(MessageParts, AnOleObjectBecomesACompoundFileAndCompressedRtfItsText) {
  IStorage* attachment = PropertyReader().OpenStorage(root_, Find(u"__attach_version1.0_#00000002"),
                                                      PropertyReader::ConversionNone);
  ASSERT_NE(attachment, nullptr);
  PropertyReader reader;
  // The same property as for the embedded message, but this storage carries a class, which leads
  // to the other branch of CopyStorage.
  const File object = reader.FetchFile(attachment, Find(attachment, QivTest::TagName(0x3701000D)),
                                       PropertyReader::ConversionNone);
  attachment->Release();
  ASSERT_TRUE(object.IsValid());
  EXPECT_EQ(S(object.GetExtension()), "tmp");
  const std::string listing =
      Shell("/usr/bin/python3 " QIV_SOURCE_DIR "/platform/testing/cfbpeer.py list '" + QivTest::HostPath(object.GetName().GetStr()) + "'");
  // The object's own class came over with the copy and wasn't replaced by that of a mail message.
  EXPECT_NE(listing.find("root class 00020906-0000-0000-C000-000000000046"), std::string::npos) << listing;
  EXPECT_NE(listing.find("WordDocument stream 600 "), std::string::npos) << listing;
  EXPECT_EQ(listing.find("__nameid"), std::string::npos) << "an object is no message";

  const File rtf = reader.FetchFile(root_, Find(QivTest::TagName(0x10090102)), PropertyReader::ConversionCompressed);
  ASSERT_TRUE(rtf.IsValid());
  EXPECT_EQ(S(rtf.GetTail()).rfind("stm{__substg1.0_10090102}", 0), 0u) << S(rtf.GetTail());
  EXPECT_EQ(S(rtf.GetExtension()), "tmp");
  // The decoded text is complete even though its length differs from the element's: the copy goes
  // by the size of the decoding stream.
  EXPECT_EQ(Read(QivTest::HostPath(rtf.GetName().GetStr())), QivTest::kSampleRtf);
  const File raw = reader.FetchFile(root_, Find(QivTest::TagName(0x10090102)), PropertyReader::ConversionNone);
  // The same element without the conversion gives the stored bytes, still compressed.
  EXPECT_EQ(Read(QivTest::HostPath(raw.GetName().GetStr())), QivTest::SampleRtfBody());
  EXPECT_NE(S(raw.GetName()), S(rtf.GetName())) << "a new file each time";
}

// A storage whose one stream claims more bytes than it gives: the second read fails.
class FailingStream final : public IStream {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // Counts references but deletes nothing, as the object is a member of OneStreamStorage.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
    // Noted before the failure is decided, so the refused request appears in the list too.
    asked.push_back(count);
    if (asked.size() > 1) return STG_E_READFAULT;
    std::memset(buffer, 'x', count);
    *read = count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  // Has to succeed: OpenStream seeks to the start and would give up before the first read
  // otherwise.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    *stat = STATSTG{};
    // 3 MiB, so a copy without errors would take three chunks and the failing second read falls in
    // the middle.
    stat->cbSize.QuadPart = 3u << 20;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
  // Starts at 0 and counts just what is handed out: OpenStream makes it 1, and the reader's
  // Release brings it back to 0.
  ULONG refs = 0;
  std::vector<ULONG> asked;
};

// The least a storage needs for this test: OpenStream works for whatever name it gets, and nearly
// everything else is refused.
class OneStreamStorage final : public IStorage {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // Fixed values, since the object lives on the test's stack and its lifetime doesn't depend on
  // references.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR*, DWORD, DWORD, DWORD, IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR*, void*, DWORD, DWORD, IStream** out) override {
    // The returned pointer counts as a reference of the caller, which has to release it.
    stream.AddRef();
    *out = &stream;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR*, const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*,
                                            const FILETIME*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetClass(REFCLSID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStateBits(DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  FailingStream stream;
};

TEST_F(MessageParts, ACopyIsMadeInMebibyteChunksAndAFailedOneLeavesNoFile) {
  OneStreamStorage storage;
  // Filled by hand, because this storage can't enumerate its elements.
  ElementDescriptor element;
  const char16_t name[] = u"__substg1.0_37010102";
  // sizeof covers the terminating zero. The memory has to come from this allocator because the
  // descriptor frees it with CoTaskMemFree.
  auto* owned = static_cast<WCHAR*>(CoTaskMemAlloc(sizeof name));
  std::memcpy(owned, name, sizeof name);
  element.Init(owned);
  // The conversion gives access to the record itself. Its size stays 0, so the length of the copy
  // must come from the stream's Stat.
  static_cast<STATSTG*>(element)->type = STGTY_STREAM;
  PropertyReader reader;
  const File file = reader.FetchFile(&storage, element, PropertyReader::ConversionNone);
  EXPECT_FALSE(file.IsValid());
  // The code of the failed read arrives unchanged, although the file was closed and removed after
  // it.
  EXPECT_EQ(reader.status, STG_E_READFAULT);
  // Two requests of 1 MiB each: the first was filled, the second failed, and no third was made.
  EXPECT_EQ(storage.stream.asked, (std::vector<ULONG>{0x100000, 0x100000}));
  // The first name is evaluated only when the check fails, so an empty list is never indexed.
  EXPECT_TRUE(TempContent().empty()) << TempContent()[0];
  EXPECT_EQ(storage.stream.refs, 0u) << "the stream is released";
}

TEST(ElementDescriptor, CopiesOwnTheirNameAndSizesAreCut) {
  ElementDescriptor element;
  const char16_t name[] = u"__substg1.0_0037001F";
  auto* owned = static_cast<WCHAR*>(CoTaskMemAlloc(sizeof name));
  std::memcpy(owned, name, sizeof name);
  EXPECT_EQ(element.Init(owned), owned);
  // 4 GiB + 5: the low 32 bits are 5, the upper half is 1.
  static_cast<STATSTG*>(element)->cbSize.QuadPart = 0x100000005ull;
  ElementDescriptor copy;
  copy = element;
  // Assigning to itself must keep the name; freeing it first would leave nothing to copy.
  copy = copy;
  EXPECT_NE(copy.GetName(), element.GetName());
  EXPECT_EQ(std::u16string(copy.GetName()), std::u16string(name));
  EXPECT_EQ(copy.GetSize(), 0x100000005ull);
  EXPECT_EQ(copy.GetSize(0x10000u), 5u) << "the low 32 bits";
  // The low half, 5, is above this limit, so the limit itself is returned.
  EXPECT_EQ(copy.GetSize(3u), 3u);
  // Clears the copy alone; the original still owns its name and frees it at the end of the test.
  copy.Clear();
  EXPECT_EQ(copy.GetName(), nullptr);
  EXPECT_EQ(copy.GetSize(), 0u);
}

}  // namespace
