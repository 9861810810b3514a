// The URL-moniker bind callback: see bindprogressor.h.
#include "qiv/etc/tp/source/combind/bindprogressor.h"

#include <cstring>
#include <string>

#include "plat/commctrl.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/values/codecs.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/values/uri.h"
#include "qiv/gui/base/values/val.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;

// Size of one read from the binding's stream. The limit is checked once per chunk, before the
// chunk is stored, so the memory body can pass the limit by up to one chunk before anyone is told.
constexpr unsigned kBindChunk = 1024;
// The chunks bound for the file are written in batches of this size at least, and at the end of
// every notification, rather than one write per chunk.
constexpr size_t kFileBatch = 64 * 1024;

// Passes this helper's own file and line as the position, the same for every caller, so the text
// itself has to name the place.
void BindTrace(unsigned level, const std::string& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.c_str());
}

std::string BindTrim(const std::string& text) {
  size_t from = 0;
  size_t to = text.size();
  while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
  while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
  return text.substr(from, to - from);
}

// Trimmed, unescaped, trimmed again.
std::string BindClean(const std::string& text) {
  // Trimming comes first so that only the text between the blanks is unescaped.
  const AnsiStr unescaped = QivGuiBase::UnEscapeURL(AnsiStr(BindTrim(text).c_str()));
  // An escape can decode to a blank at either end: " %20a " becomes "%20a", then " a", and only
  // this second trim gives "a".
  return BindTrim(std::string(unescaped.GetStr(), unescaped.GetLen()));
}

std::string SystemText(DWORD error) {
  return QivGuiBase::GetErrorMessage(error).GetStr();
}

// Copies a string for a COM caller, who owns it and frees it with CoTaskMemFree. The length counts
// UTF-16 units without the terminating null, which is added here. Returns null when memory runs
// out.
WCHAR* TaskCopy(const char16_t* text, size_t length) {
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((length + 1) * sizeof(char16_t)));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length * sizeof(char16_t));
  copy[length] = 0;
  return copy;
}

}  // namespace

// Without a sink nobody can move the body to a file, so one that passes kDefaultLimit (0x20000,
// 131072 bytes) is dropped in Collect.
BindProgressor::BindProgressor(HWND window, const QivGuiBase::KVMap& headers, IStream* body, ReqMethod method)
    : BindProgressor(window, nullptr, kDefaultLimit, nullptr, headers, body, method) {}

BindProgressor::BindProgressor(HWND window, NotifySink* sink, uint32_t limit, void* sinkData,
                               const QivGuiBase::KVMap& headers, IStream* body, ReqMethod method)
    : window_(window),
      reqHeaders_(AssignReqHeaders(headers)),
      reqBody_(body),
      method_(method),
      sink_(sink),
      limit_(limit),
      sinkData_(sinkData) {
  // The progressor holds its own reference, so the caller may release the stream right after
  // construction. The object itself starts with a count of one, which belongs to whoever created
  // it.
  if (reqBody_) reqBody_->AddRef();
}

BindProgressor::~BindProgressor() {
  if (reqBody_) reqBody_->Release();
  if (resBody_) resBody_->Release();
  if (binding_) binding_->Release();
  // Must precede the Close: batched chunks can still be waiting, and they need the open file.
  FlushFile();
  resFile_.Close();
}

// Each interface branch of the object has its own IUnknown, so the cast picks the branch whose
// table matches the id. A base interface shares the pointer of the one derived from it, as
// IAuthenticate does with IAuthenticateEx.
HRESULT BindProgressor::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid == IID_IUnknown || riid == IID_IBindStatusCallback || riid == IID_IBindStatusCallbackEx)
    *object = static_cast<IBindStatusCallbackEx*>(this);
  else if (riid == IID_IHttpNegotiate)
    *object = static_cast<IHttpNegotiate*>(this);
  else if (riid == IID_IAuthenticate || riid == IID_IAuthenticateEx)
    *object = static_cast<IAuthenticateEx*>(this);
  else if (riid == IID_IHttpSecurity || riid == IID_IWindowForBindingUI)
    *object = static_cast<IHttpSecurity*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG BindProgressor::AddRef() { return ++refs_; }

