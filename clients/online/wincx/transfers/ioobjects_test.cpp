// The providers and processors of document transfers over real files: the header lines, the text
// and file bases, the cipher on both sides, the failures that leave nothing behind, the one count of
// a transfer's two halves and the wrappers around them.
#include "clients/online/wincx/transfers/ioobjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using QivGuiBase::AnsiStr;
using namespace CX;

// Fills size bytes from a xorshift generator with a fixed seed, keeping the low byte of each
// state. The same size gives the same bytes on every run, so a test may call it again instead of
// keeping a copy. The seed must not be 0, because xorshift maps 0 to 0 and the content would be
// all zero bytes.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 88172645u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

class IOObjects : public QivTest::TempFiles {
 protected:
  AnsiStr At(const std::string& name) { return AnsiStr(Path(name).c_str()); }
};

TEST_F(IOObjects, HeaderLines) {
  // An empty name or value gives an empty line, and AddRequestHeader ignores empty lines, so an
  // absent header leaves no blank line in the block. In HTTP a blank line would end the headers.
  EXPECT_STREQ(MakeHeaderLine(AnsiStr("Content-Type"), AnsiStr()).GetStr(), "");
  EXPECT_STREQ(MakeHeaderLine(AnsiStr(), AnsiStr("x")).GetStr(), "");
  EXPECT_STREQ(MakeHeaderLine(AnsiStr("If"), AnsiStr("(<t>)")).GetStr(), "If: (<t>)\r\n");
  IOTextReader reader;
  reader.AddRequestHeader(AnsiStr("A: 1\r\n"));
  reader.AddRequestHeader(AnsiStr());
  reader.AddRequestHeader(AnsiStr("B: 2"));
  // A lone LF does not count as the line's end: CR LF is still appended, which gives "C: 3\n\r\n".
  reader.AddRequestHeader(AnsiStr("C: 3\n"));
  EXPECT_STREQ(reader.requestHeaders.GetStr(), "A: 1\r\nB: 2\r\nC: 3\n\r\n");
}

TEST_F(IOObjects, ATextReaderHandsOutItsBodyWithinItsBounds) {
  IOTextReader reader;
  // Starts at -1 so that the 0 expected below must have been written by RequestEnter.
  int64_t length = -1;
  AnsiStr type, headers;
  ASSERT_EQ(reader.RequestEnter(nullptr, length, type, headers), S_OK);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(type.GetStr(), "text/xml");
  char buffer[16] = {};
  // Asking for more than is left is refused, not answered with a short read. Asking for nothing
  // succeeds even on an empty body.
  EXPECT_EQ(reader.ProvideData(1, buffer), E_INVALIDARG);
  EXPECT_EQ(reader.ProvideData(0, buffer), S_OK);
  reader.SetSource(AnsiStr("0123456789"));
  reader.SetContentType(AnsiStr("text/plain"));
  reader.AddRequestHeader(AnsiStr("X: y"));
  ASSERT_EQ(reader.RequestEnter(nullptr, length, type, headers), S_OK);
  EXPECT_EQ(length, 10);
  EXPECT_STREQ(type.GetStr(), "text/plain");
  EXPECT_STREQ(headers.GetStr(), "X: y\r\n");
  EXPECT_EQ(reader.SetPosition(4), S_OK);
  EXPECT_EQ(reader.ProvideData(6, buffer), S_OK);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  // done follows the position in the body, not the bytes handed out: only 6 bytes were read, but
  // they began at offset 4, so it stands at 10.
  EXPECT_EQ(reader.done, 10);
  EXPECT_EQ(reader.ProvideData(1, buffer), E_INVALIDARG);
  EXPECT_EQ(reader.SetPosition(11), E_INVALIDARG);
  EXPECT_EQ(reader.SetPosition(-1), E_INVALIDARG);
  EXPECT_EQ(reader.ProvideData(-1, buffer), E_INVALIDARG);
  AnsiStr id, again;
  // The id covers the whole body wherever the reading position is; here it already stands at the
  // end.
  ASSERT_EQ(reader.GetContentId(id), S_OK);
  EXPECT_STREQ(id.GetStr(), "87acec17cd9dcd20a716cc2cf67417b71c8a7016");  // sha1 of "0123456789"
}

