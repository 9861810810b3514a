// Enveloped and digested data between this library and the openssl program, both ways: what one
// writes the other opens byte for byte, with the recipient's key or with the content key alone.
#include "qiv/oss/sec/cms/cmsmsg.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/testing/tempfiles.h"
#include "qiv/gui/base/values/codecs.h"
#include "qiv/oss/sec/testing/testpki.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using QivOssSec::Certificate;
using QivOssSec::CMSKeyTransRecipient;
using QivOssSec::CMSMsg;
using QivOssSec::PrivateKey;
using QivSecTest::Ansi;
using QivSecTest::PkiPath;
using QivSecTest::PkiText;

using QivSecTest::LastErrorText;

// A linear congruential generator, so the same size and seed give the same bytes on each run and a
// failure can be repeated. Seed 0 starts at state 1, steps to 0x41C67EA6 and yields 0x41 as its
// first byte.
std::string Bytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    // The top byte is taken because the low bits of a generator modulo 2^32 repeat after a few
    // steps.
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The length is passed explicitly, so content with zero bytes in it is compared whole.
std::string BlobText(const QivGuiBase::Blob& blob) {
  return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetLen());
}

class SecCms : public QivTest::TempFiles {
 protected:
  // The base class prepares the directory first. A failed ASSERT here makes gtest skip the test's
  // body, so the tests may rely on both halves of the pair being loaded.
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    ASSERT_TRUE(leaf_.Load(PkiText("rsa-leaf.pem"))) << LastErrorText();
    ASSERT_TRUE(key_.Load(PkiText("rsa-leaf.key"))) << LastErrorText();
  }
  // Begins with a space so that it can be appended straight to a path in a command line.
  const std::string recipient_ = " -recip " + PkiPath("rsa-leaf.pem") + " -inkey " + PkiPath("rsa-leaf.key");
  Certificate leaf_;
  PrivateKey key_;
};

// The sizes around the cipher's block and the reader's pieces.
const size_t kSizes[] = {0, 1, 15, 16, 17, 65535, 65536, 65537, 1000003};

TEST_F(SecCms, OurEnvelopedDataOpensWithOpensslByteForByte) {
  // With 16-byte blocks and padding that is always added, 0 and 15 bytes encrypt to 16, while 16
  // and 17 encrypt to 32. A full last block thus costs an extra one, which an error at the end of
  // the content would lose or leave behind.
  for (size_t size : kSizes) {
    SCOPED_TRACE(size);
    // The size is the seed too, so the contents differ from round to round and a file left over
    // from the last one cannot pass for the new one.
    const std::string plain = Bytes(size, static_cast<unsigned>(size));
    Put(Path("plain"), plain);
    CMSMsg message;
    ASSERT_TRUE(message.CreateEnvelopedData(QivOssSec::CipherAes256Cbc));
    ASSERT_TRUE(message.AddRecipient(leaf_));
    ASSERT_TRUE(message.Save(QivOssSec::FormatBinary, File(Path("plain").c_str()), File(Path("enc").c_str())))
        << LastErrorText();
    // Without -binary the program would treat the content as text and change line ends, and random
    // bytes would not come back equal.
    Shell("openssl cms -decrypt -binary -inform DER -in " + Path("enc") + recipient_ + " -out " + Path("back"));
    // Compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print up to a megabyte of
    // raw bytes on a failure.
    EXPECT_TRUE(Read(Path("back")) == plain);
    // Decryption alone would succeed with another cipher as well, since the message names its own;
    // the printed structure shows which one was written.
    EXPECT_NE(Shell("openssl cms -cmsout -print -inform DER -in " + Path("enc")).find("aes-256-cbc"), std::string::npos);

    // And we open what we wrote.
    CMSMsg again;
    ASSERT_TRUE(again.Load(File(Path("enc").c_str()))) << LastErrorText();
    EXPECT_EQ(again.GetType(), 3);
    ASSERT_TRUE(again.SetRecipientKey(leaf_, key_)) << LastErrorText();
    QivGuiBase::Blob content;
    ASSERT_TRUE(again.GetContent(content)) << LastErrorText();
    EXPECT_TRUE(BlobText(content) == plain);
  }
}

