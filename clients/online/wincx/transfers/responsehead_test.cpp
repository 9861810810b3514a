// The response head's table of cases and the document result's reply members.
#include "clients/online/wincx/transfers/responsehead.h"

#include <gtest/gtest.h>

#include "clients/common/json/jsonwriter.h"

namespace {

using QivGuiBase::AnsiStr;
using namespace CX;

// Runs response heads through the parser and on into a document result, checking both stages and
// then the JSON made from them. Each table row gives one head with the fields expected after
// InitFromResponse and after SetFromResponse with S_OK. The later tests cover header matching and
// reuse of one object, the difference between the intermediate and the final reply, and the
// results that are set without a response.
struct HeadCase {
  const char* head;
  uint32_t status;
  bool errorFlag;
  const char* errorText;
  HRESULT result;   // of SetFromResponse(S_OK, ...)
  int32_t kind;
  const char* message;
};

TEST(ResponseHead, TheHeadTable) {
  // errorText and message are separate columns because they part when the server sent no detail:
  // 302 has the text "HTTP 302 [Found]" but shows the login message, while 500 with a detail shows
  // "Disk full!" in both. The garbage row has status 0, so its error detail never becomes an error
  // text.
  const HeadCase cases[] = {
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\n", 302, true, "HTTP 302 [Found]", E_FAIL, kDocResultFailure,
       "Authorization failed. Please login again."},
      {"HTTP/1.1 409 Conflict\r\n", 409, true, "Conflict", E_FAIL, kDocResultFailure,
       "Authorization failed. Please login again."},
      {"HTTP/1.1 409\r\n", 409, true, "HTTP 409", E_FAIL, kDocResultFailure, "Authorization failed. Please login again."},
      {"HTTP/1.1 500 Internal Server Error\r\nX-QRN-ERRORDETAIL: Disk%20full%21\r\n", 500, true, "Disk full!", E_FAIL,
       kDocResultFailure, "Disk full!"},
      {"HTTP/1.1 404 Not Found\r\n", 404, true, "Not Found", E_FAIL, kDocResultFailure, "The document could not be found."},
      {"HTTP/1.1 200 OK\r\nX-HTTP-STATUS-OVERRIDE: 423\r\n", 423, false, "Locked? no: reason", E_FAIL, kDocResultFailure,
       "The document is currently locked."},
      {"HTTP/1.1 200 OK\r\nX-HTTP-STATUS-OVERRIDE: 4x3\r\n", 200, false, "", S_OK, kDocResultSuccess, ""},
      {"HTTP/1.1 200 OK\r\n", 200, false, "", S_OK, kDocResultSuccess, ""},
      {"HTTP/1.1 200 OK\r\nx-qrn-warning: Saved%20as%20copy\r\n", 200, false, "", S_OK, kDocResultWarning,
       "Saved as copy"},
      {"garbage\r\nX-QRN-ERRORDETAIL: x\r\n", 0, false, "", S_OK, kDocResultSuccess, ""},
  };
  for (const HeadCase& c : cases) {
    WellknownResponseHeaders headers;
    headers.InitFromResponse(nullptr, AnsiStr(c.head));
    EXPECT_EQ(headers.status, c.status) << c.head;
    EXPECT_EQ(headers.errorFlag, c.errorFlag) << c.head;
    // The text beginning with "Locked?" is a marker, not an expectation. In that row only the
    // status was overridden, so the reason is still the "OK" of the 200 line.
    if (std::string(c.errorText).rfind("Locked?", 0) == 0) {
      EXPECT_STREQ(headers.errorText.GetStr(), "OK") << c.head;  // a 4xx override takes the line's reason
    } else {
      EXPECT_STREQ(headers.errorText.GetStr(), c.errorText) << c.head;
    }
    DocResult result;
    // S_OK goes in for each row, so an E_FAIL that comes out stems from the status alone.
    result.SetFromResponse(S_OK, headers, AnsiStr());
    EXPECT_EQ(result.result, c.result) << c.head;
    EXPECT_EQ(result.kind, c.kind) << c.head;
    EXPECT_STREQ(result.message.GetStr(), c.message) << c.head;
    EXPECT_EQ(result.httpStatus, static_cast<int32_t>(c.status)) << c.head;
  }
}