TEST_F(IOObjects, AFileReaderNamesItsContentTypeByTheExtension) {
  // The extension is matched without regard to case ("a.PDF", "c.Txt"). An extension without a
  // type of its own, or none at all, gives application/octet-stream.
  const struct {
    const char* name;
    const char* type;
  } cases[] = {{"a.PDF", "application/pdf"}, {"b.png", "image/png"}, {"c.Txt", "text/plain"}, {"d.zip", "application/zip"},
               {"e.docx", "application/octet-stream"}, {"noextension", "application/octet-stream"}};
  for (const auto& c : cases) {
    Put(Path(c.name), "12345");
    IOFileReader reader;
    reader.SetSource(At(c.name), AnsiStr(), false);
    int64_t length = 0;
    AnsiStr type, headers;
    ASSERT_EQ(reader.RequestEnter(nullptr, length, type, headers), S_OK) << c.name;
    EXPECT_EQ(length, 5) << c.name;
    EXPECT_STREQ(type.GetStr(), c.type) << c.name;
    EXPECT_EQ(reader.RequestLeave(nullptr), S_OK);
  }
  IOFileReader missing;
  missing.SetSource(At("missing.pdf"), AnsiStr(), false);
  int64_t length = 0;
  AnsiStr type, headers;
  // SetSource reports nothing about a missing file; the failure comes out of RequestEnter.
  EXPECT_TRUE(FAILED(missing.RequestEnter(nullptr, length, type, headers)));
}

