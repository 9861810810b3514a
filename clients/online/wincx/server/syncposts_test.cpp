// The sync engine's posts and the changed-fields call against the loopback server: what the server
// received (gzip bodies decoded by gzip itself), both ways of sending, the events, and the answers
// of the DAV call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clients/common/singletons/lazystatics.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/server/docmetadata.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/online/wincx/context/usercontext.h"
#include "platform/testing/shell.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/oss/zip/doccontent/docpackage.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

const AnsiStr kUser("posttester");

using QivTest::RunShell;

// Each test calls Start once, which opens the context on a loopback server and makes the folder
// behind dir_, then posts through cx_ and reads back what arrived with server_->Requests(). The
// script is JSON that fixes the server's answers by path; an empty one leaves the server to its
// own answer, such as "seen" for a plain post.
class SyncPosts : public cxtest::ServerContextTest<> {
 protected:
  void Start(const std::string& script = "", bool curlOn = true) {
    OpenOnLoopback(script, kUser, curlOn);
    MakeFolder("qiv_syncposts");
  }

  struct Outcome {
    // The starting values are ones no finished post leaves behind: E_UNEXPECTED is neither the
    // S_OK nor the E_FAIL the tests expect, and -5 is no HTTP status. A call that forgets to set
    // its results therefore fails the comparison.
    HRESULT hr = E_UNEXPECTED;
    LONG status = -5;
    std::string error, response;
  };
  // The map goes in by reference and is handed on as it is, so a test can look afterwards whether
  // the call added entries of its own to it.
  Outcome PostBuffer(const std::string& path, const std::string& body, KVMap& headers, bool compress,
                     const std::string& type = "application/json") {
    Outcome o;
    AnsiStr error, response;
    // The body is built with its length, so an empty body and one with any bytes in it arrive with
    // exactly the size the test chose.
    o.hr = cx_->HttpPostBuffer(error, *transaction_, AnsiStr(server_->Url(path).c_str()), AnsiStr(type.c_str()),
                               AnsiStr(body.c_str(), static_cast<unsigned>(body.size())), headers, response, o.status,
                               false, nullptr, compress);
    o.error = error.GetStr();
    o.response = response.GetStr();
    return o;
  }

  // A Word document whose fields part says the user changed field "a".
  std::string DirtyDocument(const std::string& name = "edited.docx") {
    const std::string doc = dir_ + "/" + name;
    // copy_file without options fails when the target exists, so a test that needs two edited
    // documents must give the second one another name.
    std::filesystem::copy_file(QIV_SOURCE_DIR "/qiv/oss/zip/testing/data/packages/pandoc.docx", doc);
    // Only "a" carries dirty="true"; "b" is editable but unchanged. The tests rely on that
    // difference to see that one field is sent and the other is left out.
    const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<f:fields xmlns:f=\"") +
                            QivTP::kFieldsNamespace +
                            "\" autoupdate=\"true\"><f:record><f:field ref=\"a\" text=\"Changed\" edit=\"true\" "
                            "dirty=\"true\"/><f:field ref=\"b\" text=\"Same\" edit=\"true\"/></f:record></f:fields>";
    // The package is local, so it is closed before the path reaches the caller, who opens the same
    // file again.
    QivOssZip::DocPackage package(QivGuiBase::File(doc.c_str()));
    EXPECT_NE(package.CreateDataStore(AnsiStr(QivTP::kFieldsItemId), AnsiStr(QivTP::kFieldsNamespace),
                                      AnsiStr(xml.c_str())),
              nullptr);
    return doc;
  }
};

// Makes text that compresses well but is not one constant run. The number is the length so far
// modulo 17: the first items are 20 characters each, so they read report-0, report-3, report-6,
// report-9 and report-12.
std::string Repeated(size_t size) {
  std::string body;
  while (body.size() < size) body += "{\"name\":\"report-" + std::to_string(body.size() % 17) + "\"},";
  // The loop overshoots by part of an item; the cut gives exactly the size asked for, so the text
  // usually ends inside an item and is no valid JSON.
  body.resize(size);
  return body;
}

