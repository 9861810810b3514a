// The device key of a binding over the key storage provider, with a key imported by qivcert: its
// signature verified by openssl, its public half read by openssl, and the results of a missing key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clients/common/identity/devicebinding.h"
#include "platform/testing/earlyplaces.h"

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

using CXCommon::HttpAuthenticationCertificate;
using QivGuiBase::AnsiStr;

struct Lines final : CXCommon::IBindingReport {
  void Report(const AnsiStr& text) const override { lines.emplace_back(text.GetStr()); }
  mutable std::vector<std::string> lines;
};

std::string Dir() { return std::string(testing::TempDir()) + "/devicekey_" + std::to_string(getpid()); }

int Shell(const std::string& command) { return std::system(command.c_str()); }

void Write(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

class DeviceKey : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Shell("mkdir -p " + Dir()), 0);
    ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=device -days 2 -keyout " + Dir() + "/key.pem -out " +
                  Dir() + "/cert.pem 2>/dev/null"),
              0);
    ASSERT_EQ(Shell(std::string(QIVCERT_TOOL) + " add-cng MY " + Dir() + "/cert.pem " + Dir() + "/key.pem device-key-1 >/dev/null"), 0);
  }
  void TearDown() override { Shell("rm -rf " + Dir()); }
};

TEST_F(DeviceKey, SignsWithSha512AndGivesItsPublicKey) {
  HttpAuthenticationCertificate key;
  Lines report;
  ASSERT_EQ(key.Load(&report, AnsiStr("device-key-1"), AnsiStr("")), S_OK);
  EXPECT_EQ(report.lines, (std::vector<std::string>{"HttpAuthenticationCertificate::Load, secretid device-key-1",
                                                    "HttpAuthenticationCertificate::Load hr->0x00000000"}));
  AnsiStr signature;
  EXPECT_EQ(key.Sign(nullptr, AnsiStr("abc"), signature), static_cast<HRESULT>(0x10000000));
  ASSERT_GT(signature.GetLen(), 0u);
  std::vector<unsigned char> bytes(signature.GetLen());
  unsigned length = static_cast<unsigned>(bytes.size());
  ASSERT_TRUE(QivGuiBase::B64UrlStr2Binary(signature, bytes.data(), length));
  Write(Dir() + "/sig.bin", std::string(reinterpret_cast<const char*>(bytes.data()), length));
  Write(Dir() + "/data.txt", "abc");
  ASSERT_EQ(Shell("openssl rsa -in " + Dir() + "/key.pem -pubout -out " + Dir() + "/pub.pem 2>/dev/null"), 0);
  EXPECT_EQ(Shell("openssl dgst -sha512 -verify " + Dir() + "/pub.pem -signature " + Dir() + "/sig.bin " + Dir() +
                "/data.txt >/dev/null"),
            0);

  const AnsiStr pem = key.GetPublicKeyPem();
  EXPECT_EQ(std::string(pem.GetStr()).rfind("-----BEGIN RSA PUBLIC KEY-----", 0), 0u);
  Write(Dir() + "/rsapub.pem", pem.GetStr());
  EXPECT_EQ(Shell("openssl rsa -RSAPublicKey_in -in " + Dir() + "/rsapub.pem -pubout -out " + Dir() + "/again.pem 2>/dev/null"), 0);
  EXPECT_EQ(Shell("cmp -s " + Dir() + "/again.pem " + Dir() + "/pub.pem"), 0);

  // Unload does nothing: the key still signs.
  EXPECT_EQ(key.Unload(nullptr), static_cast<HRESULT>(0x80004005));
  EXPECT_GE(key.Sign(nullptr, AnsiStr(""), signature), 0);
  EXPECT_GT(signature.GetLen(), 0u);

  Lines deleted;
  EXPECT_EQ(key.Delete(&deleted, AnsiStr("device-key-1"), AnsiStr("loc")), S_OK);
  EXPECT_EQ(deleted.lines.front(), "HttpAuthenticationCertificate::Delete, secretid device-key-1, datalocation loc");
  EXPECT_FALSE(key.IsLoaded());
  EXPECT_EQ(key.Load(nullptr, AnsiStr("device-key-1"), AnsiStr("")), S_FALSE);
}

TEST_F(DeviceKey, AMissingKey) {
  HttpAuthenticationCertificate key;
  Lines report;
  EXPECT_EQ(key.Load(&report, AnsiStr("unknown-key"), AnsiStr("")), S_FALSE);
  EXPECT_EQ(report.lines.back(), "HttpAuthenticationCertificate::Load hr->0x00000001");
  EXPECT_FALSE(key.IsLoaded());
  EXPECT_EQ(key.Delete(nullptr, AnsiStr("unknown-key"), AnsiStr("")), S_OK);
  AnsiStr signature("old");
  Lines signing;
  EXPECT_EQ(key.Sign(&signing, AnsiStr("abc"), signature), E_FAIL);
  EXPECT_EQ(signature.GetLen(), 0u);
  EXPECT_EQ(signing.lines.back(), "HttpAuthenticationCertificate::Sign hr->0x80004005, signature length 0");
  EXPECT_EQ(key.GetPublicKeyPem().GetLen(), 0u);
  // The binding check's loader finds the imported key and not the missing one.
  CXCommon::DeviceKeyHolder holder;
  CXCommon::SetDeviceKeyLoader(CXCommon::GetKeyStorageDeviceKeyLoader());
  EXPECT_TRUE(HttpAuthenticationCertificate::Exists(holder, nullptr, AnsiStr("device-key-1"), AnsiStr("")));
  EXPECT_FALSE(HttpAuthenticationCertificate::Exists(holder, nullptr, AnsiStr("unknown-key"), AnsiStr("")));
  CXCommon::SetDeviceKeyLoader(nullptr);
}

TEST(DeviceKeyErrors, TheProvidersResults) {
  struct Case {
    LONG status;
    HRESULT hr;
  } const cases[] = {{0, S_OK},
                     {static_cast<LONG>(0x8009000EL), E_OUTOFMEMORY},
                     {static_cast<LONG>(0x80090027L), E_INVALIDARG},
                     {static_cast<LONG>(0x80090016L), E_FAIL},
                     {1, E_FAIL}};
  for (const Case& c : cases) EXPECT_EQ(CXCommon::HrFromNCrypt(c.status), c.hr) << c.status;
}

}  // namespace
