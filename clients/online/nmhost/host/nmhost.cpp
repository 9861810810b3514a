// The host object, its windows and the tab registry: see nmhost.h.
#include "clients/online/nmhost/host/nmhost.h"

#include <algorithm>

#include "clients/kro/base/KroBase.h"
#include "plat/error.h"
#include "plat/thread.h"

namespace NM {

using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

std::string HostKeyOf(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

AnsiStr HostTextOf(const KVMap& map, const char* key) {
  const Val* value = map.GetPtr(AnsiStr(key));
  if (value == nullptr || value->GetType() != QivGuiBase::VAL_STR) return AnsiStr("");
  return value->GetStr();
}

}  // namespace

NMHost::NMHost(NMHostBrowserLink* link) : link_(link) {
  link_->AddRef();
  mainRecord_.host = this;
}

NMHost::~NMHost() {
  mainRecord_.host = nullptr;
  link_->Release();
  for (const auto& [key, window] : windows_)
    if (window != nullptr) DestroyWindow(window);
  for (const auto& [key, record] : records_) {
    record->host = nullptr;
    delete record;
  }
}

AnsiStr NMHost::MakeContextKey(const AnsiStr& domainHref, const AnsiStr& userId) {
  return KroBase::TerminateUrl(domainHref) + "|" + userId;
}

HWND NMHost::CreateHostWindow(const AnsiStr& title, NMHostWindowRecord* record) {
  const QivGuiBase::WideStr className(KroBase::GetBXClassName());
  HWND window = CreateWindowExW(0, className.GetStr(), QivGuiBase::WideStr(title).GetStr(), 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
  return window;
}

bool NMHost::CreateMainWindow() {
  const QivGuiBase::WideStr className(KroBase::GetBXClassName());
  WNDCLASSW wc{};
  wc.lpfnWndProc = NMHostWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = className.GetStr();
  // A second host object of one process (the tests') finds the class registered by the first.
  if (RegisterClassW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  title_ = QivGuiBase::FmtArgs("NM%lu", static_cast<unsigned long>(GetCurrentProcessId()));
  main_ = CreateHostWindow(title_, &mainRecord_);
  return main_ != nullptr;
}

void NMHost::RegisterContext(const AnsiStr& key, const AnsiStr& srcid, const Array<Val>& openTabs) {
  const std::string newKey = HostKeyOf(key);
  const std::string tab = HostKeyOf(srcid);
  std::vector<std::string> open;
  Array<Val> listed = openTabs;
  for (unsigned i = 0; i < listed.GetCount(); ++i)
    if (listed[static_cast<int>(i)].GetType() == QivGuiBase::VAL_STR) open.push_back(HostKeyOf(listed[static_cast<int>(i)].GetStr()));
  std::vector<std::string> emptied;
  for (auto& [entryKey, tabs] : tabs_) {
    std::vector<std::string> kept;
    bool present = false;
    for (const std::string& id : tabs) {
      if (std::find(open.begin(), open.end(), id) == open.end()) continue;
      if (id == tab) {
        if (entryKey != newKey) continue;  // the tab now belongs to the new key
        present = true;
      }
      kept.push_back(id);
    }
    if (entryKey == newKey && !present) kept.push_back(tab);
    if (tabs.empty() || !kept.empty())
      tabs = std::move(kept);
    else
      emptied.push_back(entryKey);
  }
  for (const std::string& gone : emptied) {
    auto window = windows_.find(gone);
    if (window != windows_.end()) {
      if (window->second != nullptr) DestroyWindow(window->second);
      windows_.erase(window);
    }
    auto record = records_.find(gone);
    if (record != records_.end()) {
      delete record->second;
      records_.erase(record);
      Release();  // the record's reference
    }
    tabs_.erase(gone);
  }
  if (windows_.count(newKey) == 0) {
    auto* record = new NMHostWindowRecord;
    record->host = this;
    record->key = key;
    AddRef();
    windows_[newKey] = CreateHostWindow(key, record);
    records_[newKey] = record;
    tabs_[newKey].push_back(tab);
  }
}

bool NMHost::IsRegisteredTab(const AnsiStr& srcid) const {
  if (srcid.GetLen() == 0) return false;
  const std::string id = HostKeyOf(srcid);
  for (const auto& [key, tabs] : tabs_)
    if (std::find(tabs.begin(), tabs.end(), id) != tabs.end()) return true;
  return false;
}

HRESULT NMHost::RegisterTab(const AnsiStr& text) {
  Val value;
  AnsiStr error;
  if (!QivGuiBase::JSON2Val(text, value, error) || value.GetType() != QivGuiBase::VAL_DIC) return E_FAIL;
  const KVMap request = value.GetDic();
  const Val* all = request.GetPtr(AnsiStr("alltabids"));
  const Array<Val> openTabs = all != nullptr && all->GetType() == QivGuiBase::VAL_VEC ? all->GetVec() : Array<Val>();
  RegisterContext(MakeContextKey(HostTextOf(request, "domainhref"), HostTextOf(request, "userid")), HostTextOf(request, "srcid"),
                  openTabs);
  return S_OK;
}

void NMHost::Close() {
  if (main_ != nullptr) DestroyWindow(main_);
  main_ = nullptr;
  std::vector<NMHostWindowRecord*> records;
  for (const auto& [key, record] : records_) records.push_back(record);
  records_.clear();
  // The windows stay until the object goes; a message to one of them finds no record and is refused.
  for (auto& [key, window] : windows_)
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  for (NMHostWindowRecord* record : records) {
    delete record;
    Release();
  }
}

const std::vector<std::string>* NMHost::GetTabs(const std::string& key) const {
  auto found = tabs_.find(key);
  return found == tabs_.end() ? nullptr : &found->second;
}

HWND NMHost::GetContextWindow(const std::string& key) const {
  auto found = windows_.find(key);
  return found == windows_.end() ? nullptr : found->second;
}

LRESULT CALLBACK NMHostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return DefWindowProcW(window, message, wParam, lParam);
  const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (copy == nullptr) return 0;
  auto* record = reinterpret_cast<NMHostWindowRecord*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (record == nullptr || record->host == nullptr) return 0;
  // The text ends at its first zero; across processes a zero follows the bytes sent.
  const AnsiStr text(copy->lpData != nullptr ? static_cast<const char*>(copy->lpData) : "");
  const uint32_t code = static_cast<uint32_t>(copy->dwData);
  const HRESULT result = record->host->OnCopyData(record, code, text);
  // A registered tab is told by 2, an unknown one by 1: the client takes 1 for a tab gone.
  if (code == static_cast<uint32_t>(KroBase::kBX_IsValid)) return result == S_OK ? 2 : 1;
  return result >= 0 ? 1 : 0;
}

}  // namespace NM
