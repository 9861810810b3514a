// Web sockets of the WinHTTP back end against a python3-websockets echo server: messages and
// fragments of both kinds, the type mapping, the close handshake, and a server that does not upgrade.
#include <gtest/gtest.h>

#include <string>

#include "qiv/oss/httpclient/QivOssHttpCli.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using QivGuiBase::AnsiStr;
using namespace QivOssHttpCli;

// Each test gets its own server process and client; the one socket pointer belongs to the fixture,
// and TearDown gives back its reference before the members go.
class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server.port, 0);
    ASSERT_EQ(client.Init(HttpClientWinHttp), S_OK);
  }
  void TearDown() override {
    if (socket != nullptr) socket->Release();
  }
  // Only the preparation is checked here. The result of OpenWebSocket goes back to the test, which
  // may want it to fail.
  HRESULT Open(const std::string& path) {
    EXPECT_EQ(client.Open("GET", server.Url(path).c_str()), S_OK);
    return client.Get()->OpenWebSocket(&socket);
  }
  // One whole message as the socket delivers it, with the types of its pieces.
  std::string ReceiveMessage(std::vector<int>& types, unsigned pieceSize = 4096) {
    // Types 1 and 3 announce more to come, and any other type ends the message. A failed Receive
    // gives type 2 as well, so the loop cannot hang on an error. pieceSize must not exceed the
    // 4096 bytes of the buffer.
    std::string message;
    for (;;) {
      char buffer[4096];
      int type = -1;
      unsigned count = 0;
      EXPECT_EQ(socket->Receive(&type, buffer, pieceSize, &count), S_OK);
      types.push_back(type);
      message.append(buffer, count);
      if (type != 1 && type != 3) return message;
    }
  }
  // Declared before the client, so the server is up before the client exists and is destroyed
  // after it.
  httptest::ScriptServer server{"ws_echo_server.py", {}};
  HttpClient client;
  IQIVWebSocket* socket = nullptr;
};

TEST_F(WebSocketTest, MessagesOfBothKindsComeBackWithTheirTypes) {
  ASSERT_EQ(Open("/"), S_OK) << client.GetLastErrorMessage().GetStr();
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(client.GetStatus(), 101);
  struct Case {
    int sent;
    std::string data;
    int received;
  } cases[] = {
      {2, "grüße", 2},
      {0, std::string("\x00\x01\xFF\x7F", 4), 0},
      {7, "seven goes as UTF-8", 2},
      {2, std::string(70000, 'L'), 2},  // a 64-bit length on the wire
      {2, "", 2},
  };
  // The outer loop goes by length, so the empty message still needs one Receive: 0 >= 0 ends the
  // loop only after a piece came.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    ASSERT_EQ(socket->Send(c.sent, c.data.data(), static_cast<unsigned>(c.data.size())), S_OK);
    std::vector<int> types;
    std::string back;
    for (;;) {
      std::string piece = ReceiveMessage(types);
      back += piece;
      if (back.size() >= c.data.size()) break;
    }
    EXPECT_EQ(back, c.data);
    EXPECT_EQ(types.back(), c.received);
  }
}

TEST_F(WebSocketTest, FragmentsMakeOneMessageAndASmallBufferGetsItInFragments) {
  ASSERT_EQ(Open("/"), S_OK) << client.GetLastErrorMessage().GetStr();
  ASSERT_EQ(socket->Send(3, "Hel", 3), S_OK);
  ASSERT_EQ(socket->Send(3, "lo, ", 4), S_OK);
  ASSERT_EQ(socket->Send(2, "world", 5), S_OK);
  std::vector<int> types;
  // Twelve bytes through a buffer of five arrive as "Hello", ", wor" and "ld": two fragments, then
  // the piece that ends the message. How the sender cut the message does not show.
  EXPECT_EQ(ReceiveMessage(types, 5), "Hello, world");
  EXPECT_EQ(types, (std::vector<int>{3, 3, 2}));
  ASSERT_EQ(socket->Send(1, "\x01\x02", 2), S_OK);
  ASSERT_EQ(socket->Send(0, "\x03", 1), S_OK);
  types.clear();
  EXPECT_EQ(ReceiveMessage(types, 2), "\x01\x02\x03");
  EXPECT_EQ(types, (std::vector<int>{1, 0}));
}

TEST_F(WebSocketTest, TheCloseHandshakeGivesThePeersStatusAndReason) {
  ASSERT_EQ(Open("/"), S_OK) << client.GetLastErrorMessage().GetStr();
  short status = 0;
  AnsiStr reason;
  ASSERT_EQ(socket->Close(4001, "done here", &status, &reason), S_OK) << [&] {
    AnsiStr m;
    socket->GetLastErrorMessage(m);
    return std::string(m.GetStr());
  }();
  // The interface returns the status in a signed short, so it is compared as unsigned.
  EXPECT_EQ(static_cast<unsigned short>(status), 4001);
  EXPECT_STREQ(reason.GetStr(), "done here");
  // After the handshake nothing more goes.
  EXPECT_NE(socket->Send(2, "late", 4), S_OK);
  AnsiStr message;
  ASSERT_EQ(socket->GetLastErrorMessage(message), S_OK);
  EXPECT_NE(std::string(message.GetStr()).find("QIVHTTP-WINHTTP[WinHttpWebSocketSend]: "), std::string::npos);
}

TEST_F(WebSocketTest, APeersCloseFrameIsReceivedAsType2) {
  ASSERT_EQ(Open("/"), S_OK) << client.GetLastErrorMessage().GetStr();
  ASSERT_EQ(socket->Shutdown(1000, "bye"), S_OK);
  char buffer[64];
  int type = -1;
  // Starts at 99 so that the zero below proves that Receive wrote the count.
  unsigned count = 99;
  ASSERT_EQ(socket->Receive(&type, buffer, sizeof buffer, &count), S_OK);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(count, 0u);
}

TEST_F(WebSocketTest, AServerThatAnswers200GivesNoSocket) {
  // A pointer that is not null shows that the failing call itself resets the output; TearDown then
  // finds nothing to release.
  socket = reinterpret_cast<IQIVWebSocket*>(1);
  EXPECT_EQ(Open("/refuse"), E_FAIL);
  EXPECT_EQ(socket, nullptr);
  EXPECT_EQ(client.GetStatus(), 200);
  const std::string message = client.GetLastErrorMessage().GetStr();
  EXPECT_NE(message.find("Invalid status: 200 OK"), std::string::npos) << message;
}

TEST_F(WebSocketTest, OtherBackEndsOpenNone) {
  HttpClient other;
  ASSERT_EQ(other.Init(HttpClientWinHttpCom), S_OK);
  socket = reinterpret_cast<IQIVWebSocket*>(1);
  EXPECT_EQ(other.Get()->OpenWebSocket(&socket), E_NOTIMPL);
  EXPECT_EQ(socket, nullptr);
}

}  // namespace
