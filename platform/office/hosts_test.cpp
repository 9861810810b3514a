// The stand-in hosts: activation through the registry and the layer's classes, calls carried to their
// thread and refused "retry later", the dispatch kit's answers, live collections, events, documents
// over real files saved and exported, and no object left once a test lets go.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "plat/com.h"
#include "plat/mapi.h"
#include "plat/office.h"
#include "plat/shlwapi.h"
#include "plat/storage.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/shell.h"

using QivPlat::Office::AutomationCall;
using QivPlat::Office::Host;
using QivPlat::Office::Hosts;

namespace {

// The hosts register their ProgIDs in the registry: a hive of this process alone.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// These ids share one tail and differ in the leading number. kWordApplication serves twice: the
// Word object answers it in QueryInterface, while its connection point container refuses it as an
// event interface.
constexpr IID kWordApplication = {0x00020970u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kExcelApplication = {0x000208D5u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The connection point is looked up by this id, and both sinks below also answer it in
// QueryInterface, so a host may ask an advised sink for the event interface itself rather than for
// plain IDispatch.
constexpr IID kWordEvents4 = {0x00020A01u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kOutlookExplorer = {0x00063003u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Passed straight to CoCreateInstance, so activating Outlook in these tests does not depend on a
// ProgID lookup.
constexpr CLSID kOutlookClass = {0x0006F03Au, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// A temporary directory that lives as long as the object. Declare it before anything that reads or
// writes its files, because the destructor removes the directory with its whole content.
class Folder {
 public:
  Folder() {
    // mkdtemp replaces the six X characters in place, so this has to be a writable local array and
    // not a pointer to a literal. The returned pointer refers to that array, and path_ takes a
    // copy before the array goes away.
    char pattern[] = "/tmp/hosts-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  // Builds a path and creates nothing, so it also serves for files that must be absent, such as
  // missing.docx. A name may contain a slash: "none/x.msg" points into a subdirectory that was not
  // made.
  std::string operator/(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Widens char by char without decoding UTF-8, which is right for ASCII text only. The paths, entry
// ids and texts passed here are ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// An owning VARIANT for one call argument. The constructors are explicit, and the choice of
// overload matters: a bare u"..." literal would convert to bool before it converted to
// std::u16string, so callers wrap texts in std::u16string.
struct Arg {
  explicit Arg(const std::u16string& text) {
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text.c_str());
  }
  explicit Arg(LONG n) {
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
  }
  // Lets literals such as 17L be passed. LONG is a type of its own here, distinct from long; were
  // they the same, these two constructors would be one declared twice.
  explicit Arg(long n) : Arg(static_cast<LONG>(n)) {}
  explicit Arg(IDispatch* object) {
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    // The reference taken here is given back by VariantClear in the destructor, so the caller
    // keeps its own and still has to release it.
    object->AddRef();
  }
  explicit Arg(bool b) {
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  }
  // An omitted optional argument in the Automation convention: VT_ERROR carrying
  // DISP_E_PARAMNOTFOUND. It keeps its position in the list, so the arguments after it do not move
  // up.
  static Arg Missing() {
    Arg a(0L);
    a.v.vt = VT_ERROR;
    a.v.scode = DISP_E_PARAMNOTFOUND;
    return a;
  }
  // VariantCopy duplicates a BSTR and adds a reference to an object, so both copies can be cleared
  // independently. The braced argument lists depend on this, since a vector copies its elements
  // out of an initializer list.
  Arg(const Arg& o) { VariantInit(&v), VariantCopy(&v, &o.v); }
  Arg& operator=(const Arg&) = delete;
  ~Arg() { VariantClear(&v); }
  VARIANT v;
};

// What one call gave back. Use an Outcome for a single Invoke: result has no value until Invoke
// initialises it, the destructor clears it, and a second Invoke would overwrite the first result
// without releasing it.
struct Outcome {
  HRESULT hr;
  VARIANT result;
  // Starts at a value no argument index in these tests takes, so finding 0xFFFF after a call shows
  // that the callee named no argument.
  UINT argError = 0xFFFF;
  std::u16string description;
  HRESULT scode = S_OK;
  ~Outcome() { VariantClear(&result); }
  // Hands out a reference of its own, so the object outlives this Outcome and the caller must
  // release it. Answers null for another result type as well as for a VT_DISPATCH that holds
  // Nothing; tests that must tell these apart look at result directly.
  IDispatch* Object() {
    if (result.vt != VT_DISPATCH || result.pdispVal == nullptr) return nullptr;
    IDispatch* o = result.pdispVal;
    o->AddRef();
    return o;
  }
  // The "?" makes a result that is not a string fail a comparison with the expected text instead
  // of reading bstrVal from the wrong union member.
  std::u16string Text() const { return result.vt == VT_BSTR ? std::u16string(result.bstrVal) : u"?"; }
};

// One late-bound call, arguments in parameter order.
void Invoke(Outcome& out, IDispatch* target, DISPID id, WORD flags, std::vector<Arg> args = {}) {
  std::vector<VARIANT> list;
  // IDispatch takes arguments last first: {path, false, true, missing} arrives as rgvarg[0] =
  // missing up to rgvarg[3] = path. The VARIANTs are copied bitwise and still belong to args,
  // which lives until this function returns, so list must not be cleared.
  for (auto it = args.rbegin(); it != args.rend(); ++it) list.push_back(it->v);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{list.empty() ? nullptr : list.data(), nullptr, static_cast<UINT>(list.size()), 0};
  // A property put has to name its value argument DISPID_PROPERTYPUT. Named arguments come at the
  // front of the array, so the name applies to rgvarg[0], the last argument given. A put therefore
  // needs at least one argument.
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  EXCEPINFO exception{};
  VariantInit(&out.result);
  // 0x400 is passed as the locale; the recorded call is later checked for the same value.
  out.hr = target->Invoke(id, IID_NULL, 0x400, flags, &params, &out.result, &exception, &out.argError);
  if (exception.bstrDescription != nullptr) out.description = exception.bstrDescription;
  out.scode = exception.scode;
  // The caller owns the three strings of an EXCEPINFO. The description is copied into out first,
  // and SysFreeString accepts null, so a call without an exception takes the same path.
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrHelpFile);
}

// Reads a property that holds an object. The caller owns the returned reference. Null means a
// failed call, a result of another type or Nothing; only the failed call is reported as a test
// failure here, so callers that need an object assert it themselves.
IDispatch* Get(IDispatch* target, DISPID id, std::vector<Arg> args = {}) {
  Outcome o;
  Invoke(o, target, id, DISPATCH_PROPERTYGET, std::move(args));
  EXPECT_EQ(o.hr, S_OK) << std::hex << id;
  return o.Object();
}

// Reads a number. A result that is not VT_I4, as after a failed call, becomes -1, which no
// expected count equals, so the comparison at the caller fails without a separate check of the
// HRESULT.
LONG Count(IDispatch* target, DISPID id) {
  Outcome o;
  Invoke(o, target, id, DISPATCH_PROPERTYGET);
  return o.result.vt == VT_I4 ? o.result.lVal : -1;
}

// A caller's message filter that retries every rejected call at once and counts them.
class RetryingFilter final : public IMessageFilter {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown || riid == IID_IMessageFilter ? this : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // The count starts at 1 and reaching zero deletes nothing, so the filter can stand on the test's
  // stack. It has to be unregistered before it goes out of scope.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, INTERFACEINFO*) override { return SERVERCALL_ISHANDLED; }
  // A return value from 0 to 99 tells COM to retry at once, while -1 would cancel the call. Each
  // rejection adds its type, so the length of types is the number of refusals the caller met.
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD type) override {
    types.push_back(type);
    return 0;
  }
  DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
  std::atomic<ULONG> refs{1};
  std::vector<DWORD> types;
};

// Starts fresh hosts for each test and holds them in hosts_. References to host objects should be
// released before the test body ends, because TearDown stops the hosts while COM is still
// initialised.
class StandInHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    // A single-threaded apartment, which COM requires of a thread that registers a message filter.
    // SUCCEEDED also accepts S_FALSE, the answer when the thread was already initialised.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
  }
  void TearDown() override {
    // The hosts go before CoUninitialize because they are COM objects' owners. A test that has
    // already reset them is fine, as resetting an empty pointer does nothing.
    hosts_.reset();
    CoUninitialize();
  }
  // The last recorded call of an object kind and member.
  AutomationCall Last(const std::string& object, DISPID id) const {
    // Later matches overwrite earlier ones. With no match the caller gets a default-constructed
    // call, so check that the call took place before indexing its arguments.
    AutomationCall found;
    for (const AutomationCall& c : hosts_->Calls())
      if (c.object == object && c.dispid == id) found = c;
    return found;
  }
  // Follows a client's usual path, ProgID to CLSID to object. The caller owns the reference; when
  // activation fails, app stays null and the caller's ASSERT_NE ends the test.
  IDispatch* Create(const char16_t* progId, DWORD context = CLSCTX_SERVER) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    IDispatch* app = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, context, IID_IDispatch, reinterpret_cast<void**>(&app)), S_OK);
    return app;
  }
  std::unique_ptr<Hosts> hosts_;
};

// A python3-docx document with one paragraph.
std::string MakeDocument(const Folder& folder, const char* text) {
  const std::string path = folder / "letter.docx";
  int status = -1;
  QivTest::RunShell(std::string("/usr/bin/python3 -c 'import docx,sys; d=docx.Document(); d.add_paragraph(sys.argv[2]); "
                                "d.save(sys.argv[1])' ") + path + " '" + text + "'",
                    &status);
  EXPECT_EQ(status, 0);
  return path;
}

}  // namespace