// Each form is opened twice over on one object, first with the bare content key and then with the
// certificate and private key, so neither way may use up the loaded message.
TEST_F(SecCms, EnvelopedDataOfOpensslOpensWithTheRecipientKeyAndWithTheContentKey) {
  const std::string plain = Bytes(300001, 7);
  // 300001 is 16 * 18750 + 1, so the content spans several 65536-byte pieces and ends in a block
  // with a single byte of its own.
  Put(Path("plain"), plain);
  // The text flag picks the Load overload. The streamed forms are written with indefinite lengths
  // and the content cut into several strings, the others with one definite length.
  const struct {
    const char* name;
    const char* options;
    bool text;
  } forms[] = {{"DER", "-outform DER", false},
               {"streamed BER", "-outform DER -stream", false},
               {"PEM text", "-outform PEM", true},
               {"streamed PEM text", "-outform PEM -stream", true}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    // The certificate stands last because openssl cms -encrypt takes recipients as trailing
    // arguments.
    Shell(std::string("openssl cms -encrypt -aes256 -binary ") + form.options + " -in " + Path("plain") + " -out " +
          Path("enc") + " " + PkiPath("rsa-leaf.pem"));
    CMSMsg message;
    if (form.text)
      ASSERT_TRUE(message.Load(Ansi(Read(Path("enc"))))) << LastErrorText();
    else
      ASSERT_TRUE(message.Load(File(Path("enc").c_str()))) << LastErrorText();
    EXPECT_EQ(message.GetType(), 3);
    EXPECT_STREQ(message.GetTypeStr().GetStr(), "pkcs7-envelopedData");

    QivGuiBase::PtrContainerQueue<CMSKeyTransRecipient> recipients;
    ASSERT_TRUE(message.GetRecipients(recipients)) << LastErrorText();
    ASSERT_EQ(recipients.GetCount(), 1u);
    // Get counts from 1: with one recipient, Get(1) is the first and last.
    const CMSKeyTransRecipient& recipient = *recipients.Get(1);
    EXPECT_STREQ(recipient.issuer.GetStr(), "CN=QIV RSA Issuer");
    // The program prints "serial=", the digits and a line end. Comparing the whole line holds
    // serialNumber to the same upper-case digits, without prefix or separators.
    const std::string serial = Shell("openssl x509 -noout -serial -in " + PkiPath("rsa-leaf.pem"));
    EXPECT_EQ("serial=" + std::string(recipient.serialNumber.GetStr()) + "\n", serial);
    // RSA key transport yields as many bytes as the modulus has, so 256 goes with a 2048-bit key.
    ASSERT_EQ(recipient.encryptedKey.GetLen(), 256u);

    // The content key, as the key servers recover it from the encrypted key.
    Put(Path("ek"), BlobText(recipient.encryptedKey));
    Shell("openssl pkeyutl -decrypt -inkey " + PkiPath("rsa-leaf.key") + " -in " + Path("ek") + " -out " + Path("ck"));
    const std::string contentKey = Read(Path("ck"));
    // AES-256 takes a 32-byte key; any other size would mean that the encrypted key was not handed
    // out whole.
    ASSERT_EQ(contentKey.size(), 32u);
    // No private key has been given to the message yet, so out1 can only come from the content
    // key.
    ASSERT_TRUE(message.SetContentKey(QivGuiBase::Binary2B64Str(contentKey.data(), 32))) << LastErrorText();
    ASSERT_TRUE(message.GetContent(File(Path("out1").c_str()))) << LastErrorText();
    EXPECT_TRUE(Read(Path("out1")) == plain);

    // Setting a recipient's key on a message that already has a content key is allowed, and the
    // content must open the same.
    ASSERT_TRUE(message.SetRecipientKey(leaf_, key_)) << LastErrorText();
    ASSERT_TRUE(message.GetContent(File(Path("out2").c_str()))) << LastErrorText();
    EXPECT_TRUE(Read(Path("out2")) == plain);
    // Again: the key is set once and opens the content as often as asked.
    QivGuiBase::Blob content;
    ASSERT_TRUE(message.GetContent(content)) << LastErrorText();
    EXPECT_TRUE(BlobText(content) == plain);
  }
}