ULONG BindProgressor::Release() {
  // The count is kept in a local because the member is gone after the delete.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// The sink is a plain pointer, so an owner that goes away before the progressor has to call this
// first. From then on a memory body past the limit is dropped, as if there had never been a sink.
HRESULT BindProgressor::HandsOffSink() {
  sink_ = nullptr;
  return S_OK;
}

HRESULT BindProgressor::AbortBinding() {
  IBinding* binding = binding_;
  if (binding == nullptr) return S_FALSE;
  // Abort can bring OnStopBinding before it returns, and that releases and clears binding_. The
  // extra reference keeps the binding alive until the call is over.
  binding->AddRef();
  const HRESULT hr = binding->Abort();
  binding->Release();
  return hr;
}

// Writes one "name:value" line with CRLF per string entry, without a blank after the colon. Depth
// "1" and a numeric Count 7 give just "Depth:1\r\n". An invalid dictionary gives an empty string,
// for which BeginningTransaction adds no headers.
QivGuiBase::WideStr BindProgressor::AssignReqHeaders(const QivGuiBase::KVMap& headers) {
  AnsiStr text;
  if (!headers.IsValid()) return QivGuiBase::WideStr();
  // Copies share the dictionary's arrays; they give the element access the const views lack.
  QivGuiBase::Array<AnsiStr> keys = headers.GetKeys();
  QivGuiBase::Array<QivGuiBase::Val> values = headers.GetValues();
  for (int i = 0; i < static_cast<int>(keys.GetCount()); ++i) {
    if (values[i].GetType() != QivGuiBase::VAL_STR) continue;
    text += keys[i];
    text += ":";
    text += values[i].GetStr();
    text += "\r\n";
  }
  return QivGuiBase::WideStr(text);
}

void BindProgressor::TraceUri(const AnsiStr& url) {
  const QivGuiBase::UriReference uri(url);
  const AnsiStr host = QivGuiBase::UnEscapeURL(uri.GetHost());
  const AnsiStr path = QivGuiBase::UnEscapeURL(uri.GetPath());
  BindTrace(2, std::string("BindProgressor: host [") + host.GetStr() + "], path [" + path.GetStr() + "], scheme [" +
                   uri.GetScheme().GetStr() + "]");
  const std::string query = uri.GetQuery().GetStr();
  if (query.empty()) return;
  // Tickets and tokens travel as query values: only the names reach the trace.
  std::string masked;
  size_t at = 0;
  // The comparison includes the end so that a trailing "&" still yields its empty last part:
  // "a=1&" is traced as "a=***&".
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string slice = query.substr(at, end - at);
    // The position is tested too because masked is still empty after an empty first part: "&a=1"
    // has to come out as "&a=***".
    if (!masked.empty() || at != 0) masked += '&';
    const size_t equals = slice.find('=');
    // Cuts at the first "=", so "a=b=c" shows only "a=***". A part without "=" is a bare name and
    // stays as it is.
    masked += equals == std::string::npos ? slice : slice.substr(0, equals) + "=***";
    at = end + 1;
  }
  BindTrace(2, "BindProgressor: args [" + masked + "]");
}