TEST_F(SyncPosts, ACompressedBodyIsGzipThatGzipDecodesAndTheCallersMapStaysAsItWas) {
  Start();
  KVMap headers;
  // An entry of the caller's own shows two things at once: it must reach the server, and it must
  // be the only one in the map afterwards.
  headers.Set(AnsiStr("X-Mine"), Val(AnsiStr("kept")));
  const std::string body = Repeated(20000);
  const Outcome o = PostBuffer("/sync/post?x=1", body, headers, true);
  ASSERT_EQ(o.hr, S_OK) << o.error;
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.response, "seen");
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const cxtest::LoopbackRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("X-Mine"), "kept");
  // A smaller body alone would not prove the format, so the bytes are also written to a file and
  // unpacked by the gzip program, which has to give back the original text.
  EXPECT_LT(r.body.size(), body.size());
  const std::string packed = dir_ + "/body.gz";
  std::ofstream(packed, std::ios::binary) << r.body;
  EXPECT_EQ(RunShell("gzip -dc " + packed), body);
  // The caller's map has only its own entry.
  EXPECT_EQ(headers.GetKeys().GetCount(), 1u);
  EXPECT_FALSE(headers.Has(AnsiStr("Content-Type")));
  EXPECT_FALSE(headers.Has(AnsiStr("Content-Encoding")));
  // The address is split over the events: the first has the path without its query, the last has
  // the query "x=1" on its own, and the status stands between them.
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "3153,0,5,/sync/post");
  EXPECT_EQ(events[1], "3153,0,2,200");
  EXPECT_EQ(events[2], "3153,0,0,x=1");
}

TEST_F(SyncPosts, ABodyThatDoesNotShrinkGoesPlain) {
  Start();
  KVMap headers;
  // A gzip stream needs 18 bytes for its header and trailer alone, so neither two bytes nor none
  // can get smaller. Compression is asked for in both posts, yet the header must be missing, since
  // a plain body labelled gzip could not be read.
  for (const std::string& body : {std::string("ab"), std::string()}) {
    const Outcome o = PostBuffer("/sync/short", body, headers, true);
    EXPECT_EQ(o.hr, S_OK) << o.error;
  }
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "ab");
  EXPECT_FALSE(requests[0].Has("Content-Encoding"));
  EXPECT_EQ(requests[1].body, "");
  EXPECT_FALSE(requests[1].Has("Content-Encoding"));
  EXPECT_EQ(headers.GetKeys().GetCount(), 0u);
}

TEST_F(SyncPosts, WithoutLibcurlTheBodyGoesPlainThroughTheFallbackClient) {
  // The same body and the same wish for compression as in the gzip test, with libcurl off as the
  // one difference, so the plain body comes from the choice of client.
  Start("", false);
  KVMap headers;
  headers.Set(AnsiStr("X-Mine"), Val(AnsiStr("kept")));
  const std::string body = Repeated(20000);
  const Outcome o = PostBuffer("/sync/off", body, headers, true);
  ASSERT_EQ(o.hr, S_OK) << o.error;
  EXPECT_EQ(o.response, "seen");
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, body);
  EXPECT_FALSE(requests[0].Has("Content-Encoding"));
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("X-Mine"), "kept");
  EXPECT_EQ(headers.GetKeys().GetCount(), 1u);
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the text
  // after the prefix is left open.
  EXPECT_EQ(events[0].rfind("3998,0,8,", 0), 0u);
}

TEST_F(SyncPosts, TheFilePostWritesTheAnswerIntoTheFileOnBothWays) {
  // Each round opens its own server, which is why exactly one request is expected both times and
  // not two in the second round.
  for (const bool curlOn : {true, false}) {
    Start(R"({"answers": {"/sync/file": {"status": 200, "body": "a large answer"}}})", curlOn);
    KVMap headers, responseHeaders;
    AnsiStr error;
    LONG status = 0;
    // The answer goes to this file and not into a string, so the test reads it back from disk in
    // binary mode and compares it whole.
    const std::string path = dir_ + "/answer.json";
    const HRESULT hr = cx_->HttpPostFile(error, *transaction_, AnsiStr(server_->Url("/sync/file").c_str()),
                                         AnsiStr("text/plain"), AnsiStr("question"), headers,
                                         QivGuiBase::File(path.c_str()), responseHeaders, status, nullptr);
    EXPECT_EQ(hr, S_OK) << curlOn << " " << error.GetStr();
    EXPECT_EQ(status, 200);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a large answer") << curlOn;
    const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "question");
    EXPECT_EQ(requests[0].Header("Content-Type"), "text/plain");
    EXPECT_FALSE(headers.Has(AnsiStr("Content-Type")));
    // The fixture is taken down by hand because the next round calls Start again, and the pointer
    // is cleared so that nothing of the closed context is used. The framework calls TearDown once
    // more after the test, so it has to bear a repeated call.
    TearDown();
    cx_ = nullptr;
  }
}

