// Signed data made through an outside signer and checked by the openssl program, and signed data of
// the openssl program read and checked here.
#include "qiv/oss/sec/cms/sign.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/testing/tempfiles.h"
#include "qiv/gui/base/time/datetime.h"
#include "qiv/oss/sec/cms/cmsmsg.h"
#include "qiv/oss/sec/testing/testpki.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using QivOssSec::Certificate;
using QivOssSec::CertStore;
using QivOssSec::CMSMsg;
using QivOssSec::CMSSigner;
using QivOssSec::CryptoMessageSyntax;
using QivSecTest::PkiPath;
using QivSecTest::PkiText;

using QivSecTest::LastErrorText;

// Attribute identifiers of a private arc, as the callers' settings give them.
const char kGroup[] = "1.3.6.1.4.1.55555.7.1";
const char kRoom[] = "1.3.6.1.4.1.55555.7.2";
const char kRoomUrl[] = "1.3.6.1.4.1.55555.7.3";

// Fixture that signs the file "plain" into "signed" within the test's own directory, using leaf_,
// attributes_ and a signer that each test passes in. The tests then read, change or verify those
// files by the same names.
class SecSign : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    ASSERT_TRUE(leaf_.Load(PkiText("rsa-leaf.pem"))) << LastErrorText();
    attributes_.Set(AnsiStr(kGroup), QivGuiBase::Val("QOZ.group-1"));
    // The bytes C3 BC are the UTF-8 form of one letter outside ASCII, so this value shows whether
    // text passes through as UTF-8. The escape ends where it should because "r" is no hexadecimal
    // digit.
    attributes_.Set(AnsiStr(kRoom), QivGuiBase::Val("Z\xc3\xbcrich room"));
    attributes_.Set(AnsiStr(kRoomUrl), QivGuiBase::Val("https://example.test/mx/room%201"));
    // The length 17 is needed because of the NUL at offset 7: without it the text would end after
    // "signed ". The long run of "x" makes the content 200017 bytes and gives
    // AChangedContentByteFailsVerify a stretch it can find and alter.
    Put(Path("plain"), std::string("signed \0content\r\n", 17) + std::string(200000, 'x'));
  }
  // A null time makes the signing take the clock's; a null signer is passed on as it is.
  bool Sign(QivOssSec::ISignHash* signer, const datetime* time) {
    return CryptoMessageSyntax::Sign(File(Path("plain").c_str()), File(Path("signed").c_str()), leaf_, signer,
                                     attributes_, time);
  }
  // The chain's authorities above the leaf, for the openssl program.
  std::string Authorities() {
    // Writes issuer, intermediate and root into one PEM file and returns the option that names it,
    // with a leading blank so that it can be appended to a command.
    const std::string path = Path("authorities.pem");
    Put(path, QivSecTest::FileText(PkiPath("rsa-issuer.pem")) + QivSecTest::FileText(PkiPath("rsa-inter.pem")) +
                  QivSecTest::FileText(PkiPath("rsa-root.pem")));
    return " -CAfile " + path;
  }

  Certificate leaf_;
  QivGuiBase::KVMap attributes_;
  // The private key that belongs to leaf_. It is built with the fixture, before SetUp, so PkiPath
  // may create the test PKI right here.
  QivSecTest::KeyFileSigner signer_{PkiPath("rsa-leaf.key")};
};

TEST_F(SecSign, SignedDataPassesOpensslVerifyWithSha512TheSigningTimeAndTheAttributes) {
  // CMS writes signing times from 1950 through 2049 as UTCTime and others as GeneralizedTime. The
  // year 2026 therefore covers the first form, and 2051 in the next test the second.
  const datetime time{2026, 12, 21, 8, 30, 5};
  ASSERT_TRUE(Sign(&signer_, &time)) << LastErrorText();
  // One call is enough however long the content is, because the signer gets the SHA-512 digest of
  // the signed attributes, 64 bytes, and not the content.
  EXPECT_EQ(signer_.calls, 1);
  EXPECT_EQ(signer_.lastHashLength, 64u);
  // With -binary openssl leaves line ends alone, so the bytes it extracts can be compared one for
  // one with the input, including its NUL and CR LF.
  Shell("openssl cms -verify -binary -inform DER -in " + Path("signed") + Authorities() + " -out " + Path("back") +
        " 2>/dev/null");
  EXPECT_TRUE(Read(Path("back")) == Read(Path("plain")));
  const std::string print = Shell("openssl cms -cmsout -print -inform DER -in " + Path("signed"));
  EXPECT_NE(print.find("algorithm: sha512"), std::string::npos) << print;
  EXPECT_NE(print.find("signingTime"), std::string::npos);
  EXPECT_NE(print.find("UTCTIME:Dec 21 08:30:05 2026 GMT"), std::string::npos) << print;
  // The dump is searched for all three identifiers but for just the two ASCII values; the value of
  // kRoom is compared byte by byte in the next test.
  for (const char* oid : {kGroup, kRoom, kRoomUrl}) EXPECT_NE(print.find(oid), std::string::npos) << oid;
  EXPECT_NE(print.find("UTF8STRING:QOZ.group-1"), std::string::npos);
  EXPECT_NE(print.find("UTF8STRING:https://example.test/mx/room%201"), std::string::npos);
}

