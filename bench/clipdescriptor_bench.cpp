// The clipboard's descriptors of 50 server objects against the loopback server, beside 50 curl
// processes asking the same in parallel. The file group descriptor of the server-object data object
// reads each object's properties and downloads its content one object after another (as a paste into
// Explorer asks it); the link data object asks the server once for the HTML of all 50 and renders its
// object descriptor locally, where curl asks the rendering of each object on its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/base/cxhelpers.h"
#include "clients/online/wincx/clipboard/linksource.h"
#include "clients/online/wincx/clipboard/natdataobject.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/server/cliploaders.h"
#include "clients/online/wincx/testing/loopback.h"
#include "plat/clipboard.h"
#include "plat/oledata.h"

namespace {

using QivGuiBase::AnsiStr;
// The server's answers, the object list, the curl commands and the reported item counts are all
// built from this number.
constexpr int kObjects = 50;

// Gives 50 distinct addresses, from QOZ.1.1001.1.100 for 0 to QOZ.1.1001.1.149 for 49. The
// server's script and the requests both use it, so they agree on the paths.
std::string ClipBenchAddress(int i) { return "QOZ.1.1001.1." + std::to_string(100 + i); }

// The text is placed inside a JSON string of the server's script, so its quotes are escaped twice:
// the source's three backslashes and quote leave \" in the script, which the JSON reader turns
// into a plain quote. A raw quote or line break added here would break the script.
std::string ClipBenchMultistatus(int i) {
  return std::string("<?xml version=\\\"1.0\\\" encoding=\\\"utf-8\\\"?><D:multistatus xmlns:D=\\\"DAV:\\\" xmlns:q=\\\"") +
         CX::kQrnDavNamespace + "\\\"><D:response><D:href>/webdav/x</D:href><D:propstat><D:prop><D:displayname>Doc" +
         std::to_string(i) +
         ".txt</D:displayname><D:isfolder>0</D:isfolder><q:QOZDESK_1_1_objprohibitdownload>0"
         "</q:QOZDESK_1_1_objprohibitdownload><D:creationdate>2026-12-19T12:00:00Z</D:creationdate>"
         "<D:getlastmodified>Sat, 19 Dec 2026 12:00:00 GMT</D:getlastmodified></D:prop>"
         "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
}

cxtest::LoopbackServer& ClipBenchServer() {
  static std::unique_ptr<cxtest::LoopbackServer> server = [] {
    // A JSON object that maps method and path to an answer. PROPFIND has one entry per object with
    // that object's name, while one DAV and one CALL entry serve all 50. Entries end in a comma,
    // except the CALL entry, which must stay last and closes the whole object with its three
    // braces.
    std::string script = "{\"answers\": {";
    for (int i = 0; i < kObjects; ++i)
      script += "\"PROPFIND /webdav/[" + ClipBenchAddress(i) + "]\": {\"status\": 207, \"body\": \"" +
                ClipBenchMultistatus(i) + "\"}, ";
    script += "\"GET /qrndav/DAV\": {\"status\": 200, \"body\": \"" + std::string(4096, 'c') + "\"}, ";
    script += "\"GET /qrndav/CALL\": {\"status\": 200, \"body\": \"{\\\"htmlbody\\\": \\\"<p>links</p>\\\"}\"}}}";
    return std::make_unique<cxtest::LoopbackServer>(script);
  }();
  return *server;
}

// The user context of the benchmark, on the loopback server, with libcurl.
CX::QrnUserContext* ClipBenchContext() {
  // The steps run once, and their order counts: the HTTP layer is in place before the context is
  // created, and the clipboard formats are registered before any data object is asked for them. If
  // the creation fails, null is kept and our benchmarks skip.
  static CX::QrnUserContext* cx = [] {
    CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
    CXCommon::HttpInitialize(AnsiStr("QivBench/1.0"));
    CX::RegisterClipboardFormats();
    const AnsiStr url(ClipBenchServer().Url("/").c_str()), user("clipbench");
    CX::QrnUserContext* made = CX::QrnUserContext::Create(url, user);
    if (made != nullptr) CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(url, user));
    return made;
  }();
  return cx;
}

