/*
 * Drives the "JavaScript" engine through its COM interfaces, with a real helper process behind it.
 * Each test builds an Engine, which creates the script object, gives it a Site and one global
 * named item, and readies it for texts. A test then parses texts, usually sets the started state
 * and calls script functions by name. Calls from the script come back to the Site, which counts
 * them and records the last error for the test to check.
 */
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plat/nls.h"
#include "plat/activscp.h"

namespace {

// The first call measures, the second converts. The length -1 makes both count the terminator:
// "hi" gives n = 3, and the last resize cuts it back to 2. A failed measurement gives an empty
// string.
std::string Narrow(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  out.resize(n > 0 ? n : 1);
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? n - 1 : 0);
  return out;
}

std::u16string Widen(const std::string& text) {
  // UTF-8 needs at least one byte for each UTF-16 unit, so the byte count plus a terminator is
  // enough room without measuring first.
  std::u16string out(text.size() + 1, u'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? n - 1 : 0);
  return out;
}

// A site whose named item offers one function "echo" (id 7) that answers its argument with "!" after it.
class Site final : public IActiveScriptSite, public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IActiveScriptSite) {
      *object = static_cast<IActiveScriptSite*>(this);
    } else if (riid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Does not delete: the site is a member of Engine. A reference therefore cannot keep it alive,
  // and the engine has to drop its pointer before the Engine object ends.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetLCID(LCID* lcid) override {
    *lcid = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR, DWORD mask, IUnknown** item, ITypeInfo**) override {
    if ((mask & SCRIPTINFO_IUNKNOWN) == 0 || item == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    // The site is its own named item. The IDispatch pointer can stand in for IUnknown because that
    // interface derives from it, and the reference added here is the caller's to release.
    return QueryInterface(IID_IDispatch, reinterpret_cast<void**>(item));
  }
  HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* error) override {
    EXCEPINFO info{};
    error->GetExceptionInfo(&info);
    ULONG line = 0;
    LONG position = 0;
    DWORD context = 0;
    errorLine = error->GetSourcePosition(&context, &line, &position) == S_OK ? line : 0;
    errorText = info.bstrDescription != nullptr ? Narrow(info.bstrDescription) : "";
    BSTR source = nullptr;
    sourceLine = error->GetSourceLineText(&source) == S_OK ? Narrow(source) : "";
    SysFreeString(source);
    // GetExceptionInfo hands over its strings, so they are freed here after being copied.
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    ++errors;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnEnterScript() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnLeaveScript() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (Narrow(names[0]) != "echo") return DISP_E_UNKNOWNNAME;
    *ids = 7;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    if (id != 7) return DISP_E_MEMBERNOTFOUND;
    ++hostCalls;
    VARIANT text;
    VariantInit(&text);
    // Arguments come last first, so the script's first one is at cArgs - 1. Converting to text
    // lets numbers through as well: echo(5) arrives as a double and is answered with "5!".
    if (params->cArgs > 0) VariantChangeType(&text, &params->rgvarg[params->cArgs - 1], 0, VT_BSTR);
    const std::string answer = (text.vt == VT_BSTR ? Narrow(text.bstrVal) : "") + "!";
    VariantClear(&text);
    if (result != nullptr) {
      const std::u16string wide = Widen(answer);
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(wide.c_str());
    }
    return S_OK;
  }

  std::atomic<ULONG> refs{1};
  int errors = 0, hostCalls = 0;
  ULONG errorLine = 0;
  std::string errorText, sourceLine;
};