TEST_F(SecCms, EveryRecipientIsListedAndOneNamedByItsKeyIdentifierHasNoIssuer) {
  Put(Path("plain"), "for two");
  Certificate other;
  PrivateKey otherKey;
  ASSERT_TRUE(other.Load(PkiText("client-rsa.pem")));
  ASSERT_TRUE(otherKey.Load(PkiText("client-rsa.key")));
  CMSMsg message;
  ASSERT_TRUE(message.CreateEnvelopedData(QivOssSec::CipherAes256Cbc));
  ASSERT_TRUE(message.AddRecipient(leaf_));
  ASSERT_TRUE(message.AddRecipient(other));
  ASSERT_TRUE(message.Save(QivOssSec::FormatBinary, File(Path("plain").c_str()), File(Path("enc").c_str())));
  CMSMsg two;
  ASSERT_TRUE(two.Load(File(Path("enc").c_str()))) << LastErrorText();
  QivGuiBase::PtrContainerQueue<CMSKeyTransRecipient> recipients;
  ASSERT_TRUE(two.GetRecipients(recipients)) << LastErrorText();
  // Both positions are checked below, so the test holds the list to an order and not just to its
  // members.
  ASSERT_EQ(recipients.GetCount(), 2u);
  EXPECT_STREQ(recipients.Get(1)->issuer.GetStr(), "CN=QIV RSA Issuer");
  EXPECT_STREQ(recipients.Get(2)->issuer.GetStr(), "CN=QIV Test Client CA");
  // The second recipient's pair is used on purpose: the search must go on past the first
  // recipient, which this certificate does not match.
  ASSERT_TRUE(two.SetRecipientKey(other, otherKey)) << LastErrorText();
  QivGuiBase::Blob content;
  ASSERT_TRUE(two.GetContent(content)) << LastErrorText();
  EXPECT_EQ(BlobText(content), "for two");

  // With -keyid the message names the recipient by the certificate's subject key identifier, so
  // there is no issuer or serial number in it to report.
  Shell("openssl cms -encrypt -aes256 -binary -keyid -outform DER -in " + Path("plain") + " -out " + Path("keyid") + " " +
        PkiPath("rsa-leaf.pem"));
  CMSMsg byKeyId;
  ASSERT_TRUE(byKeyId.Load(File(Path("keyid").c_str()))) << LastErrorText();
  QivGuiBase::PtrContainerQueue<CMSKeyTransRecipient> named;
  ASSERT_TRUE(byKeyId.GetRecipients(named)) << LastErrorText();
  ASSERT_EQ(named.GetCount(), 1u);
  EXPECT_EQ(named.Get(1)->issuer.GetLen(), 0u);
  EXPECT_EQ(named.Get(1)->serialNumber.GetLen(), 0u);
  EXPECT_EQ(named.Get(1)->encryptedKey.GetLen(), 256u);
  // The match must work through the key identifier here, as the recipient carries nothing else to
  // compare with the certificate.
  ASSERT_TRUE(byKeyId.SetRecipientKey(leaf_, key_)) << LastErrorText();
  // The blob still holds the first message's content. The exact comparison that follows means
  // GetContent replaces what is there and does not append.
  ASSERT_TRUE(byKeyId.GetContent(content)) << LastErrorText();
  EXPECT_EQ(BlobText(content), "for two");
}

TEST_F(SecCms, WrongKeysAndMissingKeysAreRefused) {
  Put(Path("plain"), "some content");
  Shell("openssl cms -encrypt -aes256 -binary -outform DER -in " + Path("plain") + " -out " + Path("enc") + " " +
        PkiPath("rsa-leaf.pem"));
  CMSMsg message;
  ASSERT_TRUE(message.Load(File(Path("enc").c_str())));
  QivGuiBase::Blob content;
  // Loading succeeds without a key; only the request for content needs one.
  EXPECT_FALSE(message.GetContent(content));
  EXPECT_NE(LastErrorText().find("no key"), std::string::npos) << LastErrorText();
  // Another certificate and key: no recipient of the message.
  Certificate issuer;
  PrivateKey issuerKey;
  // A matching pair, so the refusal can only come from the message having no recipient for it.
  ASSERT_TRUE(issuer.Load(PkiText("rsa-issuer.pem")));
  ASSERT_TRUE(issuerKey.Load(PkiText("rsa-issuer.key")));
  EXPECT_FALSE(message.SetRecipientKey(issuer, issuerKey));
  EXPECT_FALSE(LastErrorText().empty());
  // The leaf's certificate with a key that is not its own.
  EXPECT_FALSE(message.SetRecipientKey(leaf_, issuerKey));
  // Content keys that are no Base64 or have the wrong length.
  EXPECT_FALSE(message.SetContentKey(AnsiStr("not base64 !")));
  // Valid Base64, but 16 bytes where AES-256 needs 32. The length is checked when the key is set,
  // and the error names the length that was given.
  EXPECT_FALSE(message.SetContentKey(QivGuiBase::Binary2B64Str("0123456789abcdef", 16)));
  EXPECT_NE(LastErrorText().find("16 bytes"), std::string::npos) << LastErrorText();
  // Enveloped data's calls on other types.
  CMSMsg empty;
  // The text is well-formed Base64, so the call does not fail over its form: the object holds no
  // message to open.
  EXPECT_FALSE(empty.SetContentKey(AnsiStr("AAAA")));
  EXPECT_EQ(empty.GetType(), 0);
}