// Separates the addresses with semicolons and puts none at the end:
// "QOZ.1.1001.1.100;QOZ.1.1001.1.101" and so on.
std::string ClipBenchObjectList() {
  std::string list;
  for (int i = 0; i < kObjects; ++i) {
    if (i > 0) list += ';';
    list += ClipBenchAddress(i);
  }
  return list;
}

// Asks for the whole content (lindex -1) in global memory, which is what lets the caller lock the
// handle and read it. Registered formats lie between 0xC000 and 0xFFFF, so the cast to the 16-bit
// CLIPFORMAT loses nothing.
FORMATETC ClipBenchEtc(UINT format) {
  FORMATETC etc{};
  etc.cfFormat = static_cast<CLIPFORMAT>(format);
  etc.dwAspect = DVASPECT_CONTENT;
  etc.lindex = -1;
  etc.tymed = TYMED_HGLOBAL;
  return etc;
}

bool ClipBenchRun(const std::string& command) { return std::system(command.c_str()) == 0; }

// 50 subshells at once, each running the commands the object's line gives; false when one failed.
bool ClipBenchParallel(const std::vector<std::string>& perObject) {
  // The process id of each subshell is collected and waited for by itself, because a bare wait
  // would return 0 whatever the subshells returned. The script is wrapped in single quotes when it
  // is run, so the commands must not contain any.
  std::string script = "fail=0; pids=''; ";
  for (const std::string& commands : perObject) script += "( " + commands + " ) & pids=\"$pids $!\"; ";
  script += "for p in $pids; do wait $p || fail=1; done; exit $fail";
  return ClipBenchRun("sh -c '" + script + "'");
}