HRESULT BindProgressor::BeginningTransaction(LPCWSTR url, LPCWSTR, DWORD, LPWSTR* additional) {
  // The address is traced even when the call then fails for want of an output pointer.
  if (url && url[0] != 0) TraceUri(AnsiStr(reinterpret_cast<const char16_t*>(url)));
  if (!additional) return E_POINTER;
  *additional = nullptr;
  if (reqHeaders_.GetLen() != 0) {
    *additional = TaskCopy(reqHeaders_.GetStr(), reqHeaders_.GetLen());
    // On success the copy belongs to the caller.
    if (!*additional) return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT BindProgressor::GetBindInfoEx(DWORD* bindFlags, BINDINFO* info, DWORD* bindFlags2, DWORD*) {
  if (bindFlags) *bindFlags = 0;
  if (bindFlags2) *bindFlags2 = 0;
  if (info) {
    // The structure's size is the caller's input and has to survive the clearing.
    const ULONG size = info->cbSize;
    std::memset(info, 0, sizeof *info);
    info->cbSize = size;
  }
  if (!bindFlags) return E_POINTER;
  *bindFlags |= BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_NOWRITECACHE | BINDF_PULLDATA;
  // Without a request stream the verb stays at the zero left by the clearing, which is
  // BINDVERB_GET, whatever method_ says. A method that has no body therefore still needs an empty
  // stream to go out under its own verb.
  if (!reqBody_ || !info) return S_OK;
  STATSTG stat;
  std::memset(&stat, 0, sizeof stat);
  reqBody_->Stat(&stat, STATFLAG_NONAME);
  // In the order of the enum from ReqDelete on, since the index is the distance from it: ReqMkcol
  // is 6, 6 - 3 = 3, "MKCOL". A new method has to be added in both places.
  static const char16_t* const kVerbs[] = {u"DELETE", u"LOCK", u"UNLOCK", u"MKCOL", u"PROPFIND"};
  switch (method_) {
    case ReqGet: info->dwBindVerb = BINDVERB_GET; break;
    case ReqPut: info->dwBindVerb = BINDVERB_PUT; break;
    case ReqPost: info->dwBindVerb = BINDVERB_POST; break;
    default:
      info->dwBindVerb = BINDVERB_CUSTOM;
      // A value outside the enum would read past the table; it leaves the custom verb null
      // instead.
      if (method_ >= ReqDelete && method_ <= ReqPropfind) {
        const char16_t* verb = kVerbs[method_ - ReqDelete];
        info->szCustomVerb = TaskCopy(verb, std::char_traits<char16_t>::length(verb));
      }
      break;
  }
  info->stgmedData.tymed = TYMED_ISTREAM;
  info->stgmedData.pstm = reqBody_;
  // This reference goes with the BINDINFO, and its receiver releases it; the progressor keeps its
  // own.
  reqBody_->AddRef();
  info->cbstgmedData = static_cast<DWORD>(stat.cbSize.QuadPart & 0xFFFFFFFFu);
  return S_OK;
}

HRESULT BindProgressor::GetBindInfo(DWORD* bindFlags, BINDINFO* info) {
  return GetBindInfoEx(bindFlags, info, nullptr, nullptr);
}

HRESULT BindProgressor::OnStartBinding(DWORD, IBinding* binding) {
  if (!binding) return E_POINTER;
  // Taken before the old one is released, so being handed the same binding twice cannot destroy
  // it. The reference is held until OnStopBinding or the destructor.
  binding->AddRef();
  if (binding_) binding_->Release();
  binding_ = binding;
  return S_OK;
}

HRESULT BindProgressor::GetPriority(LONG* priority) {
  if (!priority) return E_POINTER;
  *priority = 0;
  return S_OK;
}

HRESULT BindProgressor::OnLowResource(DWORD) { return S_FALSE; }

HRESULT BindProgressor::OnProgress(ULONG, ULONG, ULONG, LPCWSTR) { return S_OK; }

HRESULT BindProgressor::OnObjectAvailable(REFIID, IUnknown* object) { return object ? S_OK : E_POINTER; }

HRESULT BindProgressor::OnResponse(DWORD, LPCWSTR responseHeaders, LPCWSTR, LPWSTR* additional) {
  // A missing or empty head leaves the earlier dictionary alone; any other replaces it completely.
  if (responseHeaders && responseHeaders[0] != 0)
    AssignResHeaders(QivGuiBase::WideStr(reinterpret_cast<const char16_t*>(responseHeaders)), resHeaders_);
  if (additional) *additional = nullptr;
  return S_OK;
}

// A header is held back in name and value until the next unfolded line or the end, because a
// folded line may still extend it. "X-A: one", then a tab and "two", is stored once as "one two".
// When a name comes again, the later value replaces the earlier one.
void BindProgressor::AssignResHeaders(const QivGuiBase::WideStr& text, QivGuiBase::KVMap& headers) {
  headers.Clear();
  const AnsiStr bytes(text);
  const std::string all(bytes.GetStr(), bytes.GetLen());
  std::string name;
  std::string value;
  auto store = [&] {
    // An empty line leaves an empty name, which is not stored and which a following folded line
    // cannot extend.
    if (!name.empty()) headers.SetEntry(AnsiStr(name.c_str()), QivGuiBase::Val(AnsiStr(value.c_str())));
  };
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find_first_of("\r\n", at);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    at = end;
    // Takes CRLF as one line end, and also a lone CR or a lone LF.
    if (at < all.size() && all[at] == '\r') ++at;
    if (at < all.size() && all[at] == '\n') ++at;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !name.empty()) {
      value += ' ';
      value += BindClean(line);
      continue;
    }
    store();
    const size_t colon = line.find(':');
    // The usual status line has no colon and becomes a name with an empty value, so "HTTP/1.1 200
    // OK" is found among the keys.
    if (colon == std::string::npos) {
      name = BindClean(line);
      value.clear();
    } else {
      name = BindClean(line.substr(0, colon));
      value = BindClean(line.substr(colon + 1));
    }
  }
  store();
}