// Covers the whole life of a registration: resolving and activating while the hosts run, then the
// same lookups failing once hosts_ is reset. The Word and Outlook references are released before
// that reset.
TEST_F(StandInHosts, ProgIdsResolveThroughTheRegistryAndTheClassesAnswerTheirApplicationInterfaces) {
  IDispatch* word = Create(u"Word.Application");
  ASSERT_NE(word, nullptr);
  void* asked = nullptr;
  EXPECT_EQ(word->QueryInterface(kWordApplication, &asked), S_OK) << "carried to the hosts' thread and answered";
  static_cast<IUnknown*>(asked)->Release();
  EXPECT_EQ(word->QueryInterface(kExcelApplication, &asked), E_NOINTERFACE);
  EXPECT_EQ(word->QueryInterface(IID_IDispatchEx, &asked), E_NOINTERFACE);
  // asked held the released Word pointer before the two refused queries, so null here shows that a
  // refusal also clears the out pointer, as COM demands.
  EXPECT_EQ(asked, nullptr);
  // The ProgID is a key of HKEY_CLASSES_ROOT, as Office registers it.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Word.Application\\CLSID", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // Outlook runs as a local server: asked for as one, the stand-in answers.
  IDispatch* outlook = nullptr;
  // CLSCTX_LOCAL_SERVER alone leaves no in-process class to fall back on.
  ASSERT_EQ(CoCreateInstance(kOutlookClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&outlook)),
            S_OK);
  Outcome version;
  Invoke(version, outlook, 0x116, DISPATCH_PROPERTYGET);
  EXPECT_EQ(version.Text(), u"16.0.0.0");
  outlook->Release();
  // The Outlook activation above is counted once, and releasing the object does not take the count
  // back.
  EXPECT_EQ(hosts_->Started(Host::Outlook), 1u);
  // A call by name finds nothing: the suite calls by number.
  char16_t name[] = u"Version";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  EXPECT_EQ(word->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id), DISP_E_UNKNOWNNAME);
  // id started at 0, which is itself a valid member number, so the callee must overwrite it with
  // DISPID_UNKNOWN for a name it does not know.
  EXPECT_EQ(id, DISPID_UNKNOWN);
  word->Release();
  // Reset by hand rather than in TearDown, so that the lookups below run with COM alive and the
  // hosts gone.
  hosts_.reset();
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"Word.Application", &clsid), CO_E_CLASSSTRING) << "gone with the hosts";
  IDispatch* none = nullptr;
  EXPECT_EQ(CoCreateInstance(kOutlookClass, nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void**>(&none)),
            REGDB_E_CLASSNOTREG);
}

// The caller makes a single Invoke. The refusals and retries happen beneath it, and the filter's
// record is what shows that they took place.
TEST_F(StandInHosts, ARetryLaterFromTheHostsThreadReachesTheCallersFilterUntilTheCallGoesThrough) {
  RetryingFilter filter;
  ASSERT_EQ(CoRegisterMessageFilter(&filter, nullptr), S_OK);
  IDispatch* word = Create(u"Word.Application");
  ASSERT_NE(word, nullptr);
  // The next three reads of member 0x18 are refused and the fourth goes through. That gives three
  // entries in filter.types and leaves RetriesLeft at 0.
  hosts_->RetryLater("Word.Application", 0x18, 3);
  Outcome version;
  Invoke(version, word, 0x18, DISPATCH_PROPERTYGET);
  EXPECT_EQ(version.hr, S_OK);
  EXPECT_EQ(version.Text(), u"16.0");
  EXPECT_EQ(filter.types, (std::vector<DWORD>{SERVERCALL_RETRYLATER, SERVERCALL_RETRYLATER, SERVERCALL_RETRYLATER}));
  EXPECT_EQ(hosts_->RetriesLeft(), 0u);
  // Other members were never refused.
  Outcome name;
  Invoke(name, word, 0x0, DISPATCH_PROPERTYGET);
  EXPECT_EQ(name.Text(), u"Microsoft Word");
  EXPECT_EQ(filter.types.size(), 3u);
  word->Release();
  // COM holds a pointer to the filter on this stack frame, so the registration has to end before
  // the function returns.
  CoRegisterMessageFilter(nullptr, nullptr);
}