TEST(ResponseHead, TheServersHeadersAreReadWithoutRegardToCase) {
  WellknownResponseHeaders headers;
  // Mixes the spelling of names, pads a value with spaces and repeats X-QRN-LASTCHANGED, so that
  // matching, trimming and the order of lines are tested in one head.
  headers.InitFromResponse(nullptr, AnsiStr("HTTP/1.1 201 Created\r\n"
                                            "content-length:  1234 \r\n"
                                            "X-QRN-ENCRYPT: -2\r\n"
                                            "Content-Encoding: gzip\r\n"
                                            "X-QRN-OBJADDRESS: 7%24A\r\n"
                                            "X-QRN-SETFIELDS: TRUE\r\n"
                                            "X-QRN-CONFLICTOBJ-READONLY: true\r\n"
                                            "X-QRN-ENFORCENEWOBJECT: yes\r\n"
                                            "X-QRN-LASTCHANGED: 2026-01-02\r\n"
                                            "X-QRN-LASTCHANGED: 2026-01-03\r\n"
                                            "x-apm-telemetry-syncmark: a%2Fb\r\n"
                                            "X-QRN-ERRORID: x\r\n"));
  EXPECT_EQ(headers.status, 201u);
  EXPECT_EQ(headers.contentLength, 1234u);
  EXPECT_EQ(headers.encrypt, -2);
  EXPECT_TRUE(headers.contentEncoded);
  EXPECT_STREQ(headers.objectAddress.GetStr(), "7$A");
  EXPECT_TRUE(headers.setFields);
  EXPECT_TRUE(headers.conflictObjectReadOnly);
  // Only "true", in whatever case, switches a flag on; "yes" does not.
  EXPECT_FALSE(headers.enforceNewObject);
  // The second of the two lines overwrote the first.
  EXPECT_STREQ(headers.lastChanged.GetStr(), "2026-01-03");
  EXPECT_STREQ(headers.syncMark.GetStr(), "a/b");
  EXPECT_STREQ(headers.errorText.GetStr(), "");  // no error text below 300
  // Reuses the same object on purpose. The length must be 0 and not the 1234 of the first head,
  // which shows that the fields were cleared and that 12x was refused as a whole.
  headers.InitFromResponse(nullptr, AnsiStr("HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n"));
  EXPECT_EQ(headers.contentLength, 0u);
  EXPECT_STREQ(headers.objectAddress.GetStr(), "");
}

TEST(ResponseHead, AWarningIsShownOnlyInTheFinalReply) {
  WellknownResponseHeaders headers;
  headers.InitFromResponse(nullptr, AnsiStr("HTTP/1.1 200 OK\r\nX-QRN-WARNING: Check%20it\r\n"));
  DocResult result;
  result.SetFromResponse(S_OK, headers, AnsiStr("/tmp/a.docx"));
  ASSERT_EQ(result.kind, kDocResultWarning);
  AnsiStr json;
  result.WriteJson(json);
  // The text starts with a comma because the writers only append members; the enclosing object and
  // its first member are the caller's. The warning is missing, since result is S_OK.
  EXPECT_STREQ(json.GetStr(), ",\r\n \"retok\":true,\r\n \"httpstatus\":200,\r\n \"filename\":\"/tmp/a.docx\",\r\n \"file\":\"/tmp/a.docx\"");
  json = AnsiStr();
  // Set before both remaining replies: the final one must still name the .docx, the intermediate
  // one must switch to the .pdf.
  result.reportFile = AnsiStr("/tmp/a.pdf");
  result.WriteFinalJson(json);
  EXPECT_STREQ(json.GetStr(),
               ",\r\n \"retok\":false,\r\n \"retcaption\":\"Warning\",\r\n \"retmsg\":\"Check it\",\r\n \"httpstatus\":200,"
               "\r\n \"filename\":\"/tmp/a.docx\",\r\n \"file\":\"/tmp/a.docx\",\r\n \"final\":true");
  // The string is emptied between the calls, or the next reply would be appended to the last one.
  json = AnsiStr();
  result.WriteJson(json);
  EXPECT_NE(std::string(json.GetStr()).find("\"file\":\"/tmp/a.pdf\""), std::string::npos);
}

TEST(ResponseHead, SetAndTrap) {
  DocResult result;
  result.Set(E_ACCESSDENIED, AnsiStr());
  EXPECT_EQ(result.kind, kDocResultFailure);
  EXPECT_GT(result.message.GetLen(), 0u);
  // The message came from the system, as no text was given; its closing full stop must be gone.
  EXPECT_NE(result.message.GetStr()[result.message.GetLen() - 1], '.');
  AnsiStr json;
  result.WriteJson(json);
  EXPECT_NE(std::string(json.GetStr()).find("\"retcaption\":\"Error\""), std::string::npos);
  // Also shows that success removes the message which the failure above left behind.
  result.Set(S_OK, AnsiStr("ignored"));
  EXPECT_EQ(result.kind, kDocResultSuccess);
  EXPECT_STREQ(result.message.GetStr(), "");
  result.TrapFailure(AnsiStr("kept"), E_FAIL);
  EXPECT_EQ(result.kind, kDocResultWarning);
  // 99 is none of the three kinds, so the caption falls to the empty default.
  result.kind = 99;
  EXPECT_STREQ(result.Caption().GetStr(), "");
}

}  // namespace