TEST_F(SecSign, GetSignersReadsTheCertificateTimeAndAttributesBackAndVerifyChecksTheStore) {
  const datetime time{2051, 2, 3, 4, 5, 6};  // a GeneralizedTime
  ASSERT_TRUE(Sign(&signer_, &time)) << LastErrorText();
  CMSMsg message;
  ASSERT_TRUE(message.Load(File(Path("signed").c_str()))) << LastErrorText();
  EXPECT_EQ(message.GetType(), 2);
  QivGuiBase::PtrContainerQueue<CMSSigner> signers;
  ASSERT_TRUE(message.GetSigners(signers)) << LastErrorText();
  ASSERT_EQ(signers.GetCount(), 1u);
  // Positions in this queue start at 1, so the single signer is at 1 and not at 0.
  const CMSSigner& signer = *signers.Get(1);
  EXPECT_EQ(Certificate::Compare(signer.certificate, leaf_), 0);
  EXPECT_EQ(QivGuiBase::CompareDateTime(signer.signingTime, time), 0);
  EXPECT_STREQ(signer.attributes.Get(AnsiStr(kGroup)).GetStr().GetStr(), "QOZ.group-1");
  EXPECT_STREQ(signer.attributes.Get(AnsiStr(kRoom)).GetStr().GetStr(), "Z\xc3\xbcrich room");
  EXPECT_STREQ(signer.attributes.Get(AnsiStr(kRoomUrl)).GetStr().GetStr(), "https://example.test/mx/room%201");
  // 1.2.840.113549.1.9.3 is the content-type attribute and its value the identifier of plain data.
  // Standard attributes thus come back in the same map as the caller's own, with an identifier
  // given as dotted text.
  EXPECT_STREQ(signer.attributes.Get(AnsiStr("1.2.840.113549.1.9.3")).GetStr().GetStr(), "1.2.840.113549.1.7.1");
  // The signing-time attribute appears here a second time, as text: 2051-02-03 04:05:06 becomes
  // "20510203040506Z".
  EXPECT_STREQ(signer.attributes.Get(AnsiStr("1.2.840.113549.1.9.5")).GetStr().GetStr(), "20510203040506Z");

  // Without a store no authorities are given to judge the certificate by; the calls below pass a
  // store and so bring the signer's chain into the result.
  EXPECT_TRUE(message.Verify()) << LastErrorText();
  CertStore chain;
  ASSERT_TRUE(chain.Load(QivSecTest::FileText(PkiPath("rsa-bundle.pem")).c_str(), nullptr));
  EXPECT_TRUE(message.Verify(chain)) << LastErrorText();
  // A signer outside the store: the store of another authority.
  CertStore other;
  ASSERT_TRUE(other.Load(PkiText("root.pem"), nullptr));
  ASSERT_TRUE(other.Load(PkiText("clientca.pem"), nullptr));
  EXPECT_FALSE(message.Verify(other));
  // The reason matters as much as the failure: it shows that the chain was refused, not the
  // signature or the content, which verified a moment ago.
  EXPECT_NE(LastErrorText().find("certificate verify error"), std::string::npos) << LastErrorText();

  QivGuiBase::Blob content;
  ASSERT_TRUE(message.GetContent(content)) << LastErrorText();
  // The string is built with its length because the content holds a NUL.
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(content.GetData()), content.GetLen()) == Read(Path("plain")));
}

TEST_F(SecSign, AChangedContentByteFailsVerify) {
  ASSERT_TRUE(Sign(&signer_, nullptr)) << LastErrorText();
  std::string bytes = Read(Path("signed"));
  // The content lies unencrypted in the message, so the run of "x" can be found in the raw bytes.
  const size_t at = bytes.find("xxxxxxxx");
  ASSERT_NE(at, std::string::npos);
  // One byte is replaced and none added, so the encoded lengths still fit. That is why Load below
  // succeeds and the change shows up first in Verify, as a digest that no longer matches.
  bytes[at + 3] = 'y';
  Put(Path("changed"), bytes);
  CMSMsg message;
  ASSERT_TRUE(message.Load(File(Path("changed").c_str()))) << LastErrorText();
  EXPECT_FALSE(message.Verify());
  EXPECT_NE(LastErrorText().find("verification failure"), std::string::npos) << LastErrorText();
}