// One Word instance runs through the steps in order and later checks build on earlier ones: the
// document opened first is the one counted after the injected failure, and the final quit makes
// the remaining objects unreachable.
TEST_F(StandInHosts, TheKitAnswersAsOfficeDoesAndRecordsEveryCall) {
  Folder folder;
  const std::string path = MakeDocument(folder, "Kit");
  IDispatch* word = Create(u"Word.Application");
  ASSERT_NE(word, nullptr);
  IDispatch* documents = Get(word, 0x6);
  ASSERT_NE(documents, nullptr);
  // Drops what activation and the read of the documents collection recorded, so the log begins
  // with the calls below.
  hosts_->ClearCalls();
  {  // reversed in DISPPARAMS, recorded in parameter order, an omitted one as missing
    Outcome o;
    Invoke(o, documents, 0x13, DISPATCH_METHOD, {Arg(Wide(path)), Arg(false), Arg(true), Arg::Missing()});
    ASSERT_EQ(o.hr, S_OK);
    const AutomationCall call = Last("Word.Documents", 0x13);
    EXPECT_EQ(call.arguments, (std::vector<std::string>{"text:" + path, "bool:false", "bool:true", "missing"}));
    EXPECT_EQ(call.flags, DISPATCH_METHOD);
    EXPECT_EQ(call.locale, 0x400u);
    EXPECT_EQ(call.result, "object");
  }
  // argError is the index within the reversed array, and 0xFFFF means it was left untouched. The
  // text put as a number reports 0 because a put's value sits in rgvarg[0]. The successful put
  // comes last, so the read after the loop sees its 0.
  const struct {
    const char* what;
    DISPID id;
    WORD flags;
    std::vector<Arg> args;
    HRESULT hr;
    UINT argError;
  } cases[] = {
      {"unknown member", 0x7777, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND, 0xFFFF},
      {"a method read as a property", 0x451, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND, 0xFFFF},
      {"more than declared", 0x18, DISPATCH_PROPERTYGET, {Arg(1L)}, DISP_E_BADPARAMCOUNT, 0xFFFF},
      {"a text where a number goes", 0x5E, DISPATCH_PROPERTYPUT, {Arg(std::u16string(u"many"))}, DISP_E_TYPEMISMATCH, 0},
      {"a named put", 0x5E, DISPATCH_PROPERTYPUT, {Arg(0L)}, S_OK, 0xFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o;
    Invoke(o, word, c.id, c.flags, c.args);
    EXPECT_EQ(o.hr, c.hr);
    EXPECT_EQ(o.argError, c.argError);
  }
  EXPECT_EQ(Count(word, 0x5E), 0) << "the alerts as put";
  {  // a wrong type at position 2 of 4 names its index in the array: 4 - 2
    // The four arguments land as rgvarg[3] = path, [2] = false, [1] = "maybe" and [0] = false, so
    // the argument of the wrong type is reported as index 1.
    Outcome o;
    Invoke(o, documents, 0x13, DISPATCH_METHOD, {Arg(Wide(path)), Arg(false), Arg(std::u16string(u"maybe")), Arg(false)});
    EXPECT_EQ(o.hr, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(o.argError, 1u);
  }
  {  // an injected failure with its description, as Office raises it
    // The injected code does not come back as the HRESULT. Invoke answers DISP_E_EXCEPTION, and
    // E_ACCESSDENIED travels in the EXCEPINFO's scode beside the description.
    hosts_->Fail("Word.Documents", 0x2, E_ACCESSDENIED, u"Counting is refused.");
    Outcome o;
    Invoke(o, documents, 0x2, DISPATCH_PROPERTYGET);
    EXPECT_EQ(o.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(o.scode, E_ACCESSDENIED);
    EXPECT_EQ(o.description, u"Counting is refused.");
    hosts_->ClearFailures();
    // The document opened at the start still counts although its Outcome released the reference:
    // the collection keeps open documents by itself. The refused second opening added none.
    EXPECT_EQ(Count(documents, 0x2), 1);
  }
  {  // a file that is not there
    Outcome o;
    Invoke(o, documents, 0x13, DISPATCH_METHOD, {Arg(Wide(folder / "missing.docx"))});
    EXPECT_EQ(o.hr, DISP_E_EXCEPTION);
    EXPECT_NE(o.description.find(u"couldn't find"), std::u16string::npos);
  }
  AutomationCall put;
  // Last would find the wrong call here, since Count read the same member after the put. The flags
  // single out the puts, and the later of the two, the accepted one with 0, wins over the refused
  // text.
  for (const AutomationCall& c : hosts_->Calls())
    if (c.object == "Word.Application" && c.dispid == 0x5E && c.flags == DISPATCH_PROPERTYPUT) put = c;
  EXPECT_EQ(put.flags, DISPATCH_PROPERTYPUT);
  EXPECT_EQ(put.arguments, std::vector<std::string>{"long:0"});
  Outcome quit;
  Invoke(quit, word, 0x451, DISPATCH_METHOD, {Arg(false)});
  EXPECT_EQ(quit.hr, S_OK);
  // References stay valid pointers after the quit and must still be released, but a call through
  // them fails because its server has ended.
  Outcome after;
  Invoke(after, documents, 0x2, DISPATCH_PROPERTYGET);
  EXPECT_EQ(after.hr, HRESULT_FROM_WIN32(1722)) << "the server has gone";
  documents->Release();
  word->Release();
  EXPECT_EQ(hosts_->LiveObjects(), 0) << "nothing outlives its last reference";
}

// A test can have the next exports succeed without writing anything; the ones after write a PDF
// again, through the export member as through a save in the PDF format.
TEST_F(StandInHosts, EmptyExportsLeaveTheTargetEmptyOnlyAsOftenAsAsked) {
  Folder folder;
  const std::string path = MakeDocument(folder, "Quarterly figures");
  IDispatch* word = Create(u"Word.Application");
  ASSERT_NE(word, nullptr);
  IDispatch* documents = Get(word, 0x6);
  Outcome opened;
  Invoke(opened, documents, 0x13, DISPATCH_METHOD, {Arg(Wide(path))});
  ASSERT_EQ(opened.hr, S_OK);
  IDispatch* document = opened.Object();
  ASSERT_NE(document, nullptr);
  // a.pdf uses up the first empty export through 0x228 and b.pdf the second through 0x178. c.pdf
  // and d.pdf then go the same two ways and must have content.
  hosts_->EmptyExports(2);
  const struct {
    const char* name;
    bool saveAs;
    bool empty;
  } cases[] = {{"a.pdf", false, true}, {"b.pdf", true, true}, {"c.pdf", false, false}, {"d.pdf", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = folder / c.name;
    Outcome exported;
    if (c.saveAs)
      Invoke(exported, document, 0x178, DISPATCH_METHOD, {Arg(Wide(pdf)), Arg(17L)});
    else
      Invoke(exported, document, 0x228, DISPATCH_METHOD,
             {Arg(Wide(pdf)), Arg(17L), Arg::Missing(), Arg::Missing(), Arg(0L)});
    // An empty export still reports success and creates its file, so the size is the one sign that
    // a caller can go by.
    EXPECT_EQ(exported.hr, S_OK);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    EXPECT_EQ(std::filesystem::file_size(pdf) == 0, c.empty);
    // A size above zero would not prove a PDF, so pdfinfo has to parse the file. For the empty
    // files this would fail, hence the condition.
    if (!c.empty) {
      int status = -1;
      const std::string info = QivTest::RunShell("pdfinfo " + pdf, &status);
      EXPECT_EQ(status, 0) << info;
    }
  }
  document->Release();
  documents->Release();
  word->Release();
}

// Follows one document through opening, saving as a copy, exporting and closing, and checks the
// files on disk with outside tools instead of relying on the HRESULTs.
TEST_F(StandInHosts, ADocumentOverARealFileIsSavedAsACopyAndExportedAsPdf) {
  Folder folder;
  const std::string path = MakeDocument(folder, "Quarterly figures");
  IDispatch* word = Create(u"Word.Application");
  ASSERT_NE(word, nullptr);
  IDispatch* documents = Get(word, 0x6);
  Outcome opened;
  Invoke(opened, documents, 0x13, DISPATCH_METHOD, {Arg(Wide(path))});
  ASSERT_EQ(opened.hr, S_OK);
  IDispatch* document = opened.Object();
  ASSERT_NE(document, nullptr);
  Outcome byName;
  // letter.docx is the name MakeDocument gives its file. The collection takes the file name as an
  // index, without the directory.
  Invoke(byName, documents, 0x0, DISPATCH_METHOD, {Arg(std::u16string(u"letter.docx"))});
  EXPECT_EQ(byName.hr, S_OK) << "an item by its name";
  Outcome saved;
  Invoke(saved, document, 0x28, DISPATCH_PROPERTYGET);
  // A document that was just opened has no changes, so it reports itself as saved.
  EXPECT_EQ(saved.result.boolVal, VARIANT_TRUE);
  const std::string copy = folder / "copy.docx";
  Outcome saveAs;
  Invoke(saveAs, document, 0x178, DISPATCH_METHOD, {Arg(Wide(copy)), Arg(12L)});
  ASSERT_EQ(saveAs.hr, S_OK) << std::u16string(saveAs.description).size();
  // Index 1 is the second argument in parameter order, since the log undoes the reversal. The
  // assertion on saveAs.hr above ensures that there is a call to look at.
  EXPECT_EQ(Last("Word.Document", 0x178).arguments[1], "long:12") << "the format recorded";
  int status = -1;
  // unzip -t checks the checksums of the archive's members, so a truncated or garbled docx gives a
  // nonzero status.
  const std::string test = QivTest::RunShell("unzip -t " + copy, &status);
  EXPECT_EQ(status, 0) << test;
  Outcome name;
  Invoke(name, document, 0x0, DISPATCH_PROPERTYGET);
  EXPECT_EQ(name.Text(), u"copy.docx") << "the document is now the copy";
  const std::string pdf = folder / "letter.pdf";
  Outcome exported;
  Invoke(exported, document, 0x228, DISPATCH_METHOD, {Arg(Wide(pdf)), Arg(17L), Arg::Missing(), Arg::Missing(), Arg(0L)});
  ASSERT_EQ(exported.hr, S_OK) << std::string(exported.description.begin(), exported.description.end());
  const std::string text = QivTest::RunShell("pdftotext " + pdf + " -", &status);
  EXPECT_EQ(status, 0);
  // pdftotext must accept the file in any case. The paragraph's own text is expected only where a
  // real conversion is available on this machine.
  if (Hosts::CanConvert()) {
    EXPECT_NE(text.find("Quarterly figures"), std::string::npos) << text;
  }
  Outcome closed;
  Invoke(closed, document, 0x451, DISPATCH_METHOD, {Arg(false)});
  EXPECT_EQ(closed.hr, S_OK);
  // Closing takes the document out of the collection at once, although this test still holds a
  // reference to it that is released below.
  EXPECT_EQ(Count(documents, 0x2), 0);
  document->Release();
  documents->Release();
  word->Release();
}

namespace {

// A sink of Word's application events that cancels DocumentBeforeClose.
class CloseSink final : public IDispatch {
 public:
  // Answers the event interface with the same IDispatch pointer, because its events arrive through
  // Invoke. Other ids are refused with a null pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kWordEvents4) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Never deletes: the sink lives on the test's stack. The count is there so a test can check that
  // the connection point gave its reference back.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    // Every event is recorded, including those the sink does not act on, so the test can compare
    // the complete sequence.
    events.push_back(id);
    // DocumentBeforeClose (Doc, Cancel): Cancel is the last argument, first in the array.
    if (id == 6 && params->cArgs == 2 && params->rgvarg[0].vt == (VT_BYREF | VT_BOOL) &&
        params->rgvarg[1].vt == VT_DISPATCH)
      *params->rgvarg[0].pboolVal = VARIANT_TRUE;
    return S_OK;
  }
  ULONG refs = 1;
  std::vector<DISPID> events;
};

}  // namespace

// The objects and the sink are created, used and released within one hosts_->Run. A failed ASSERT
// inside leaves just the lambda, not the test function.
TEST_F(StandInHosts, ASinkOnTheThirdEventInterfaceCancelsAClosingAndHearsNothingAfterUnadvise) {
  Folder folder;
  const std::string path = MakeDocument(folder, "Events");
  hosts_->Run([&] {
    IDispatch* word = hosts_->Application(Host::Word);
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(word->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(kWordEvents4, &point), S_OK);
    IConnectionPoint* none = nullptr;
    // kWordApplication is an interface of the object but not one of its event interfaces, so the
    // container has no point for it.
    EXPECT_EQ(container->FindConnectionPoint(kWordApplication, &none), CONNECT_E_NOCONNECTION);
    CloseSink sink;
    DWORD cookie = 0;
    // Advise adds a reference to the sink and returns the cookie that Unadvise needs later.
    // Advising before the document is opened lets the sink hear from the opening on.
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    IDispatch* documents = Get(word, 0x6);
    Outcome opened;
    Invoke(opened, documents, 0x13, DISPATCH_METHOD, {Arg(Wide(path))});
    IDispatch* document = opened.Object();
    ASSERT_NE(document, nullptr);
    Outcome refused;
    Invoke(refused, document, 0x451, DISPATCH_METHOD, {Arg(false)});
    EXPECT_EQ(refused.hr, DISP_E_EXCEPTION) << "the sink's Cancel was read back";
    // Exactly one event, number 6, from the refused closing. The opening that came after Advise
    // sent this sink nothing.
    EXPECT_EQ(sink.events, std::vector<DISPID>{6});
    EXPECT_EQ(Count(documents, 0x2), 1);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // A cookie is good for one Unadvise; a second use is reported as no connection.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    Outcome closed;
    Invoke(closed, document, 0x451, DISPATCH_METHOD, {Arg(false)});
    EXPECT_EQ(closed.hr, S_OK);
    EXPECT_EQ(sink.events.size(), 1u) << "nothing arrives after Unadvise";
    // Back at its starting count, so the connection point holds no pointer to the sink when the
    // lambda's stack frame ends.
    EXPECT_EQ(sink.refs, 1u);
    for (IUnknown* o : std::initializer_list<IUnknown*>{document, documents, point, container, word}) o->Release();
  });
}

namespace {

// A sink of Word's application events that sees each DocumentBeforeSave (Doc, SaveAsUI, Cancel):
// the document, SaveAsUI and the file's inode at that moment; it cancels while cancel is set.
class SaveSink final : public IDispatch {
 public:
  // file is the path whose inode is read at each event; the sink does not write to it.
  explicit SaveSink(std::string file) : file_(std::move(file)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kWordEvents4) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    // Unlike CloseSink, this one passes over other events, so saves counts save events alone.
    if (id != 8) return S_OK;
    // In reverse order: Cancel, SaveAsUI, Doc.
    if (params->cArgs != 3 || params->rgvarg[0].vt != (VT_BYREF | VT_BOOL) || params->rgvarg[1].vt != VT_BOOL ||
        params->rgvarg[2].vt != VT_DISPATCH) {
      // An event of an unexpected shape is still recorded, with values that fail the test's checks
      // on document, asUi and inode, instead of being dropped silently.
      saves.push_back({nullptr, true, 0});
      return S_OK;
    }
    // The document pointer is kept without a reference. It serves for comparison only and must not
    // be called through after the event.
    saves.push_back({params->rgvarg[2].pdispVal, params->rgvarg[1].boolVal != VARIANT_FALSE,
                     std::filesystem::exists(file_) ? InodeOf(file_) : 0});
    if (cancel) *params->rgvarg[0].pboolVal = VARIANT_TRUE;
    return S_OK;
  }
  // Answers 0 when the file cannot be examined, so callers must rule out 0 before they take two
  // equal results for the same file.
  static ino_t InodeOf(const std::string& file) {
    struct stat seen {};
    return stat(file.c_str(), &seen) == 0 ? seen.st_ino : 0;
  }
  struct Seen {
    IDispatch* document;
    bool asUi;
    ino_t inode;
  };
  ULONG refs = 1;
  // Set from the start, so a new sink refuses saves until the test turns this off.
  bool cancel = true;
  std::vector<Seen> saves;

 private:
  std::string file_;
};

}  // namespace

// Word's Save tells the application's sinks first, with the document, before anything is written;
// a sink's Cancel leaves the file as it was and the call fails, as a save that did not happen.
TEST_F(StandInHosts, WordsSaveRaisesDocumentBeforeSaveFirstAndACancelWritesNothing) {
  Folder folder;
  const std::string path = MakeDocument(folder, "Saving");
  // The inode stands for the file's identity: it stays the same while nothing replaces the file
  // and changes when a new file is put in its place. It is taken before Word opens the document.
  const ino_t before = SaveSink::InodeOf(path);
  ASSERT_NE(before, 0u);
  hosts_->Run([&] {
    IDispatch* word = hosts_->Application(Host::Word);
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(word->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(kWordEvents4, &point), S_OK);
    SaveSink sink(path);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    IDispatch* documents = Get(word, 0x6);
    Outcome opened;
    Invoke(opened, documents, 0x13, DISPATCH_METHOD, {Arg(Wide(path))});
    IDispatch* document = opened.Object();
    ASSERT_NE(document, nullptr);
    Outcome refused;
    // Two saves run against the same sink. The first is cancelled and leaves the inode alone; the
    // second, after cancel is turned off, gives the path a new one.
    Invoke(refused, document, 0x6C, DISPATCH_METHOD);
    EXPECT_EQ(refused.hr, DISP_E_EXCEPTION) << "the sink's Cancel was read back";
    EXPECT_EQ(SaveSink::InodeOf(path), before) << "a cancelled save writes nothing";
    sink.cancel = false;
    Outcome saved;
    Invoke(saved, document, 0x6C, DISPATCH_METHOD);
    EXPECT_EQ(saved.hr, S_OK);
    EXPECT_NE(SaveSink::InodeOf(path), before) << "the save replaced the file";
    ASSERT_EQ(sink.saves.size(), 2u);
    for (const SaveSink::Seen& seen : sink.saves) {
      EXPECT_EQ(seen.document, document);
      EXPECT_FALSE(seen.asUi);
      // Both entries hold the old inode. For the second, successful save this proves the order:
      // had the event come after the writing, the sink would have seen the new one.
      EXPECT_EQ(seen.inode, before) << "the sinks hear of the save before the file is written";
    }
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    for (IUnknown* o : std::initializer_list<IUnknown*>{document, documents, point, container, word}) o->Release();
  });
}

// Reaches the same mail twice, directly through hosts_->MapiObject and through the inspector's
// item, and expects one object behind both.
TEST_F(StandInHosts, OutlookItemsHandOutTheirMapiObject) {
  const std::string id = hosts_->AddMail(6, u"Quarterly");
  // This reference belongs to the test and is released after Run. An id unknown to the store
  // answers null instead of an object.
  QivPlat::IMemoryMapiProp* held = hosts_->MapiObject(id);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(hosts_->MapiObject("0000DEAD"), nullptr);
  // Makes the mail the one shown in an inspector; the active inspector's item read below is this
  // mail.
  hosts_->Inspect(id);
  hosts_->Run([&] {
    IDispatch* outlook = hosts_->Application(Host::Outlook);
    Outcome active;
    Invoke(active, outlook, 0x11F, DISPATCH_METHOD);
    IDispatch* inspector = active.Object();
    ASSERT_NE(inspector, nullptr);
    IDispatch* item = Get(inspector, 0x2102);
    ASSERT_NE(item, nullptr);
    Outcome raw;
    // The property answers a plain IUnknown, and the MAPI interface has to be asked for. raw keeps
    // its own reference, which its destructor releases, so just prop is released by hand.
    Invoke(raw, item, 0xF100, DISPATCH_PROPERTYGET);
    ASSERT_EQ(raw.result.vt, VT_UNKNOWN);
    IMAPIProp* prop = nullptr;
    ASSERT_EQ(raw.result.punkVal->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&prop)), S_OK);
    EXPECT_EQ(static_cast<IMAPIProp*>(held), prop) << "the store's own object";
    ULONG count = 0;
    LPSPropValue values = nullptr;
    // One tag asks for one value, so values[0] is the subject. GetProps allocates the array and
    // its string together, and one MAPIFreeBuffer frees both once the text has been copied.
    SPropTagArray tags{1, {PR_SUBJECT}};
    ASSERT_EQ(prop->GetProps(&tags, MAPI_UNICODE, &count, &values), S_OK);
    EXPECT_EQ(std::u16string(values[0].Value.lpszW), u"Quarterly");
    MAPIFreeBuffer(values);
    prop->Release();
    item->Release();
    inspector->Release();
    outlook->Release();
  });
  held->Release();
}