void FileDescriptor_ours(benchmark::State& state) {
  CX::QrnUserContext* cx = ClipBenchContext();
  if (cx == nullptr) return state.SkipWithError("no user context");
  // One object serves all passes and is given up with Release after the loop; it is not deleted
  // directly, as its lifetime is counted.
  auto* object = new CX::CNatDataObject(AnsiStr("clipbench-owner"), cx, cx, cx->GetWsContext());
  object->SetTypeData("Objlist", AnsiStr(ClipBenchObjectList().c_str()));
  FORMATETC etc = ClipBenchEtc(RegisterClipboardFormatA("FileGroupDescriptorW"));
  for (auto _ : state) {
    STGMEDIUM medium{};
    if (object->GetData(&etc, &medium) != S_OK) {
      state.SkipWithError("no descriptor");
      break;
    }
    // A FILEGROUPDESCRIPTORW begins with its UINT item count, so the first value in the memory
    // block tells how many files are described.
    const auto* count = static_cast<const UINT*>(GlobalLock(medium.hGlobal));
    // Read while the memory is locked; ReleaseStgMedium below frees the block, so neither the
    // pointer nor the count may be read after it.
    const bool whole = *count == static_cast<UINT>(kObjects);
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    if (!whole) {
      state.SkipWithError("objects missing from the descriptor");
      break;
    }
  }
  object->Release();
  state.SetItemsProcessed(state.iterations() * kObjects);
}
// No iteration count is given, so the library repeats the loop until its minimum time is filled.
BENCHMARK(FileDescriptor_ours)->Name("clip_file_descriptor_50::ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void FileDescriptor_curl(benchmark::State& state) {
  const std::string base = ClipBenchServer().Url("/");
  const std::string body = std::string(CX::MakeClipPropfindBody(false).GetStr());
  std::vector<std::string> perObject;
  for (int i = 0; i < kObjects; ++i) {
    const std::string address = ClipBenchAddress(i);
    // Two curl processes in sequence per object: the properties, then the content if the first
    // succeeded. -g turns off curl's own reading of the square brackets as a range, and the double
    // quotes keep the shell from acting on ? and & in the URL.
    perObject.push_back("curl -sfg -o /dev/null -X PROPFIND -H \"Depth: 0\" --data-binary \"$0\" \"" + base +
                        "webdav/[" + address + "]\" && curl -sf -o /dev/null \"" + base + "qrndav/DAV?OBJ=" + address +
                        "&NAME=Doc" + std::to_string(i) + ".txt&tz=0\"");
  }
  // The body goes in as the subshells' $0, so that its quotes need no escaping.
  std::string script = "fail=0; pids=''; ";
  for (const std::string& commands : perObject) script += "( " + commands + " ) & pids=\"$pids $!\"; ";
  script += "for p in $pids; do wait $p || fail=1; done; exit $fail";
  std::string quotedBody;
  // The body is an argument in single quotes for the shell that std::system starts, so a single
  // quote inside it must end the quoting, add an escaped quote and open it again: a'b becomes
  // 'a'\''b'. The inner sh then receives the body unchanged as $0.
  for (char c : body) quotedBody += c == '\'' ? std::string("'\\''") : std::string(1, c);
  const std::string command = "sh -c '" + script + "' '" + quotedBody + "'";
  for (auto _ : state)
    if (!ClipBenchRun(command)) {
      state.SkipWithError("curl failed");
      break;
    }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(FileDescriptor_curl)->Name("clip_file_descriptor_50::curl50")->Unit(benchmark::kMillisecond)->UseRealTime();

void LinkDescriptor_ours(benchmark::State& state) {
  CX::QrnUserContext* cx = ClipBenchContext();
  if (cx == nullptr) return state.SkipWithError("no user context");
  // The two lists run in parallel: the name at an index belongs to the address at that index, as
  // in the names the server gives.
  std::vector<AnsiStr> addresses, names;
  for (int i = 0; i < kObjects; ++i) {
    addresses.emplace_back(ClipBenchAddress(i).c_str());
    names.emplace_back(("Doc" + std::to_string(i) + ".txt").c_str());
  }
  const UINT formats[] = {RegisterClipboardFormatA("HTML Format"), RegisterClipboardFormatA("Object Descriptor")};
  for (auto _ : state) {
    // A new source each time: the server's HTML is asked for once per source.
    auto* source = new CX::DataTransferSource(cx->GetWsContext().GetDomainHref(), AnsiStr("Bench"), addresses, names, cx);
    for (UINT format : formats) {
      FORMATETC etc = ClipBenchEtc(format);
      // Zeroed for each format, which means TYMED_NULL; if a failed GetData leaves it so, the
      // release below has nothing to free.
      STGMEDIUM medium{};
      if (source->GetData(&etc, &medium) != S_OK) state.SkipWithError("not rendered");
      ReleaseStgMedium(&medium);
    }
    // Makes sure that the pass included an answer from the server; a success code from GetData
    // alone would not show that.
    if (source->GetFetchedHtml().GetLen() == 0) state.SkipWithError("no server HTML");
    source->Release();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(LinkDescriptor_ours)->Name("clip_link_descriptor_50::ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void LinkDescriptor_curl(benchmark::State& state) {
  const std::string base = ClipBenchServer().Url("/");
  std::vector<std::string> perObject;
  for (int i = 0; i < kObjects; ++i)
    perObject.push_back("curl -sf -o /dev/null \"" + base + "qrndav/CALL?ACTION=QOZ.1.1001.1.87756&ARG=" +
                        ClipBenchAddress(i) + "&TYP=QOZ.1.1.1.11\"");
  // The URLs contain no single quotes, so the shared helper can run these commands as they are;
  // the file descriptor benchmark needs its own script because it passes a body as $0.
  for (auto _ : state)
    if (!ClipBenchParallel(perObject)) {
      state.SkipWithError("curl failed");
      break;
    }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(LinkDescriptor_curl)->Name("clip_link_descriptor_50::curl50")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