TEST_F(SecSign, AFailingSignerFailsSignWithItsTextAndABadSignatureIsRefused) {
  // KeyFileSigner sets this text and returns false; Sign has to hand it on word for word.
  signer_.failWith = "Could not sign hash: Invalid integrity key";
  EXPECT_FALSE(Sign(&signer_, nullptr));
  EXPECT_EQ(LastErrorText(), signer_.failWith);
  // The text must be emptied first, since the signer tests failWith before it signs and would not
  // get as far as corrupt.
  signer_.failWith.clear();
  // Now the signer returns true but with one bit flipped in the middle of the signature, so Sign
  // itself has to check the answer against the certificate.
  signer_.corrupt = true;
  EXPECT_FALSE(Sign(&signer_, nullptr));
  EXPECT_NE(LastErrorText().find("does not verify"), std::string::npos) << LastErrorText();
  // Another key than the certificate's signs in vain too.
  QivSecTest::KeyFileSigner stranger(PkiPath("rsa-issuer.key"));
  EXPECT_FALSE(Sign(&stranger, nullptr));

  EXPECT_FALSE(CryptoMessageSyntax::Sign(File(Path("plain").c_str()), File(Path("s").c_str()), Certificate(), &signer_,
                                         attributes_, nullptr));
  EXPECT_FALSE(CryptoMessageSyntax::Sign(File(Path("plain").c_str()), File(Path("s").c_str()), leaf_, nullptr,
                                         attributes_, nullptr));
  // The certificate loads without trouble, but its key is an EC key while signing needs RSA.
  Certificate ec;
  ASSERT_TRUE(ec.Load(PkiText("client-ec.pem")));
  EXPECT_FALSE(CryptoMessageSyntax::Sign(File(Path("plain").c_str()), File(Path("s").c_str()), ec, &signer_,
                                         attributes_, nullptr));
  QivGuiBase::KVMap bad;
  bad.Set(AnsiStr("not an identifier"), QivGuiBase::Val("x"));
  EXPECT_FALSE(CryptoMessageSyntax::Sign(File(Path("plain").c_str()), File(Path("s").c_str()), leaf_, &signer_, bad,
                                         nullptr));
  // February 30 has each field within its usual range, so the day must be checked against the
  // month. The text below ties the failure to the time.
  const datetime invalid{2026, 2, 30, 0, 0, 0};
  EXPECT_FALSE(Sign(&signer_, &invalid));
  EXPECT_NE(LastErrorText().find("invalid signing time"), std::string::npos) << LastErrorText();
  QivGuiBase::KVMap own;
  // This identifier is the signing-time attribute, which Sign fills from its own argument or the
  // clock.
  own.Set(AnsiStr("1.2.840.113549.1.9.5"), QivGuiBase::Val("x"));
  EXPECT_FALSE(CryptoMessageSyntax::Sign(File(Path("plain").c_str()), File(Path("s").c_str()), leaf_, &signer_, own,
                                         nullptr));
}

TEST_F(SecSign, SignedDataOfOpensslVerifiesAndGivesItsContent) {
  const struct {
    const char* name;
    // Plain DER states each length up front; with -stream openssl writes indefinite lengths and
    // the content in pieces. Both forms have to load, verify and give the same content.
    const char* options;
  } forms[] = {{"DER", "-outform DER"}, {"streamed BER", "-outform DER -stream"}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    // -nodetach puts the content inside the message, without which there would be nothing to
    // extract.
    Shell(std::string("openssl cms -sign -binary -nodetach -md sha512 ") + form.options + " -in " + Path("plain") +
          " -signer " + PkiPath("rsa-leaf.pem") + " -inkey " + PkiPath("rsa-leaf.key") + " -out " + Path("os"));
    CMSMsg message;
    ASSERT_TRUE(message.Load(File(Path("os").c_str()))) << LastErrorText();
    EXPECT_TRUE(message.Verify()) << LastErrorText();
    ASSERT_TRUE(message.GetContent(File(Path("content").c_str()))) << LastErrorText();
    EXPECT_TRUE(Read(Path("content")) == Read(Path("plain")));
    QivGuiBase::PtrContainerQueue<CMSSigner> signers;
    ASSERT_TRUE(message.GetSigners(signers));
    ASSERT_EQ(signers.GetCount(), 1u);
    // openssl adds the signing time from its own clock, so the test can expect no exact value,
    // just that a year was read.
    EXPECT_NE(signers.Get(1)->signingTime.year, 0);
  }
  // A detached signature carries no content to verify or give.
  Shell("openssl cms -sign -binary -outform DER -in " + Path("plain") + " -signer " + PkiPath("rsa-leaf.pem") +
        " -inkey " + PkiPath("rsa-leaf.key") + " -out " + Path("detached"));
  // Without -nodetach the message is well formed but has no content, so Load succeeds and the
  // failure comes from Verify and GetContent.
  CMSMsg detached;
  ASSERT_TRUE(detached.Load(File(Path("detached").c_str()))) << LastErrorText();
  EXPECT_FALSE(detached.Verify());
  QivGuiBase::Blob content;
  EXPECT_FALSE(detached.GetContent(content));
}

}  // namespace