// Binary mode keeps the \r\n pairs that the tests compare. A file that cannot be opened reads as
// an empty string, so a missing file shows up as a content mismatch.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The property accessor names a MAPI property by its tag in hex. The last four digits are the
// property type, 0003 for a 32-bit integer, which is why Flags expects VT_I4.
constexpr char16_t kSecurityFlags[] = u"http://schemas.microsoft.com/mapi/proptag/0x6E010003";

// Reads the flags through the item's property accessor. The result -1 stands for a value that is
// not a VT_I4.
LONG Flags(IDispatch* item) {
  IDispatch* accessor = Get(item, 0xFAFD);
  Outcome read;
  Invoke(read, accessor, 0xFAFB, DISPATCH_METHOD, {Arg(std::u16string(kSecurityFlags))});
  accessor->Release();
  EXPECT_EQ(read.hr, S_OK);
  return read.result.vt == VT_I4 ? read.result.lVal : -1;
}

// Changes the property on the item without saving it. Whether the new value lasts is decided by
// the item's save, which the caller invokes separately.
void SetFlags(IDispatch* item, LONG flags) {
  IDispatch* accessor = Get(item, 0xFAFD);
  Outcome set;
  Invoke(set, accessor, 0xFAFC, DISPATCH_METHOD, {Arg(std::u16string(kSecurityFlags)), Arg(flags)});
  EXPECT_EQ(set.hr, S_OK);
  accessor->Release();
}