TEST_F(SecCms, DigestedDataOfOpensslHasTypeFiveAndGivesItsContentUnlessChanged) {
  const std::string plain = "digested content of the test, long enough to find in the message";
  Put(Path("plain"), plain);
  Shell("openssl cms -digest_create -binary -outform DER -in " + Path("plain") + " -out " + Path("dig"));
  CMSMsg message;
  ASSERT_TRUE(message.Load(File(Path("dig").c_str()))) << LastErrorText();
  EXPECT_EQ(message.GetType(), 5);
  EXPECT_STREQ(message.GetTypeStr().GetStr(), "pkcs7-digestData");
  QivGuiBase::Blob content;
  ASSERT_TRUE(message.GetContent(content)) << LastErrorText();
  EXPECT_EQ(BlobText(content), plain);

  std::string changed = Read(Path("dig"));
  // Digested data carries its content in the clear, which is why the phrase can be found in the
  // encoded file.
  const size_t at = changed.find("long enough");
  ASSERT_NE(at, std::string::npos);
  // One letter is replaced by another, so the lengths in the encoding still fit and the message
  // loads. Only the digest comparison in GetContent can notice the change.
  changed[at] = 'L';
  CMSMsg broken;
  ASSERT_TRUE(broken.Load(Ansi(changed))) << LastErrorText();
  EXPECT_FALSE(broken.GetContent(content));
  EXPECT_FALSE(LastErrorText().empty());
}

TEST_F(SecCms, WhatIsNoCmsMessageDoesNotLoadAndOtherTypesTellTheirType) {
  // The last input is well-formed PEM that holds a certificate, so decoding the text is not
  // enough: the type of what is inside must be checked too.
  const std::string inputs[] = {"", "plain text of a file", std::string("\x30\x80\x06\x03\x2a\x03\x04", 7),
                                std::string("\x30\x0b\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x03", 13),
                                QivSecTest::FileText(PkiPath("rsa-leaf.pem"))};
  for (const std::string& input : inputs) {
    Put(Path("in"), input);
    CMSMsg message;
    // Both overloads run on the same object, so the second starts from what a failed Load left
    // behind.
    EXPECT_FALSE(message.Load(File(Path("in").c_str()))) << input.size();
    EXPECT_EQ(message.GetType(), 0);
    EXPECT_FALSE(message.Load(Ansi(input))) << input.size();
  }
  EXPECT_FALSE(CMSMsg().Load(File(Path("missing").c_str())));
  // A file that cannot be opened is reported by its system error code, which must be read before
  // another call can change it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  Put(Path("plain"), "data");
  Shell("openssl cms -data_create -binary -outform DER -in " + Path("plain") + " -out " + Path("data"));
  CMSMsg data;
  ASSERT_TRUE(data.Load(File(Path("data").c_str()))) << LastErrorText();
  EXPECT_EQ(data.GetType(), 1);
  EXPECT_STREQ(data.GetTypeStr().GetStr(), "pkcs7-data");
  QivGuiBase::PtrContainerQueue<CMSKeyTransRecipient> recipients;
  // A message of another type is an error, not an empty list with a true answer.
  EXPECT_FALSE(data.GetRecipients(recipients));
}

// The calls run in the order a careless caller might use, on one object, so each refusal must also
// leave it fit for the next step.
TEST_F(SecCms, SavingNeedsACreatedMessageARecipientAndTheKnownNumbers) {
  Put(Path("plain"), "x");
  CMSMsg message;
  EXPECT_FALSE(message.Save(0, File(Path("plain").c_str()), File(Path("out").c_str())));
  EXPECT_FALSE(message.AddRecipient(leaf_));
  // An unsupported cipher starts nothing; the accepted number on the next line has to work after
  // it.
  EXPECT_FALSE(message.CreateEnvelopedData(2));
  ASSERT_TRUE(message.CreateEnvelopedData(3));
  // Created but without a recipient: nobody could open the result, so Save refuses.
  EXPECT_FALSE(message.Save(0, File(Path("plain").c_str()), File(Path("out").c_str())));
  EXPECT_FALSE(message.AddRecipient(Certificate()));
  ASSERT_TRUE(message.AddRecipient(leaf_));
  EXPECT_FALSE(message.Save(1, File(Path("plain").c_str()), File(Path("out").c_str())));
  EXPECT_FALSE(message.Save(0, File(Path("missing").c_str()), File(Path("out").c_str())));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Succeeds after a refused format and a missing input, so neither failure drops the cipher or
  // the recipient set before.
  ASSERT_TRUE(message.Save(0, File(Path("plain").c_str()), File(Path("out").c_str()))) << LastErrorText();
}

}  // namespace

