// The encryption library behind the user context: a file encrypted and decrypted through the
// context's own transport, and the web application's "CryptEncrypt" at the native door, against the
// loopback product server and the key-server fake that signs and decrypts with the test PKI.
#include "clients/online/wincx/server/cryptclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clients/online/wincx/base/nativecall.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "plat/winuser.h"
#include "qiv/etc/mivdra/cryptcli/cryptfixture_test.h"

namespace {

using QivGuiBase::AnsiStr;

// Joins the encryption library's test files and servers with a user context that talks to them.
class CryptEndToEnd : public cxtest::ServerContextTest<mivdratest::CryptFiles> {
 protected:
  // Start comes before OpenContext because the context is opened on BaseUrl, the address of the
  // server just started. The null check lets a context that failed to open show up in the test
  // rather than crash here.
  void SetUp() override {
    CryptFiles::SetUp();
    prefix_ = "";
    Start(mivdratest::CryptScript());
    OpenContext(AnsiStr(BaseUrl().c_str()), AnsiStr("crypttester"), true, "Crypt Client");
    if (cx_ != nullptr) cx_->SetMonitoringNumber(app_);
  }
  // The context is closed before the files and servers it uses.
  void TearDown() override {
    ServerContextTest::TearDown();
    CryptFiles::TearDown();
  }
};

TEST_F(CryptEndToEnd, AFileEncryptedThroughTheContextDecryptsSignedAndVerified) {
  httptest::WriteFile(Path("plain"), "the document's bytes");
  AnsiStr error;
  // Starts as true, so the check for false below also proves that Encrypt wrote the value.
  bool refused = true;
  ASSERT_EQ(cx_->Encrypt(*transaction_, error, AnsiStr("obj1"), AnsiStr(Path("plain").c_str()),
                         AnsiStr(Path("doc.enc").c_str()), refused),
            S_OK)
      << error.GetStr();
  EXPECT_FALSE(refused);
  AnsiStr warning;
  ASSERT_EQ(cx_->Decrypt(*transaction_, error, warning, AnsiStr("obj1"), AnsiStr(Path("doc.enc").c_str()),
                         AnsiStr(Path("back").c_str())),
            S_OK)
      << error.GetStr();
  // The context's Decrypt has no outputs for signed and verified, so the test takes an empty
  // warning as the sign that the signature was in order.
  EXPECT_EQ(warning.GetLen(), 0u) << warning.GetStr();
  EXPECT_EQ(mivdratest::FileText(Path("back")), "the document's bytes");
  // Every request went through the context's transport: the key server's event of each.
  const std::vector<std::string> events = Events();
  const auto sentToKeyServer = [](const std::string& e) {
    // rfind with position 0 can match just at the start, so this tests for a prefix without
    // searching the rest of the event.
    return e.rfind("3157,", 0) == 0 && e.find("/K/rest/json") != std::string::npos;
  };
  EXPECT_NE(std::find_if(events.begin(), events.end(), sentToKeyServer), events.end());
  const std::vector<std::string> types = KeyServerRequests();
  // Both kinds must appear: signRequest belongs to the encryption and decryptRequest to the
  // decryption, so neither was done without the key server.
  EXPECT_NE(std::find(types.begin(), types.end(), "signRequest"), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), "decryptRequest"), types.end());
}

TEST_F(CryptEndToEnd, CryptEncryptAtTheNativeDoorMakesTheRoomsNewKey) {
  cxtest::RecordingNativePeers peers;
  // The address of a local object is registered, so it is taken back with null at the end of the
  // test, before the object goes.
  CX::SetNativePeers(&peers);
  CX::SetNativeCryptClient(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = u"QivCryptEndToEnd";
  RegisterClassW(&wc);
  // A plain window with no style bits, and so not visible, serves as the context's main window. It
  // is handed over before Startup and destroyed last.
  HWND main = CreateWindowExW(0, u"QivCryptEndToEnd", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(main, nullptr);
  cx_->SetMainWindow(main);
  ASSERT_EQ(cx_->Startup(), S_OK);
  // Sends one JSON request through the native door and returns its output and failure data as
  // text. Both are copied into strings before Release, after which the invocation may be gone.
  const auto call = [this](const std::string& json) {
    auto* invocation = new CX::MsgSendExecThread(cxtest::ParseRequest(json));
    cx_->InvokeNative(static_cast<CX::INativeInvocation*>(invocation));
    const std::string out = cxtest::JsonText(invocation->OutData());
    const std::string fail = cxtest::JsonText(invocation->FailData());
    invocation->Release();
    return std::make_pair(out, fail);
  };
  // The page introduces itself with Init before the real call; its answer is not looked at.
  call("{\"method\":\"Init\",\"indata\":{\"page\":1}}");
  const auto [out, fail] =
      call("{\"method\":\"CryptEncrypt\",\"indata\":{\"keyserver\":[" + mivdratest::Quoted(fakes_->KeyServerUrl("K")) +
           "],\"room\":\"R 1\",\"seqnr\":\"17\",\"certificates\":[],\"transaction\":\"t1\"}}");
  // The failure data of a call that succeeded is an array with a single null.
  EXPECT_EQ(fail, "[null]");
  QivGuiBase::Val parsed;
  AnsiStr error;
  ASSERT_TRUE(QivGuiBase::JSON2Val(AnsiStr(out.c_str()), parsed, error)) << out;
  EXPECT_EQ(mivdratest::S(parsed.GetDic().Get(AnsiStr("newkey")).GetStr()), mivdratest::ValidWrappedKey());
  // The sequence number comes back as it was sent, as the string "17" and not as a number.
  EXPECT_EQ(mivdratest::S(parsed.GetDic().Get(AnsiStr("seqnr")).GetStr()), "17");
  // The token was asked for the room, in the web application's transaction.
  bool asked = false;
  for (const auto& request : product_->Requests()) {
    // The room "R 1" appears percent-encoded in the path, as "R%201". Each matching request
    // overwrites the flag, so the last one decides.
    if (request.target == "/crypt/authztoken/R%201") asked = request.body.find("\"transaction\":\"t1\"") != std::string::npos;
  }
  EXPECT_TRUE(asked);
  CX::SetNativePeers(nullptr);
  DestroyWindow(main);
}

}  // namespace