// Reads the entry id from the MAPI object instead of the item's own property, so a test can
// compare the two. It is binary and copied by its length cb, before MAPIFreeBuffer releases the
// buffer.
std::string EntryIdOf(IDispatch* item) {
  Outcome raw;
  Invoke(raw, item, 0xF100, DISPATCH_PROPERTYGET);
  EXPECT_EQ(raw.result.vt, VT_UNKNOWN);
  IMAPIProp* prop = nullptr;
  EXPECT_EQ(raw.result.punkVal->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&prop)), S_OK);
  SPropTagArray tags{1, {PR_ENTRYID}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  EXPECT_EQ(prop->GetProps(&tags, 0, &count, &values), S_OK);
  std::string id(reinterpret_cast<char*>(values[0].Value.bin.lpb), values[0].Value.bin.cb);
  MAPIFreeBuffer(values);
  prop->Release();
  return id;
}

// Checks that a copy takes over the number of saves that restore the encrypted bit, and then uses
// up that number without affecting the original.
TEST_F(StandInHosts, OutlookItemsStayEncryptedForTheSavesAskedAndCopiesCarryThatOver) {
  Folder files;
  const std::string id = hosts_->AddMail(6, u"Secret");
  // For two saves, a cleared flag is put back. The copy made below starts with the same two.
  hosts_->SetEncrypted(id, 2);
  hosts_->Run([&] {
    IDispatch* outlook = hosts_->Application(Host::Outlook);
    Outcome ns;
    Invoke(ns, outlook, 0x110, DISPATCH_METHOD, {Arg(std::u16string(u"MAPI"))});
    IDispatch* space = ns.Object();
    Outcome found;
    Invoke(found, space, 0x2109, DISPATCH_METHOD, {Arg(Wide(id))});
    IDispatch* mail = found.Object();
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(Flags(mail), 1);
    Outcome copied;
    Invoke(copied, mail, 0xF032, DISPATCH_METHOD);
    IDispatch* copy = copied.Object();
    ASSERT_NE(copy, nullptr);
    Outcome copyId;
    Invoke(copyId, copy, 0xF01E, DISPATCH_PROPERTYGET);
    EXPECT_NE(copyId.Text(), Wide(id));
    EXPECT_EQ(Wide(EntryIdOf(copy)), copyId.Text()) << "the copy's PR_ENTRYID is its own";
    EXPECT_EQ(EntryIdOf(mail), id);
    // The copy is in the folder before it has been saved.
    EXPECT_EQ(hosts_->ItemsIn(6).size(), 2u) << "a copy lands in the same folder";
    // Two saves put the encrypted bit back, the third keeps what was set.
    for (LONG expected : {1L, 1L, 0L}) {
      SetFlags(copy, 0);
      Outcome saved;
      Invoke(saved, copy, 0xF048, DISPATCH_METHOD);
      EXPECT_EQ(saved.hr, S_OK);
      EXPECT_EQ(Flags(copy), expected);
    }
    EXPECT_EQ(Flags(mail), 1) << "the original is untouched";
    const std::string path = files / "copy.msg";
    Outcome savedAs;
    Invoke(savedAs, copy, 0xF051, DISPATCH_METHOD, {Arg(Wide(path)), Arg(9L)});
    EXPECT_EQ(savedAs.hr, S_OK);
    // The written file shows the copy's state at this moment. Its flags are zero because the third
    // save kept the cleared value, and 9 is the type passed as the second argument.
    EXPECT_EQ(ReadFile(path), "Subject: Secret\r\nMessage-Class: IPM.Note\r\nSave-Type: 9\r\nSecurity-Flags: 00000000\r\n");
    Outcome refused;
    Invoke(refused, mail, 0xF051, DISPATCH_METHOD, {Arg(Wide(files / "none/x.msg"))});
    EXPECT_EQ(refused.hr, DISP_E_EXCEPTION) << "a folder that does not exist";
    // The property accessor reads the store's own properties and names a missing one.
    IDispatch* accessor = Get(mail, 0xFAFD);
    Outcome subject;
    Invoke(subject, accessor, 0xFAFB, DISPATCH_METHOD,
           {Arg(std::u16string(u"http://schemas.microsoft.com/mapi/proptag/0x0037001F"))});
    EXPECT_EQ(subject.Text(), u"Secret");
    // The accessor wraps a missing property in DISP_E_EXCEPTION, with the MAPI code in scode, so a
    // caller has to look there to tell it from other failures.
    Outcome missing;
    Invoke(missing, accessor, 0xFAFB, DISPATCH_METHOD,
           {Arg(std::u16string(u"http://schemas.microsoft.com/mapi/proptag/0x10000003"))});
    EXPECT_EQ(missing.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(missing.scode, MAPI_E_NOT_FOUND);
    for (IUnknown* o : std::initializer_list<IUnknown*>{accessor, copy, mail, space, outlook}) o->Release();
  });
}

// Three mails leave the inbox in three ways: a is moved, b deleted for good and c deleted softly.
// The checks after Run look at what each folder holds.
TEST_F(StandInHosts, OutlookItemsMoveAndTheirFoldersDeleteMessagesHardOrSoft) {
  const std::string a = hosts_->AddMail(6, u"first");
  const std::string b = hosts_->AddMail(6, u"second");
  const std::string c = hosts_->AddMail(6, u"third");
  hosts_->Select({a, b, c});
  hosts_->Run([&] {
    IDispatch* outlook = hosts_->Application(Host::Outlook);
    Outcome active;
    Invoke(active, outlook, 0x111, DISPATCH_METHOD);
    IDispatch* explorer = active.Object();
    IDispatch* selection = Get(explorer, 0x2202);
    // Indexes start at 1. The three items are fetched before anything moves, so the later steps do
    // not depend on how the selection changes.
    IDispatch* first = Get(selection, 0x51, {Arg(1L)});
    IDispatch* second = Get(selection, 0x51, {Arg(2L)});
    IDispatch* third = Get(selection, 0x51, {Arg(3L)});
    Outcome ns;
    Invoke(ns, outlook, 0x110, DISPATCH_METHOD, {Arg(std::u16string(u"MAPI"))});
    IDispatch* space = ns.Object();
    Outcome trash;
    Invoke(trash, space, 0x20B, DISPATCH_METHOD, {Arg(3L)});
    IDispatch* deletedItems = trash.Object();
    Outcome moved;
    Invoke(moved, first, 0xF034, DISPATCH_METHOD, {Arg(deletedItems)});
    IDispatch* movedItem = moved.Object();
    ASSERT_NE(movedItem, nullptr) << "Move answers the moved item";
    Outcome wrongTarget;
    // outlook is a valid IDispatch, so the argument passes the type check and the refusal comes
    // from what the object is.
    Invoke(wrongTarget, second, 0xF034, DISPATCH_METHOD, {Arg(outlook)});
    EXPECT_EQ(wrongTarget.hr, DISP_E_EXCEPTION) << "only a folder takes items";
    // The parent folder's MAPI object deletes by entry id.
    IDispatch* parent = Get(second, 0xF001);
    ASSERT_NE(parent, nullptr);
    Outcome name;
    Invoke(name, parent, 0x3001, DISPATCH_PROPERTYGET);
    EXPECT_EQ(name.Text(), u"Inbox");
    Outcome raw;
    Invoke(raw, parent, 0xF100, DISPATCH_PROPERTYGET);
    ASSERT_EQ(raw.result.vt, VT_UNKNOWN);
    IMAPIFolder* folder = nullptr;
    ASSERT_EQ(raw.result.punkVal->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void**>(&folder)), S_OK);
    // SBinary takes non-const bytes, hence these copies. The entries just point into the strings,
    // which therefore have to outlive the DeleteMessages calls.
    std::string ids[2] = {b, c};
    SBinary soft{static_cast<ULONG>(ids[1].size()), reinterpret_cast<LPBYTE>(ids[1].data())};
    ENTRYLIST softList{1, &soft};
    // Without DELETE_HARD_DELETE the message goes to folder 3, where the final check finds c after
    // a.
    EXPECT_EQ(folder->DeleteMessages(&softList, 0, nullptr, 0), S_OK);
    SBinary hard[2] = {{static_cast<ULONG>(ids[0].size()), reinterpret_cast<LPBYTE>(ids[0].data())},
                       {static_cast<ULONG>(a.size()), reinterpret_cast<LPBYTE>(const_cast<char*>(a.data()))}};
    ENTRYLIST hardList{2, hard};
    // b is deleted although a, moved away earlier, is not found in this folder. Success for a part
    // of the list is a warning and not an error, so callers that test with SUCCEEDED do not notice
    // it.
    EXPECT_EQ(folder->DeleteMessages(&hardList, 0, nullptr, DELETE_HARD_DELETE), MAPI_W_PARTIAL_COMPLETION)
        << "the first mail is no longer in the inbox";
    EXPECT_EQ(folder->DeleteMessages(&hardList, 0, nullptr, 0x100), MAPI_E_UNKNOWN_FLAGS);
    folder->Release();
    for (IUnknown* o : std::initializer_list<IUnknown*>{parent, movedItem, deletedItems, space, third, second, first,
                                                        selection, explorer, outlook})
      o->Release();
  });
  EXPECT_TRUE(hosts_->ItemsIn(6).empty());
  // a is found under its original id, so moving a mail does not give it a new one.
  EXPECT_EQ(hosts_->ItemsIn(3), (std::vector<std::string>{a, c})) << "moved and deleted softly; the second is gone";
}