// Reads the stream until it has nothing more for now. The medium stays the caller's and is not
// released here.
HRESULT BindProgressor::OnDataAvailable(DWORD, DWORD, FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium) return E_POINTER;
  if (medium->tymed != TYMED_ISTREAM) return DV_E_TYMED;
  if (!medium->pstm) return E_POINTER;
  char chunk[kBindChunk];
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = medium->pstm->Read(chunk, kBindChunk, &read);
    // E_PENDING means that more will come with a later notification, so it ends the loop through
    // the zero count below and is not reported as a failure.
    if (FAILED(hr) && hr != E_PENDING) return hr;
    if (read == 0) break;
    Collect(chunk, read);
  }
  FlushFile();
  return S_OK;
}

void BindProgressor::FlushFile() {
  // Collect has already added the waiting bytes to count_, which is why a failed write takes them
  // off again.
  if (filePending_.empty()) return;
  // What cannot be written is not counted, as for any chunk.
  if (!resFile_.IsValid() || !resFile_.Write(filePending_.data(), static_cast<unsigned>(filePending_.size())))
    count_ -= filePending_.size();
  filePending_.clear();
}

void BindProgressor::Collect(const char* bytes, unsigned long length) {
  if (dropped_) return;
  if (!resFile_.IsValid()) {
    // Tested before the chunk is stored: with a limit of 2048, two full chunks give exactly 2048
    // and pass, the third is still kept, and the fourth finds 3072 and triggers.
    if (count_ > limit_) {
      if (sink_) {
        // The sink may call SwitchResBodyToFile or PickupResBodySoFar from in here, which changes
        // resBody_, resFile_ and count_; the code below must read them afresh. If it does neither,
        // the body keeps growing in memory and the sink is called again for the next chunk.
        sink_->ResExceedsLimit(this, length);
      } else {
        // Without an owner to take it to a file, a partial body would pass for a whole one.
        BindTrace(4, "BindProgressor: body passes the limit, dropped");
        if (resBody_) resBody_->Release();
        resBody_ = nullptr;
        count_ = 0;
        dropped_ = true;
        return;
      }
    }
    // Holds for the first chunk, and again after a pickup has emptied the memory body.
    if (count_ == 0 && !resBody_ && !resFile_.IsValid()) {
      if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &resBody_))) resBody_ = nullptr;
    }
  }
  bool written = false;
  if (resBody_) {
    ULONG done = 0;
    written = SUCCEEDED(resBody_->Write(bytes, static_cast<ULONG>(length), &done)) && done == length;
  } else if (resFile_.IsValid()) {
    if (filePending_.capacity() < kFileBatch) filePending_.reserve(kFileBatch);
    filePending_.append(bytes, length);
    written = true;
  }
  if (written) count_ += length;
  // 64 full chunks of 1024 bytes make one write.
  if (filePending_.size() >= kFileBatch) FlushFile();
}