namespace {

// A tag-length-value element in DER, or with an indefinite length and an end mark.
std::string Tlv(unsigned char tag, const std::string& value, bool indefinite = false) {
  std::string out(1, static_cast<char>(tag));
  // The length byte 0x80 announces no size; the two zero bytes after the value end the element
  // instead.
  if (indefinite) return out + '\x80' + value + std::string(2, '\0');
  // Sizes up to 127 fit in the length byte itself: "abc" under tag 0x04 becomes 04 03 61 62 63.
  if (value.size() < 0x80) return out + static_cast<char>(value.size()) + value;
  // 0x82 says that two length bytes follow, high byte first: 300 is written 82 01 2C. Two bytes
  // reach to 65535, so longer values must not be passed.
  return out + '\x82' + static_cast<char>(value.size() >> 8) + static_cast<char>(value.size() & 0xFF) + value;
}

// Signed data without signers around an encapsulated content element.
std::string SignedAround(const std::string& content) {
  // The literals hold no zero byte, so converting them to std::string by their terminator keeps
  // them whole.
  const std::string data = Tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01");
  const std::string signedData = Tlv(0x30, Tlv(0x02, "\x01") + Tlv(0x31, "") + Tlv(0x30, data + Tlv(0xA0, content)) +
                                                Tlv(0x31, ""));
  // The two outer elements have indefinite lengths and those within definite ones, so each message
  // built here makes the reader handle both.
  return Tlv(0x30, Tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02") + Tlv(0xA0, signedData, true), true);
}

TEST(SecBer, ContentInNestedStringsOfBothLengthFormsComesBackWhole) {
  // The pieces are "abc", then "de" and an empty string inside an indefinite-length string, then
  // 300 bytes that need the two-byte length. The encoded parts take 5 + 10 + 304 = 319 bytes, and
  // the content is 305.
  const std::string nested = Tlv(0x24, Tlv(0x04, "abc") + Tlv(0x24, Tlv(0x04, "de") + Tlv(0x04, ""), true) +
                                           Tlv(0x04, std::string(300, 'f')));
  CMSMsg message;
  ASSERT_TRUE(message.Load(QivSecTest::Ansi(SignedAround(nested)))) << LastErrorText();
  EXPECT_EQ(message.GetType(), 2);
  QivGuiBase::Blob content;
  ASSERT_TRUE(message.GetContent(content)) << LastErrorText();
  EXPECT_EQ(BlobText(content), "abcde" + std::string(300, 'f'));
}

TEST(SecBer, MalformedContentIsRefusedAtLoad) {
  std::string deep = Tlv(0x04, "x");
  // Nine constructed strings end up around the primitive one.
  for (int i = 0; i < 9; ++i) deep = Tlv(0x24, deep);
  // The literal "\x04\x05" "ab" is split because a hex escape takes every hex digit that follows,
  // and a and b are such digits. Its string claims 5 bytes where 2 are left.
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"strings nested nine deep", deep},
      {"an element that is no OCTET STRING", Tlv(0x24, Tlv(0x02, "\x05"))},
      {"a string longer than what encloses it", Tlv(0x24, std::string("\x04\x05" "ab", 4))},
      {"an end mark inside a definite length", Tlv(0x24, Tlv(0x04, "a") + std::string(2, '\0'))},
      {"two strings in the explicit wrapper", Tlv(0x04, "a") + Tlv(0x04, "b")},
  };
  for (const auto& c : cases) {
    CMSMsg message;
    // The refusal must come from Load, before a caller could have written part of the content
    // somewhere.
    EXPECT_FALSE(message.Load(QivSecTest::Ansi(SignedAround(c.content)))) << c.name;
    EXPECT_NE(LastErrorText().find("Not a CMS message"), std::string::npos) << c.name << ": " << LastErrorText();
  }
}

}  // namespace