// Sets up a mail with one attachment and two recipients, one resolved and one not, and compares
// the files written from them byte for byte.
TEST_F(StandInHosts, OutlookAttachmentsSaveAsFilesAndRecipientsPersistInStreams) {
  Folder files;
  const std::string id = hosts_->AddMail(6, u"With parts");
  // The display name and the file name differ on purpose: the reads of 0x3001 and 0x3704 below
  // must not answer the same text.
  hosts_->AddAttachment(id, u"Report.pdf", u"report-final.pdf", "%PDF-1.4 body");
  hosts_->AddRecipient(id, u"Ann Example", u"ann@example.org", true);
  hosts_->AddRecipient(id, u"Unresolved", u"", false);
  hosts_->Inspect(id);
  hosts_->Run([&] {
    IDispatch* outlook = hosts_->Application(Host::Outlook);
    Outcome opened;
    Invoke(opened, outlook, 0x112, DISPATCH_METHOD);
    IDispatch* inspector = opened.Object();
    IDispatch* mail = Get(inspector, 0x2102);
    IDispatch* attachments = Get(mail, 0xF815);
    EXPECT_EQ(Count(attachments, 0x50), 1);
    IDispatch* attachment = Get(attachments, 0x51, {Arg(1L)});
    Outcome display, file;
    Invoke(display, attachment, 0x3001, DISPATCH_PROPERTYGET);
    Invoke(file, attachment, 0x3704, DISPATCH_PROPERTYGET);
    EXPECT_EQ(display.Text(), u"Report.pdf");
    EXPECT_EQ(file.Text(), u"report-final.pdf");
    Outcome saved;
    Invoke(saved, attachment, 0x68, DISPATCH_METHOD, {Arg(Wide(files / "a.pdf"))});
    EXPECT_EQ(saved.hr, S_OK);
    EXPECT_EQ(ReadFile(files / "a.pdf"), "%PDF-1.4 body");
    IDispatch* recipients = Get(mail, 0xF814);
    EXPECT_EQ(Count(recipients, 0x50), 2);
    IDispatch* ann = Get(recipients, 0x51, {Arg(1L)});
    IDispatch* entry = Get(ann, 0x79);
    ASSERT_NE(entry, nullptr);
    Outcome raw;
    Invoke(raw, entry, 0xF100, DISPATCH_PROPERTYGET);
    EXPECT_EQ(raw.result.vt, VT_UNKNOWN) << "a resolved recipient's address entry has a MAPI object";
    IDispatch* unresolved = Get(recipients, 0x51, {Arg(2L)});
    // Get expects S_OK, so this also shows that a missing address entry is an empty answer and not
    // a failed call.
    EXPECT_EQ(Get(unresolved, 0x79), nullptr) << "an unresolved recipient has no address entry";
    IPersistStream* persist = nullptr;
    ASSERT_EQ(ann->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)), S_OK);
    // The stream below is opened with FALSE for creation, so the file must exist first. The
    // temporary closes at the end of this statement, before the exclusive open.
    std::ofstream(files / "ann.recipient").flush();
    IStream* stream = nullptr;
    ASSERT_EQ(SHCreateStreamOnFileEx(Wide(files / "ann.recipient").c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                     FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, &stream),
              S_OK);
    // OleSaveToStream writes the object's 16-byte class id and then lets the object write its own
    // data. The stream is released before the file is read back.
    EXPECT_EQ(OleSaveToStream(persist, stream), S_OK);
    stream->Release();
    const std::string kept = ReadFile(files / "ann.recipient");
    // The 30 bytes are two lines of 11 and 15 characters with a \r\n after each. The assertion
    // also protects substr(16), which throws on a shorter string.
    ASSERT_EQ(kept.size(), 16u + 30u);
    EXPECT_EQ(kept.substr(16), "Ann Example\r\nann@example.org\r\n");
    persist->Release();
    for (IUnknown* o : std::initializer_list<IUnknown*>{unresolved, entry, ann, recipients, attachment, attachments,
                                                        mail, inspector, outlook})
      o->Release();
  });
}