struct Engine {
  Engine() {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(u"JavaScript", &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, reinterpret_cast<void**>(&script)),
              S_OK);
    EXPECT_EQ(script->SetScriptSite(&site), S_OK);
    // SCRIPTITEM_GLOBALMEMBERS makes the engine ask this item for the names it finds in a text;
    // without the flag, echo would be unknown to the script. The site must be set before this.
    EXPECT_EQ(script->AddNamedItem(u"", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS | SCRIPTITEM_NOCODE), S_OK);
    EXPECT_EQ(script->QueryInterface(IID_IActiveScriptParse64, reinterpret_cast<void**>(&parse)), S_OK);
    EXPECT_EQ(parse->InitNew(), S_OK);
  }
  ~Engine() {
    if (parse != nullptr) parse->Release();
    if (script != nullptr) {
      // Close makes the engine release the site and end its helper even if some other reference to
      // the engine were left. It has to happen before the site member is destroyed and before
      // CoUninitialize.
      script->Close();
      script->Release();
    }
    CoUninitialize();
  }
  HRESULT Parse(const std::string& code) {
    const std::u16string wide = Widen(code);
    return parse->ParseScriptText(wide.c_str(), nullptr, nullptr, nullptr, 0, 1, 0, nullptr, nullptr);
  }
  // Calls the script's global function with one text argument; the answer as text.
  HRESULT Call(const char* name, const std::string& argument, std::string* answer) {
    IDispatch* dispatch = nullptr;
    HRESULT hr = script->GetScriptDispatch(nullptr, &dispatch);
    if (FAILED(hr)) return hr;
    const std::u16string wide = Widen(name);
    LPOLESTR names[1] = {const_cast<LPOLESTR>(wide.c_str())};
    DISPID id = 0;
    // This already talks to the helper when the name has not been found before, so an interrupt
    // can show up here as well as in Invoke. Failures from either step are returned alike.
    hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id);
    if (SUCCEEDED(hr)) {
      const std::u16string arg = Widen(argument);
      VARIANT args[1];
      args[0].vt = VT_BSTR;
      args[0].bstrVal = SysAllocString(arg.c_str());
      DISPPARAMS params{args, nullptr, 1, 0};
      VARIANT result;
      VariantInit(&result);
      hr = dispatch->Invoke(id, IID_NULL, 0x800, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
      VARIANT text;
      VariantInit(&text);
      if (SUCCEEDED(hr) && answer != nullptr && VariantChangeType(&text, &result, 0, VT_BSTR) == S_OK)
        *answer = Narrow(text.bstrVal);
      VariantClear(&text);
      VariantClear(&result);
      // The argument string belongs to this function; Invoke does not take it over.
      VariantClear(&args[0]);
    }
    dispatch->Release();
    return hr;
  }
  Site site;
  IActiveScript* script = nullptr;
  IActiveScriptParse64* parse = nullptr;
};