TEST_F(SyncPosts, AnAnswerOutsideTwoHundredIsAFailureWithTheServersDetail) {
  // The detail is percent-encoded in the header and ends in a full stop. The caller gets it
  // decoded and without the stop: "Object%20is%20locked." becomes "Object is locked", in the error
  // text and in the last event alike.
  Start(R"({"answers": {"/sync/bad": {"status": 409, "reason": "Conflict",
            "headers": {"X-QRN-ERRORDETAIL": "Object%20is%20locked."}}}})");
  KVMap headers;
  const Outcome o = PostBuffer("/sync/bad", Repeated(5000), headers, true);
  EXPECT_EQ(o.hr, E_FAIL);
  EXPECT_EQ(o.status, 409);
  EXPECT_EQ(o.error, "Object is locked");
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], "3153,0,16,Object is locked");
}

class ChangedFields : public SyncPosts {
 protected:
  struct Call {
    HRESULT hr = E_UNEXPECTED;
    std::string mark = "before", error;
  };
  // The mark goes in as "before", so a test can tell a mark that was left alone from one that was
  // set or emptied.
  Call Invoke(CX::DocumentMetadata& metadata) {
    Call c;
    AnsiStr mark("before"), error;
    c.hr = metadata.Invoke(mark, error, *transaction_);
    c.mark = mark.GetStr();
    c.error = error.GetStr();
    return c;
  }
  CX::IHttpSync* Http() { return static_cast<CX::IUserContextMain*>(cx_)->GetHttpSync(); }
};

TEST_F(ChangedFields, TheChangedFieldsGoToTheCallWithTheLockTokenAndTheTimeZone) {
  Start(R"({"answers": {"/qrndav/CALL": {"status": 200, "body": "{\"X-QRN-LASTCHANGED\": \"2026-12-19T10:00:00Z\"}"}}})");
  const std::string doc = DirtyDocument();
  CX::DocumentMetadata metadata(AnsiStr(doc.c_str()), KroBase::WsContext(url_, kUser), AnsiStr("4711$ws.7"),
                                AnsiStr("-60"), AnsiStr("<opaquelocktoken:abc>"), Http());
  // The fields must be read from the document before Invoke; it sends what this call has
  // collected.
  metadata.RetrieveDirtyFields();
  ASSERT_EQ(metadata.GetChangedFields().GetCount(), 1u);
  const Call c = Invoke(metadata);
  EXPECT_EQ(c.hr, S_OK) << c.error;
  EXPECT_EQ(c.mark, "2026-12-19T10:00:00Z");
  std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The object's address, the action and the time zone all travel in the query; "-60" is passed on
  // as the text that was given.
  EXPECT_EQ(requests[0].target, "/qrndav/CALL?OBJ=4711$ws.7&ACTION=QOZ.1.1001.1.185149&INP=ARG1&tz=-60");
  EXPECT_EQ(requests[0].Header("If"), "(<<opaquelocktoken:abc>>)");
  EXPECT_FALSE(requests[0].Has("Content-Encoding"));
  // The body is the address, a bar and then a JSON array. The prefix is checked first because the
  // parser below gets only what follows it.
  const std::string prefix = "4711$ws.7|";
  ASSERT_EQ(requests[0].body.rfind(prefix, 0), 0u) << requests[0].body;
  Val fields;
  AnsiStr parseError;
  ASSERT_TRUE(QivGuiBase::JSON2Val(AnsiStr(requests[0].body.substr(prefix.size()).c_str()), fields, parseError));
  ASSERT_EQ(fields.GetType(), QivGuiBase::VAL_VEC);
  EXPECT_EQ(fields.GetVec().GetCount(), 1u);
  EXPECT_NE(requests[0].body.find("\"a\""), std::string::npos) << requests[0].body;
  EXPECT_EQ(requests[0].body.find("\"b\""), std::string::npos) << requests[0].body;
  // The fields were used up: a second call sends nothing.
  const Call again = Invoke(metadata);
  EXPECT_EQ(again.hr, S_FALSE);
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(ChangedFields, WithoutChangedFieldsNothingIsSentAndWithoutTimeZoneOrTokenNeitherIsSent) {
  Start(R"({"answers": {"/qrndav/CALL": {"status": 200, "body": ""}}})");
  const std::string plain = dir_ + "/plain.docx";
  std::filesystem::copy_file(QIV_SOURCE_DIR "/qiv/oss/zip/testing/data/packages/pandoc.docx", plain);
  // An untouched copy of the same package: without dirty fields Invoke answers S_FALSE, leaves the
  // mark as it was and sends no request, even though a time zone was given.
  CX::DocumentMetadata none(AnsiStr(plain.c_str()), KroBase::WsContext(url_, kUser), AnsiStr("1$a"), AnsiStr("60"),
                            AnsiStr(""), Http());
  none.RetrieveDirtyFields();
  const Call c = Invoke(none);
  EXPECT_EQ(c.hr, S_FALSE);
  EXPECT_EQ(c.mark, "before");
  EXPECT_TRUE(server_->Requests().empty());

  CX::DocumentMetadata bare(AnsiStr(DirtyDocument().c_str()), KroBase::WsContext(url_, kUser), AnsiStr("1$a"),
                            AnsiStr(""), AnsiStr(""), Http());
  bare.RetrieveDirtyFields();
  EXPECT_EQ(Invoke(bare).hr, S_OK);
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // With an empty time zone the address has no "tz" argument at all, not one without a value; in
  // the same way an empty token gives no "If" header.
  EXPECT_EQ(requests[0].target, "/qrndav/CALL?OBJ=1$a&ACTION=QOZ.1.1001.1.185149&INP=ARG1");
  EXPECT_FALSE(requests[0].Has("If"));

  // Here there are changed fields but no HTTP object to send them with, which is a failure and not
  // the S_FALSE of having nothing to send.
  CX::DocumentMetadata unreachable(AnsiStr(DirtyDocument("other.docx").c_str()), KroBase::WsContext(url_, kUser), AnsiStr("1$a"),
                                   AnsiStr(""), AnsiStr(""), nullptr);
  unreachable.RetrieveDirtyFields();
  EXPECT_EQ(Invoke(unreachable).hr, E_FAIL);
}