// Deleting an item changes the items collection under its holder, while the selection keeps a
// place for an id that matches no mail. The two cases are handled separately below.
TEST_F(StandInHosts, OutlooksCollectionsAreLiveWithHolesAndItsWindowsAreTheWindowManagers) {
  const std::string a = hosts_->AddMail(6, u"first");
  const std::string b = hosts_->AddMail(6, u"second");
  const std::string c = hosts_->AddMail(6, u"third");
  // The middle id belongs to no mail. It becomes position 2 of the selection, and the count stays
  // 3.
  hosts_->Select({a, "0000DEAD", c});
  hosts_->Run([&] {
    IDispatch* outlook = hosts_->Application(Host::Outlook);
    Outcome ns;
    Invoke(ns, outlook, 0x110, DISPATCH_METHOD, {Arg(std::u16string(u"MAPI"))});
    IDispatch* space = ns.Object();
    ASSERT_NE(space, nullptr);
    Outcome inbox;
    Invoke(inbox, space, 0x20B, DISPATCH_METHOD, {Arg(6L)});
    IDispatch* folder = inbox.Object();
    ASSERT_NE(folder, nullptr);
    IDispatch* items = Get(folder, 0x3100);
    EXPECT_EQ(Count(items, 0x50), 3);
    // Position 2 is the second mail. After its deletion the same position holds the third, so code
    // that deletes while counting upwards would skip items.
    IDispatch* second = Get(items, 0x51, {Arg(2L)});
    Outcome deleted;
    Invoke(deleted, second, 0xF04A, DISPATCH_METHOD);
    EXPECT_EQ(deleted.hr, S_OK);
    EXPECT_EQ(Count(items, 0x50), 2) << "the collection follows the deletion";
    IDispatch* nowSecond = Get(items, 0x51, {Arg(2L)});
    Outcome subject;
    Invoke(subject, nowSecond, 0x37, DISPATCH_PROPERTYGET);
    EXPECT_EQ(subject.Text(), u"third") << "later items shift down";
    Outcome trash;
    Invoke(trash, space, 0x20B, DISPATCH_METHOD, {Arg(3L)});
    IDispatch* deletedItems = trash.Object();
    IDispatch* trashed = Get(deletedItems, 0x3100);
    // The deletion sent the mail to folder 3 and did not destroy it.
    EXPECT_EQ(Count(trashed, 0x50), 1) << "Deleted Items is default folder 3";
    // The explorer's selection: the hole answers Nothing.
    Outcome active;
    Invoke(active, outlook, 0x111, DISPATCH_METHOD);
    IDispatch* explorer = active.Object();
    ASSERT_NE(explorer, nullptr);
    IOleWindow* window = nullptr;
    ASSERT_EQ(explorer->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window)), S_OK);
    HWND hwnd = nullptr;
    EXPECT_EQ(window->GetWindow(&hwnd), S_OK);
    EXPECT_TRUE(IsWindow(hwnd));
    window->Release();
    void* typed = nullptr;
    EXPECT_EQ(explorer->QueryInterface(kOutlookExplorer, &typed), S_OK);
    static_cast<IUnknown*>(typed)->Release();
    IDispatch* selection = Get(explorer, 0x2202);
    EXPECT_EQ(Count(selection, 0x50), 3);
    // Invoked directly instead of through Get, which returns null both for Nothing and for a wrong
    // type. Here the type must be VT_DISPATCH with a null pointer, and the call must succeed.
    Outcome hole;
    Invoke(hole, selection, 0x51, DISPATCH_METHOD, {Arg(2L)});
    EXPECT_EQ(hole.hr, S_OK);
    EXPECT_EQ(hole.result.vt, VT_DISPATCH);
    EXPECT_EQ(hole.result.pdispVal, nullptr);
    Outcome beyond;
    Invoke(beyond, selection, 0x51, DISPATCH_METHOD, {Arg(4L)});
    // A position past the end is an error, whereas a hole within the count is not.
    EXPECT_EQ(beyond.hr, DISP_E_BADINDEX);
    // The enumerator passes the hole by.
    Outcome walk;
    Invoke(walk, selection, DISPID_NEWENUM, DISPATCH_PROPERTYGET);
    ASSERT_EQ(walk.result.vt, VT_UNKNOWN);
    IEnumVARIANT* enumerator = nullptr;
    ASSERT_EQ(walk.result.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&enumerator)), S_OK);
    VARIANT element;
    unsigned seen = 0;
    // Next hands over a reference in each element, so it is cleared before the variable is reused.
    // Three positions less one hole give two elements, fewer than the count reports.
    while (enumerator->Next(1, &element, nullptr) == S_OK) {
      EXPECT_EQ(element.vt, VT_DISPATCH);
      ++seen;
      VariantClear(&element);
    }
    EXPECT_EQ(seen, 2u) << "the hole passed by";
    enumerator->Release();
    for (IDispatch* o : {selection, explorer, trashed, deletedItems, nowSecond, second, items, folder, space, outlook})
      o->Release();
  });
  (void)b;
}