TEST(ScriptEngine, GlobalMembersAreFunctionsOfTheScriptAndItsFunctionsAreCalledByName) {
  Engine e;
  ASSERT_EQ(e.Parse("var seen = 'x';\nfunction f(a) { return echo(a) + echo(5) + seen; }"), S_OK);
  ASSERT_EQ(e.script->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
  std::string answer;
  ASSERT_EQ(e.Call("f", "hi", &answer), S_OK);
  // echo('hi') gives "hi!", echo(5) gives "5!", and seen adds "x", which shows that the text's top
  // level ran too. These are the two host calls counted below.
  EXPECT_EQ(answer, "hi!5!x");
  EXPECT_EQ(e.site.hostCalls, 2);
  // An unknown name is an ordinary result and not a script error, so the site hears nothing of it.
  EXPECT_EQ(e.Call("missing", "", nullptr), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(e.site.errors, 0);
}

TEST(ScriptEngine, ASyntaxErrorIsReportedWithItsLineAndTheTextIsNotKept) {
  Engine e;
  EXPECT_EQ(e.Parse("var a = 1;\nvar b = (;\n"), SCRIPT_E_REPORTED);
  EXPECT_EQ(e.site.errors, 1);
  EXPECT_EQ(e.site.errorLine, 2u);
  EXPECT_EQ(e.site.sourceLine, "var b = (;");
  EXPECT_FALSE(e.site.errorText.empty());
  // Succeeds in the same engine, so the refused text before it has left nothing that gets in the
  // way.
  ASSERT_EQ(e.Parse("function g() { throw new Error('bad thing'); }"), S_OK);
  ASSERT_EQ(e.script->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
  EXPECT_EQ(e.Call("g", "", nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(e.site.errorText, "bad thing");
  EXPECT_EQ(e.site.sourceLine, "function g() { throw new Error('bad thing'); }");
}

TEST(ScriptEngine, AnInterruptEndsTheHelperAndTheNextCallReplaysWhatTheEngineWasGiven) {
  Engine e;
  ASSERT_EQ(e.Parse("var n = 41;\nfunction spin() { for (;;) {} }\nfunction next(a) { return echo(a) + (n + 1); }"), S_OK);
  ASSERT_EQ(e.script->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
  const DWORD first = QivPlat::ScriptEngineHelperProcessId(e.script);
  ASSERT_NE(first, 0u);
  // Runs on its own thread because spin does not return by itself; the call ends when the helper
  // is killed.
  std::thread spinner([&] { EXPECT_EQ(e.Call("spin", "", nullptr), E_ABORT); });
  // The state turns to running when a call begins, which may still be the lookup of "spin". The
  // interrupt gives E_ABORT there, between lookup and call, or inside the loop, so the test does
  // not depend on the timing.
  for (SCRIPTTHREADSTATE state = SCRIPTTHREADSTATE_NOTINSCRIPT; state != SCRIPTTHREADSTATE_RUNNING;) {
    std::this_thread::yield();
    e.script->GetScriptThreadState(0, &state);
  }
  EXPECT_EQ(e.script->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0), S_OK);
  spinner.join();
  std::string answer;
  ASSERT_EQ(e.Call("next", "a", &answer), S_OK);
  // The new helper got the texts and the start again: echo("a") gives "a!", and n is back at 41,
  // so n + 1 adds 42.
  EXPECT_EQ(answer, "a!42");
  EXPECT_NE(QivPlat::ScriptEngineHelperProcessId(e.script), first);
}

TEST(ScriptEngine, TheHelperHoldsOnlyItsPipesAndFailsAnEndlessAllocationWithoutHarm) {
  Engine e;
  ASSERT_EQ(e.Parse("function eat() { var a = []; for (;;) a.push(new Uint8Array(1048576)); }\n"
                    "function ok() { return 'fine'; }"),
            S_OK);
  ASSERT_EQ(e.script->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
  const DWORD pid = QivPlat::ScriptEngineHelperProcessId(e.script);
  ASSERT_NE(pid, 0u);
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = opendir(dir.c_str());
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> seen;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    char target[256] = {};
    // One byte less than the zeroed buffer is offered, because readlink writes no terminator.
    readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
    seen.push_back(name + " " + std::string(target).substr(0, 5));
  }
  closedir(listing);
  std::sort(seen.begin(), seen.end());
  // The first five characters drop the pipe's changing number. Two entries show that neither
  // standard error nor a file opened by this process reached the helper.
  EXPECT_EQ(seen, (std::vector<std::string>{"0 pipe:", "1 pipe:"}));
  // Which failure comes back is left open; what counts is that this process survives and the next
  // call works, in the same helper or a new one.
  EXPECT_NE(e.Call("eat", "", nullptr), S_OK);
  std::string answer;
  ASSERT_EQ(e.Call("ok", "", &answer), S_OK);
  EXPECT_EQ(answer, "fine");
}

TEST(ScriptEngine, AnInterruptBetweenCallsEndsTheNextCallUnlessWithdrawn) {
  Engine e;
  ASSERT_EQ(e.Parse("function f(a) { return a; }"), S_OK);
  ASSERT_EQ(e.script->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
  EXPECT_EQ(e.script->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0), S_OK);
  std::string answer;
  // The lookup of "f" uses up the waiting interrupt, so the call after it goes through.
  EXPECT_EQ(e.Call("f", "x", &answer), E_ABORT);
  ASSERT_EQ(e.Call("f", "y", &answer), S_OK);
  EXPECT_EQ(answer, "y");
  EXPECT_EQ(e.script->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0), S_OK);
  QivPlat::ScriptEngineClearInterrupt(e.script);
  // Now "f" is already known and its lookup makes no request, so an interrupt that was not
  // withdrawn would have failed the Invoke itself.
  ASSERT_EQ(e.Call("f", "z", &answer), S_OK);
  EXPECT_EQ(answer, "z");
}

TEST(ScriptEngine, TextsAboveTheLimitAreRefused) {
  Engine e;
  // The two slashes bring the text to two bytes above the limit. It would be a valid comment
  // otherwise, so the size alone is the reason for the refusal.
  EXPECT_EQ(e.Parse("//" + std::string(QivPlat::kScriptTextLimit, 'x')), E_INVALIDARG);
}

}  // namespace