// Empties the memory body into the open file if there is one, otherwise into text. An empty stream
// gives S_OK and leaves text untouched.
HRESULT BindProgressor::HandOver(AnsiStr* text, bool base64) {
  if (!resBody_) return dropped_ ? E_ABORT : S_FALSE;
  STATSTG stat;
  std::memset(&stat, 0, sizeof stat);
  HRESULT hr = resBody_->Stat(&stat, STATFLAG_NONAME);
  std::string bytes;
  if (SUCCEEDED(hr) && stat.cbSize.QuadPart != 0) {
    bytes.resize(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER start{};
    hr = resBody_->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (SUCCEEDED(hr)) hr = resBody_->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    // Read may report success with S_FALSE, which callers would take for "nothing arrived".
    if (SUCCEEDED(hr)) hr = S_OK;
    bytes.resize(read);
  }
  if (SUCCEEDED(hr) && !bytes.empty()) {
    if (resFile_.IsValid() && !resFile_.Write(bytes.data(), static_cast<unsigned>(bytes.size()))) {
      const DWORD error = GetLastError();
      BindTrace(4, "BindProgressor: cannot be filled [" + SystemText(error) + "]");
      hr = HRESULT_FROM_WIN32(error);
    } else if (text) {
      *text = base64 ? QivGuiBase::Binary2B64Str(bytes.data(), static_cast<unsigned>(bytes.size()))
                     : AnsiStr(bytes.data(), static_cast<unsigned>(bytes.size()));
    }
  }
  // The memory body is given up whatever the result, and counting starts again at zero.
  resBody_->Release();
  resBody_ = nullptr;
  count_ = 0;
  return hr;
}

HRESULT BindProgressor::PickupResBodySoFar(AnsiStr& text, bool base64) { return HandOver(&text, base64); }

HRESULT BindProgressor::SwitchResBodyToFile(const QivGuiBase::File& file, int64_t offset) {
  if (file.GetName().IsValid()) {
    BindTrace(2, std::string("BindProgressor: redirection file [") + file.GetName().GetStr() + "]");
    if (resFile_.IsValid()) {
      BindTrace(2, "BindProgressor: ignored");
    } else if (!resFile_.Open(file, QivGuiBase::DiskFile::ModeOpenAlways) || !resFile_.Reset(offset)) {
      // Saved before the Close, which could change the thread's last error. The Close is needed
      // because a file that opened but could not be positioned would otherwise still take chunks.
      const DWORD error = GetLastError();
      resFile_.Close();
      BindTrace(4, "BindProgressor: cannot be opened [" + SystemText(error) + "]");
      // Returning before HandOver keeps the memory body, so the owner can still pick it up.
      return HRESULT_FROM_WIN32(error);
    }
  }
  // Writes what memory holds at the file's current position. Collect appends its chunk only
  // afterwards, so the bytes stay in order.
  return HandOver(nullptr, false);
}

HRESULT BindProgressor::Authenticate(HWND* window, LPWSTR* user, LPWSTR* password) {
  return AuthenticateEx(window, user, password, nullptr);
}

HRESULT BindProgressor::AuthenticateEx(HWND* window, LPWSTR* user, LPWSTR* password, AUTHENTICATEINFO*) {
  if (window) *window = window_;
  // Both stay null, meaning no credentials, unless the sink fills them.
  if (user) *user = nullptr;
  if (password) *password = nullptr;
  if (sink_) sink_->HandleAuthentication(this, user, password);
  return S_OK;
}

HRESULT BindProgressor::GetWindow(REFGUID, HWND* window) {
  if (window) *window = window_;
  return S_OK;
}

HRESULT BindProgressor::OnSecurityProblem(DWORD) {
  // The two null pointers tell the sink that this is a security problem and not a request for
  // credentials.
  if (sink_) sink_->HandleAuthentication(this, nullptr, nullptr);
  return S_FALSE;
}

HRESULT BindProgressor::OnStopBinding(HRESULT result, LPCWSTR) {
  // Result and flag are set first so that the sink already sees them in its callback.
  stopResult_ = result;
  stopped_ = true;
  if (binding_) binding_->Release();
  binding_ = nullptr;
  // Flushed before the sink is told, so the file is complete by then. It is closed only
  // afterwards, so the sink can still switch a finished memory body to a file from its callback.
  FlushFile();
  if (sink_) sink_->ResIsFullyDownloaded(this);
  resFile_.Close();
  return S_OK;
}

}  // namespace QivTP