TEST_F(ChangedFields, TheAnswersBodyDecidesTheResultAndTheMark) {
  // The list is used up one answer per call, so its order must match the cases below.
  Start(R"({"answers": {"/qrndav/CALL": [{"status": 200, "body": ""}, {"status": 200, "body": "[]"},
            {"status": 200, "body": "no json"}, {"status": 200, "body": "{\"X-QRN-LASTCHANGED\": \"\"}"},
            {"status": 500, "body": "failed"}]}})");
  struct Case {
    HRESULT hr;
    std::string mark;
  };
  // An empty body, an empty array and an empty mark all count as success without a new mark. Text
  // that is no JSON fails even with status 200, and status 500 fails whatever its body.
  const std::vector<Case> cases = {{S_OK, "before"}, {S_OK, "before"}, {E_FAIL, "before"}, {S_OK, "before"},
                                   {E_FAIL, "before"}};
  const std::string doc = DirtyDocument();
  CX::DocumentMetadata metadata(AnsiStr(doc.c_str()), KroBase::WsContext(url_, kUser), AnsiStr("9$x"), AnsiStr("0"),
                                AnsiStr(""), Http());
  for (size_t i = 0; i < cases.size(); ++i) {
    // Invoke uses up the fields whether it succeeds or fails, so each round reads them again. The
    // document itself stays dirty, and the request count after the loop proves that all five
    // rounds really sent something.
    metadata.RetrieveDirtyFields();
    const Call c = Invoke(metadata);
    EXPECT_EQ(c.hr, cases[i].hr) << i;
    EXPECT_EQ(c.mark, cases[i].mark) << i;
    EXPECT_TRUE(metadata.GetChangedFields().GetCount() == 0) << i;
  }
  EXPECT_EQ(server_->Requests().size(), cases.size());
}

}  // namespace

namespace {

// The loopback server's own DAV call checks the input's form and answers the new mark.
TEST_F(ChangedFields, TheServersCallTakesTheAddressAndTheJsonAndAnswersTheMark) {
  // No fixed answer is given for the call's path, so the server's own handler runs and returns
  // this value as the mark.
  Start(R"({"lastchanged": "2026-12-20T08:30:00Z"})");
  CX::DocumentMetadata metadata(AnsiStr(DirtyDocument().c_str()), KroBase::WsContext(url_, kUser), AnsiStr("77$a"),
                                AnsiStr("0"), AnsiStr(""), Http());
  metadata.RetrieveDirtyFields();
  const Call c = Invoke(metadata);
  EXPECT_EQ(c.hr, S_OK) << c.error;
  EXPECT_EQ(c.mark, "2026-12-20T08:30:00Z");
  // A body that is not "address|JSON" is refused with the server's detail.
  KVMap headers;
  // The address before the bar is fine and only the JSON is broken, so the refusal must come from
  // the JSON check.
  const Outcome o = PostBuffer("/qrndav/CALL?OBJ=77$a", "77$a|{broken", headers, false, "");
  EXPECT_EQ(o.hr, E_FAIL);
  EXPECT_EQ(o.status, 400);
  EXPECT_EQ(o.error, "input is no JSON");
}

}  // namespace