TEST_F(StandInHosts, AStringThatCannotBeAllocatedFailsTheCallAndTheShellAnswersOnlyItsOwnMembers) {
  hosts_->Run([&] {
    IDispatch* word = hosts_->Application(Host::Word);
    // One allocation fails and the following ones work. The call takes no text argument, so the
    // test allocates no string of its own that could use up the failure before the host does.
    QivPlat::FailNextStringAllocations(1);
    Outcome name;
    Invoke(name, word, 0x0, DISPATCH_PROPERTYGET);
    EXPECT_EQ(name.hr, E_OUTOFMEMORY);
    // The same read succeeds the second time, so the failed one left the host usable.
    Outcome again;
    Invoke(again, word, 0x0, DISPATCH_PROPERTYGET);
    EXPECT_EQ(again.Text(), u"Microsoft Word");
    IDispatch* shell = hosts_->Application(Host::Shell);
    Outcome version;
    // The number 0x18 is a Word property in other tests. Member numbers belong to the object's
    // kind, so the shell does not know it.
    Invoke(version, shell, 0x18, DISPATCH_PROPERTYGET);
    EXPECT_EQ(version.hr, DISP_E_MEMBERNOTFOUND) << "no Word member on the shell";
    Outcome open;
    Invoke(open, shell, 0x60020005, DISPATCH_METHOD, {Arg(std::u16string(u"C:\\Users"))});
    EXPECT_EQ(open.hr, S_OK);
    IDispatch* windows = nullptr;
    Outcome list;
    Invoke(list, shell, 0x60020004, DISPATCH_METHOD);
    windows = list.Object();
    ASSERT_NE(windows, nullptr);
    // The folder opened just above is the one window in the list; without that call there would be
    // nothing to count.
    EXPECT_EQ(Count(windows, 0x60020000), 1);
    windows->Release();
    shell->Release();
    word->Release();
  });
  // Stops the hosts within the test, after the failed allocation and with the references released.
  // TearDown then finds an empty pointer.
  hosts_.reset();
}

namespace {

TEST_F(StandInHosts, WorkAskedForRunsOnTheHostsThreadBeforeItsCallsAndEventsNeedTheirSource) {
  IDispatch* word = Create(u"Word.Application");
  ASSERT_NE(word, nullptr);
  std::vector<DWORD> ran;
  // The work is limited to two runs, so three reads leave two entries. It captures ran by
  // reference, so ran has to outlive the calls that trigger it; each Invoke returns after the work
  // has run.
  hosts_->Before("Word.Application", 0x18, [&] { ran.push_back(GetCurrentThreadId()); }, 2);
  for (int i = 0; i < 3; ++i) {
    Outcome version;
    Invoke(version, word, 0x18, DISPATCH_PROPERTYGET);
    EXPECT_EQ(version.hr, S_OK);
  }
  EXPECT_EQ(ran, (std::vector<DWORD>{hosts_->ThreadId(), hosts_->ThreadId()})) << "twice, as asked";

  // Word has no document yet, Outlook no explorer and Excel no application: nothing to fire from.
  EXPECT_FALSE(hosts_->FireEvent(Host::Word, QivPlat::Office::EventSource::WordDocument, 6, {}));
  EXPECT_FALSE(hosts_->FireEvent(Host::Outlook, QivPlat::Office::EventSource::OutlookExplorer, 61448, {}));
  EXPECT_FALSE(hosts_->FireEvent(Host::Excel, QivPlat::Office::EventSource::Application, 1568, {}));
  EXPECT_TRUE(hosts_->FireEvent(Host::Word, QivPlat::Office::EventSource::Application, 3, {}));
  word->Release();
}

}  // namespace