// Reads the whole body the way the HTTP operation does: from an offset, in pieces.
std::string Drain(IHttpRequestProvider& provider, int64_t length, int64_t offset = 0, LONG piece = 65536) {
  std::string out;
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used in
  // a function that returns a string.
  EXPECT_EQ(provider.SetPosition(offset), S_OK);
  std::vector<char> buffer(static_cast<size_t>(piece));
  for (int64_t at = offset; at < length; at += piece) {
    // The last piece is cut to what is left, since a provider fails a request that runs past its
    // end. With length 1000, offset 990 and piece 7 the requests are 7 and 3 bytes.
    const LONG n = static_cast<LONG>(std::min<int64_t>(piece, length - at));
    EXPECT_EQ(provider.ProvideData(n, buffer.data()), S_OK);
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  return out;
}

TEST_F(IOObjects, AFileReaderReadsSmallAndLargeFilesExactly) {
  // One size below kMemoryFileLimit, one exactly at it and one just above, so that both sides of
  // the limit and the boundary itself must give the same bytes.
  for (size_t size : {size_t{1000}, size_t{kMemoryFileLimit}, size_t{kMemoryFileLimit + 3}}) {
    const std::string bytes = Pattern(size);
    Put(Path("body.bin"), bytes);
    IOFileReader reader;
    reader.SetSource(At("body.bin"), AnsiStr(), false);
    int64_t length = 0;
    AnsiStr type, headers;
    ASSERT_EQ(reader.RequestEnter(nullptr, length, type, headers), S_OK);
    ASSERT_EQ(length, static_cast<int64_t>(size));
    EXPECT_EQ(Drain(reader, length), bytes) << size;
    // Reads the tail after the whole body has been read, within the same RequestEnter: SetPosition
    // must be able to go back, as a repeated or resumed send needs.
    EXPECT_EQ(Drain(reader, length, length - 10, 7), bytes.substr(size - 10)) << size;
    char extra = 0;
    EXPECT_TRUE(FAILED(reader.ProvideData(1, &extra))) << "a short read fails, " << size;
    EXPECT_EQ(reader.RequestLeave(nullptr), S_OK);
  }
}

TEST_F(IOObjects, AnEncryptedUploadSendsATemporaryCopyThatIsGoneAfterwards) {
  const std::string plain = Pattern(250000);
  Put(Path("doc.docx"), plain);
  IOFileReader reader;
  reader.SetSource(At("doc.docx"), AnsiStr(), false);
  // The cipher has to be set up before RequestEnter, because that call makes the encrypted copy
  // and puts it in the place of the source.
  ASSERT_TRUE(InitCipherStream(reader.Cipher(), true, AnsiStr("key-1"), kCipherBlockSize));
  int64_t length = 0;
  AnsiStr type, headers;
  ASSERT_EQ(reader.RequestEnter(nullptr, length, type, headers), S_OK);
  // The name is taken while the request is open, to look for the file again after RequestLeave has
  // removed it.
  const AnsiStr copy = reader.GetSource();
  EXPECT_STRNE(copy.GetStr(), At("doc.docx").GetStr());
  EXPECT_TRUE(reader.IsOwned());
  EXPECT_TRUE(QivGuiBase::File(copy).Exists());
  // The length is that of the encrypted copy, not of the document: 250000 + 16 + 48 = 250064. A
  // request announced with the plain size would cut the body short.
  EXPECT_EQ(length, static_cast<int64_t>(plain.size() + 16 + 3 * 16));
  const std::string sealed = Drain(reader, length);
  EXPECT_EQ(reader.RequestLeave(nullptr), S_OK);
  EXPECT_FALSE(QivGuiBase::File(copy).Exists());
  // Only the copy is owned and removed; the user's document must stay as it was.
  EXPECT_EQ(Read(Path("doc.docx")), plain);

  // A download through the decrypting writer gives the document back.
  IOFileWriter writer;
  writer.SetTarget(At("back.docx"));
  ASSERT_TRUE(InitCipherStream(writer.Cipher(), false, AnsiStr("key-1"), kCipherBlockSize));
  ASSERT_EQ(writer.ResponseEnter(nullptr, sealed.size(), AnsiStr("HTTP/1.1 200 OK\r\n")), S_OK);
  // The parts are 70000, 70000, 70000 and 40064 bytes, a split not derived from kCipherBlockSize:
  // the writer has to put blocks together across calls.
  for (size_t at = 0; at < sealed.size(); at += 70000) {
    const size_t n = std::min<size_t>(70000, sealed.size() - at);
    ASSERT_EQ(writer.ProcessPart(static_cast<LONG>(n), sealed.data() + at), S_OK);
  }
  AnsiStr message;
  EXPECT_EQ(writer.ResponseLeave(nullptr, S_OK, message), S_OK);
  EXPECT_EQ(Read(Path("back.docx")), plain);

  // With another key: text 394, E_INVALIDARG and no file.
  IOFileWriter wrong;
  wrong.SetTarget(At("wrong.docx"));
  ASSERT_TRUE(InitCipherStream(wrong.Cipher(), false, AnsiStr("key-2"), kCipherBlockSize));
  ASSERT_EQ(wrong.ResponseEnter(nullptr, sealed.size(), AnsiStr("HTTP/1.1 200 OK\r\n")), S_OK);
  HRESULT part = S_OK;
  // Stops at the first failing part and hands its result to ResponseLeave, which must keep it a
  // failure and leave no file.
  for (size_t at = 0; at < sealed.size() && !FAILED(part); at += 70000)
    part = wrong.ProcessPart(static_cast<LONG>(std::min<size_t>(70000, sealed.size() - at)), sealed.data() + at);
  EXPECT_EQ(part, E_INVALIDARG);
  message = AnsiStr();
  EXPECT_TRUE(FAILED(wrong.ResponseLeave(nullptr, part, message)));
  EXPECT_FALSE(QivGuiBase::File(At("wrong.docx")).Exists());
  // A cut content fails at the close only: the message is the password text.
  IOFileWriter cut;
  cut.SetTarget(At("cut.docx"));
  ASSERT_TRUE(InitCipherStream(cut.Cipher(), false, AnsiStr("key-1"), kCipherBlockSize));
  // With 0 announced the length is unknown, so the missing bytes cannot be noticed by comparing
  // sizes.
  ASSERT_EQ(cut.ResponseEnter(nullptr, 0, AnsiStr("HTTP/1.1 200 OK\r\n")), S_OK);
  ASSERT_EQ(cut.ProcessPart(50000, sealed.data()), S_OK);
  // Emptied so that the text compared below can only come from this ResponseLeave.
  message = AnsiStr();
  EXPECT_EQ(cut.ResponseLeave(nullptr, S_OK, message), E_INVALIDARG);
  EXPECT_STREQ(message.GetStr(), "There was an error. Check your password.");
  EXPECT_FALSE(QivGuiBase::File(At("cut.docx")).Exists());
}

TEST_F(IOObjects, AFileWriterWritesOnlyAnswersThatAreNoErrors) {
  // X-HTTP-STATUS-OVERRIDE can turn a 200 into a failure, as 412 does, but not every error number
  // there does: with 409 the body is still written as the file. The 404 case fails by its status
  // line alone.
  const struct {
    const char* head;
    HRESULT enter;
    bool written;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nX-HTTP-STATUS-OVERRIDE: 412\r\n", E_FAIL, false},
      {"HTTP/1.1 200 OK\r\nX-HTTP-STATUS-OVERRIDE: 409\r\n", S_OK, true},
      {"HTTP/1.1 404 Not Found\r\n", E_FAIL, false},
      {"HTTP/1.1 200 OK\r\n", S_OK, true},
  };
  for (const auto& c : cases) {
    IOFileWriter writer;
    writer.SetTarget(At("out.bin"));
    EXPECT_EQ(writer.ResponseEnter(nullptr, 5, AnsiStr(c.head)), c.enter) << c.head;
    // After a refused head the parts are still accepted with S_OK and dropped, so the body of an
    // error answer never lands in the target.
    EXPECT_EQ(writer.ProcessPart(5, "error"), S_OK) << c.head;
    AnsiStr message;
    writer.ResponseLeave(nullptr, c.enter, message);
    EXPECT_EQ(QivGuiBase::File(At("out.bin")).Exists(), c.written) << c.head;
    if (c.written) {
      EXPECT_EQ(Read(Path("out.bin")), "error");
    }
    // The cases share one target. Without this the file written by the 409 case would still exist
    // when the 404 case checks that there is none.
    std::remove(Path("out.bin").c_str());
  }
}

TEST_F(IOObjects, AFailedDownloadLeavesNoFile) {
  IOFileWriter writer;
  writer.SetTarget(At("part.bin"));
  ASSERT_EQ(writer.ResponseEnter(nullptr, 10000, AnsiStr("HTTP/1.1 200 OK\r\n")), S_OK);
  ASSERT_EQ(writer.ProcessPart(4000, Pattern(4000).data()), S_OK);
  AnsiStr message;
  // 4000 of 10000 bytes have arrived. The caller's failure code comes back unchanged, the message
  // is filled in and the partial file is removed.
  EXPECT_EQ(writer.ResponseLeave(nullptr, HRESULT_FROM_WIN32(ERROR_CANCELLED), message), HRESULT_FROM_WIN32(ERROR_CANCELLED));
  EXPECT_GT(message.GetLen(), 0u);
  EXPECT_FALSE(QivGuiBase::File(At("part.bin")).Exists());
}

TEST_F(IOObjects, AnUnknownOrOutgrownLengthStillGivesTheWholeFile) {
  // Announced 0 (unknown), right, too small, and below the limit while the body passes it.
  for (uint64_t announced : {uint64_t{0}, uint64_t{300000}, uint64_t{1000}, uint64_t{kMemoryFileLimit - 1}}) {
    // Only the last case makes a body larger than kMemoryFileLimit; the others have 300000 bytes,
    // sent as 262144 and 37856. With 1000 announced, the first part already exceeds the announced
    // length.
    const std::string bytes = Pattern(announced == kMemoryFileLimit - 1 ? kMemoryFileLimit + 5000 : 300000);
    IOFileWriter writer;
    writer.SetTarget(At("grow.bin"));
    ASSERT_EQ(writer.ResponseEnter(nullptr, announced, AnsiStr("HTTP/1.1 200 OK\r\n")), S_OK);
    for (size_t at = 0; at < bytes.size(); at += 262144)
      ASSERT_EQ(writer.ProcessPart(static_cast<LONG>(std::min<size_t>(262144, bytes.size() - at)), bytes.data() + at), S_OK);
    AnsiStr message;
    ASSERT_EQ(writer.ResponseLeave(nullptr, S_OK, message), S_OK);
    EXPECT_EQ(Read(Path("grow.bin")), bytes) << announced;
  }
}

TEST_F(IOObjects, ACipheredDownloadCannotStartAgainAfterItsFirstPart) {
  IOFileWriter plain, ciphered;
  plain.SetTarget(At("plain.bin"));
  ciphered.SetTarget(At("ciphered.bin"));
  ASSERT_TRUE(InitCipherStream(ciphered.Cipher(), false, AnsiStr("k"), kCipherBlockSize));
  for (IOFileWriter* writer : {&plain, &ciphered}) {
    ASSERT_EQ(writer->ResponseEnter(nullptr, 100, AnsiStr("HTTP/1.1 200 OK\r\n")), S_OK);
    EXPECT_EQ(writer->Reset(nullptr), S_OK);  // nothing taken in yet
  }
  ASSERT_EQ(plain.ProcessPart(3, "abc"), S_OK);
  // Three bytes are accepted without an error, yet they are enough to rule out a new start for the
  // ciphered writer.
  ASSERT_EQ(ciphered.ProcessPart(3, "QCS"), S_OK);
  EXPECT_EQ(plain.Reset(nullptr), S_OK);
  EXPECT_EQ(ciphered.Reset(nullptr), E_UNEXPECTED);
  // Reset dropped "abc", so the file must hold "de" alone and not "abcde" or a leftover tail.
  ASSERT_EQ(plain.ProcessPart(2, "de"), S_OK);
  AnsiStr message;
  EXPECT_EQ(plain.ResponseLeave(nullptr, S_OK, message), S_OK);
  EXPECT_EQ(Read(Path("plain.bin")), "de");
}

TEST_F(IOObjects, ATextWriterCollectsTheBodyAndStartsAgainOnReset) {
  IOTextWriter writer;
  ASSERT_EQ(writer.ResponseEnter(nullptr, 6, AnsiStr("HTTP/1.1 207 Multi-Status\r\n")), S_OK);
  EXPECT_EQ(writer.responseHead.status, 207u);
  EXPECT_EQ(writer.total, 6);
  ASSERT_EQ(writer.ProcessPart(3, "abc"), S_OK);
  ASSERT_EQ(writer.Reset(nullptr), S_OK);
  ASSERT_EQ(writer.ProcessPart(3, "xyz"), S_OK);
  // The body grows to 7 bytes although 6 were announced: for the text writer the announced length
  // is no upper bound.
  ASSERT_EQ(writer.ProcessPart(4, "1234"), S_OK);
  EXPECT_STREQ(writer.GetText().GetStr(), "xyz1234");
  AnsiStr message;
  EXPECT_EQ(writer.ResponseLeave(nullptr, E_ABORT, message), E_ABORT);
  // 0x100000000 is 2^32, one more than 32 bits can hold. Such a length is refused at the head,
  // before any part is taken.
  EXPECT_EQ(writer.ResponseEnter(nullptr, 0x100000000ull, AnsiStr("HTTP/1.1 200 OK\r\n")), E_OUTOFMEMORY);
}

// A transfer whose destruction the test sees.
struct Watched : IOPair<IOTextReader, IOTextWriter> {
  // The flag belongs to the test and must outlive the object, since the destructor writes through
  // the pointer.
  explicit Watched(bool* gone) : gone_(gone) {}
  ~Watched() override { *gone_ = true; }
  // The base class ignores the lock token and object address and returns empty strings, so they
  // are stored here to show what the wrappers pass on.
  void SetLockToken(const AnsiStr& token) override { token_ = token; }
  AnsiStr GetLockToken() override { return token_; }
  void SetObjectAddress(const AnsiStr& address) override { address_ = address; }
  AnsiStr GetObjectAddress() override { return address_; }
  HRESULT ResponseEnter(const MonTransaction* t, uint64_t announced, const AnsiStr& head) override {
    ++entered;
    // The call names the base class because a plain ResponseEnter would dispatch to this override
    // again and never end. The same holds for the two methods below.
    return IOTextWriter::ResponseEnter(t, announced, head);
  }
  HRESULT ProcessPart(LONG length, const void* bytes) override {
    ++parts;
    return IOTextWriter::ProcessPart(length, bytes);
  }
  HRESULT ResponseLeave(const MonTransaction* t, HRESULT result, AnsiStr& message) override {
    ++left;
    return IOTextWriter::ResponseLeave(t, result, message);
  }
  bool* gone_;
  AnsiStr token_, address_;
  int entered = 0, parts = 0, left = 0;
};

TEST_F(IOObjects, BothHalvesShareOneCountAndTheWrappersHoldTheirInnerObjects) {
  bool gone = false;
  // Created with one reference and never deleted directly: the last Unlink destroys it.
  auto* transfer = new Watched(&gone);
  IHttpRequestProvider* provider = transfer->AsProvider();
  IHttpResponseProcessor* processor = transfer->AsProcessor();
  EXPECT_EQ(transfer->GetCount(), 1);
  provider->Link();
  processor->Link();
  // 1 from the creation and 1 from each half. Both halves reach the same count because IOCount is
  // a virtual base.
  EXPECT_EQ(transfer->GetCount(), 3);
  EXPECT_FALSE(provider->IsCancelled());
  transfer->Cancel();
  EXPECT_TRUE(processor->IsCancelled());

  auto* forward = new JustForwardObjectAddressAndLockToken(provider, AnsiStr("<lockinfo/>"));
  auto* enterLeave = new JustForwardEnterLeave(processor);
  auto* plain = new JustDoDefaultProcessing();
  // Each of the two forwarding wrappers holds a reference to its inner object, 3 + 2 = 5. The
  // third has no inner object and adds none.
  EXPECT_EQ(transfer->GetCount(), 5);
  forward->SetLockToken(AnsiStr("opaquelocktoken:1"));
  forward->SetObjectAddress(AnsiStr("1$2"));
  EXPECT_STREQ(transfer->GetLockToken().GetStr(), "opaquelocktoken:1");
  EXPECT_STREQ(forward->GetObjectAddress().GetStr(), "1$2");
  int64_t length = 0;
  AnsiStr type, headers;
  ASSERT_EQ(forward->RequestEnter(nullptr, length, type, headers), S_OK);
  // The 11 characters of "<lockinfo/>": length and type come from the wrapper's own body, not from
  // the inner provider.
  EXPECT_EQ(length, 11);
  EXPECT_STREQ(type.GetStr(), "text/xml");
  ASSERT_EQ(enterLeave->ResponseEnter(nullptr, 4, AnsiStr("HTTP/1.1 200 OK\r\nLock-Token: <x>\r\n")), S_OK);
  ASSERT_EQ(enterLeave->ProcessPart(4, "body"), S_OK);
  AnsiStr message;
  enterLeave->ResponseLeave(nullptr, S_OK, message);
  EXPECT_EQ(transfer->entered, 1);
  // The inner processor sees the head and the end but no part; the body stays in the wrapper,
  // where GetText finds it.
  EXPECT_EQ(transfer->parts, 0);
  EXPECT_EQ(transfer->left, 1);
  EXPECT_STREQ(enterLeave->GetText().GetStr(), "body");
  // IOBase is not a virtual base, so the transfer has one responseHead in each half and the name
  // has to be qualified.
  EXPECT_EQ(transfer->IOTextWriter::responseHead.status, 200u);

  // Drops the wrapper's only reference, which destroys it and releases its inner object. The two
  // forwarding wrappers together bring the count from 5 back to 3.
  forward->Unlink();
  enterLeave->Unlink();
  plain->Unlink();
  EXPECT_EQ(transfer->GetCount(), 3);
  provider->Unlink();
  processor->Unlink();
  EXPECT_FALSE(gone);
  // The last reference goes here, so from now on only the flag may be read, not the transfer.
  transfer->Unlink();
  EXPECT_TRUE(gone);
}

TEST_F(IOObjects, AnOwnedSourceIsRemovedWhenAnotherTakesItsPlace) {
  Put(Path("owned.tmp"), "x");
  Put(Path("next.tmp"), "y");
  {
    IOFileReader reader;
    reader.SetSource(At("owned.tmp"), AnsiStr(), true);
    reader.SetSource(At("next.tmp"), AnsiStr(), false);
    // Checked while the reader is still alive, to show that SetSource removes the old file and not
    // the destructor.
    EXPECT_FALSE(QivGuiBase::File(At("owned.tmp")).Exists());
  }
  // The reader is destroyed by now; a source that is not owned survives it.
  EXPECT_TRUE(QivGuiBase::File(At("next.tmp")).Exists());
}

}  // namespace
