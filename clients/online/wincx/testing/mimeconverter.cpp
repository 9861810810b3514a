// A stand-in for Outlook's MIME converter library, made by COM (DllGetClassObject) or loaded from its
// file: the converter session's MAPIToMIMEStm writes the MAPI message as MIME, read through the
// message's properties, recipient table and attachments: From, To, Cc (Bcc with CCSF_INCLUDE_BCC),
// Subject, Date and Message-ID, the text body in UTF-8 and Base64, with CCSF_USE_RTF and an HTML body
// also that body as the text's alternative, then every attachment with its file name, in Base64.
// Before them it writes what it was asked with: X-Flags (hexadecimal), X-Encoding, X-Format, X-Wrap
// and X-Address-Book ("set" or "none").
//
// QIVMIME_REFUSE, a list of flag numbers in hexadecimal between commas, each optionally followed by
// "@book" or "@nobook", makes the conversions with exactly those flags (with or without an address
// book) fail, as a message that cannot be converted with its RTF body. QIVMIME_LOG names a file to
// which every conversion adds a line "FLAGS book|nobook".
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clients/online/wincx/import/convertersession.h"
#include "plat/systime.h"

namespace {

// ---- the texts ----

std::string MimeUtf8(const WCHAR* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const WCHAR* c = text; *c != 0; ++c) {
    uint32_t code = *c;
    if (code >= 0xD800 && code < 0xDC00 && c[1] >= 0xDC00 && c[1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (c[1] - 0xDC00);
      ++c;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

std::string MimeBase64(const std::string& bytes, size_t wrap) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t a = static_cast<unsigned char>(bytes[i]);
    const uint32_t b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const uint32_t c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    const uint32_t group = (a << 16) | (b << 8) | c;
    char quad[4] = {kDigits[(group >> 18) & 63], kDigits[(group >> 12) & 63],
                    i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=', i + 2 < bytes.size() ? kDigits[group & 63] : '='};
    for (char q : quad) {
      if (wrap != 0 && column == wrap) {
        out += "\r\n";
        column = 0;
      }
      out += q;
      ++column;
    }
  }
  return out;
}

// A header's text: as it is when it is printable ASCII, else one encoded word of RFC 2047.
std::string MimeHeaderText(const std::string& text) {
  bool plain = true;
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E) plain = false;
  return plain ? text : "=?utf-8?B?" + MimeBase64(text, 0) + "?=";
}

// "Name <address>", the name quoted when it holds specials.
std::string MimeMailbox(const std::string& name, const std::string& address) {
  if (address.empty()) return MimeHeaderText(name);
  if (name.empty() || name == address) return "<" + address + ">";
  std::string shown = MimeHeaderText(name);
  if (shown == name && name.find_first_of("()<>[]:;@\\,.\"") != std::string::npos) {
    std::string quoted = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    shown = quoted + "\"";
  }
  return shown + " <" + address + ">";
}

// ---- the message's properties ----

constexpr ULONG kMimeSubject = PROP_TAG(PT_UNICODE, 0x0037u);
constexpr ULONG kMimeSenderName = PROP_TAG(PT_UNICODE, 0x0C1Au);
constexpr ULONG kMimeSenderAddress = PROP_TAG(PT_UNICODE, 0x0C1Fu);
constexpr ULONG kMimeSenderSmtp = PROP_TAG(PT_UNICODE, 0x5D01u);
constexpr ULONG kMimeSubmitTime = PROP_TAG(PT_SYSTIME, 0x0039u);
constexpr ULONG kMimeDeliveryTime = PROP_TAG(PT_SYSTIME, 0x0E06u);
constexpr ULONG kMimeMessageId = PROP_TAG(PT_UNICODE, 0x1035u);
constexpr ULONG kMimeBody = PROP_TAG(PT_UNICODE, 0x1000u);
constexpr ULONG kMimeHtml = PROP_TAG(PT_BINARY, 0x1013u);
constexpr ULONG kMimeDisplayName = PROP_TAG(PT_UNICODE, 0x3001u);
constexpr ULONG kMimeEmailAddress = PROP_TAG(PT_UNICODE, 0x3003u);
constexpr ULONG kMimeSmtpAddress = PROP_TAG(PT_UNICODE, 0x39FEu);
constexpr ULONG kMimeRecipientType = PROP_TAG(PT_LONG, 0x0C15u);
constexpr ULONG kMimeLongFileName = PROP_TAG(PT_UNICODE, 0x3707u);
constexpr ULONG kMimeFileName = PROP_TAG(PT_UNICODE, 0x3704u);
constexpr ULONG kMimeAttachData = PROP_TAG(PT_BINARY, 0x3701u);
constexpr ULONG kMimeAttachTag = PROP_TAG(PT_UNICODE, 0x370Eu);
constexpr ULONG kMimeAttachMethod = PROP_TAG(PT_LONG, 0x3705u);

// One object's values of the tags asked for, found by tag.
class MimeProps {
 public:
  MimeProps(IMAPIProp* object, std::vector<ULONG> tags) {
    std::vector<ULONG> array(tags.size() + 1);
    array[0] = static_cast<ULONG>(tags.size());
    for (size_t i = 0; i < tags.size(); ++i) array[i + 1] = tags[i];
    if (object != nullptr) object->GetProps(reinterpret_cast<LPSPropTagArray>(array.data()), MAPI_UNICODE, &count_, &values_);
  }
  MimeProps(LPSPropValue values, ULONG count) : borrowed_(true), values_(values), count_(count) {}
  ~MimeProps() {
    if (!borrowed_) MAPIFreeBuffer(values_);
  }
  MimeProps(const MimeProps&) = delete;
  MimeProps& operator=(const MimeProps&) = delete;
  const SPropValue* Find(ULONG tag) const {
    for (ULONG i = 0; values_ != nullptr && i < count_; ++i)
      if (values_[i].ulPropTag == tag) return &values_[i];
    return nullptr;
  }
  std::string Text(ULONG tag) const {
    const SPropValue* value = Find(tag);
    return value != nullptr ? MimeUtf8(value->Value.lpszW) : std::string();
  }
  std::string Bytes(ULONG tag) const {
    const SPropValue* value = Find(tag);
    return value != nullptr && value->Value.bin.lpb != nullptr
               ? std::string(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb)
               : std::string();
  }
  LONG Long(ULONG tag, LONG otherwise) const {
    const SPropValue* value = Find(tag);
    return value != nullptr ? value->Value.l : otherwise;
  }

 private:
  bool borrowed_ = false;
  LPSPropValue values_ = nullptr;
  ULONG count_ = 0;
};

// RFC 5322's date of a FILETIME, in UTC.
std::string MimeDate(const FILETIME& time) {
  SYSTEMTIME s{};
  if (!FileTimeToSystemTime(&time, &s)) return std::string();
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d +0000", kDays[s.wDayOfWeek % 7], s.wDay,
                kMonths[(s.wMonth + 11) % 12], s.wYear, s.wHour, s.wMinute, s.wSecond);
  return text;
}

// The rows of a table with the columns asked for; empty when there is no table.
struct MimeRows {
  LPSRowSet rows = nullptr;
  ~MimeRows() { FreeProws(rows); }
};

bool MimeReadTable(IMAPITable* table, std::vector<ULONG> columns, MimeRows& into) {
  if (table == nullptr) return false;
  std::vector<ULONG> array(columns.size() + 1);
  array[0] = static_cast<ULONG>(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) array[i + 1] = columns[i];
  const HRESULT read = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(array.data()), nullptr, nullptr, 0,
                                      &into.rows);
  table->Release();
  return SUCCEEDED(read);
}

bool MimeRefused(ULONG flags, bool book) {
  const char* refused = std::getenv("QIVMIME_REFUSE");
  if (refused == nullptr) return false;
  std::string list = refused;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = list.find(',', start);
    const std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = entry.find('@');
    const std::string number = entry.substr(0, at);
    const std::string when = at == std::string::npos ? std::string() : entry.substr(at + 1);
    if (!number.empty() && std::strtoul(number.c_str(), nullptr, 16) == flags &&
        (when.empty() || (when == "book") == book))
      return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

void MimeLog(ULONG flags, bool book) {
  const char* log = std::getenv("QIVMIME_LOG");
  if (log == nullptr) return;
  if (FILE* file = std::fopen(log, "a")) {
    std::fprintf(file, "%lX %s\n", static_cast<unsigned long>(flags), book ? "book" : "nobook");
    std::fclose(file);
  }
}

class MimeSession final : public IConverterSession {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = iid == IID_IUnknown || iid == IID_IConverterSession ? static_cast<IConverterSession*>(this) : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE SetAdrBook(IAddrBook* book) override {
    if (book != nullptr) book->AddRef();
    if (book_ != nullptr) book_->Release();
    book_ = book;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetEncoding(ULONG encoding) override {
    encoding_ = encoding;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PlaceHolder1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MIMEToMAPI(IStream*, IMessage*, const char*, ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MAPIToMIMEStm(IMessage* message, IStream* stream, ULONG flags) override {
    if (message == nullptr || stream == nullptr) return E_INVALIDARG;
    MimeLog(flags, book_ != nullptr);
    if (MimeRefused(flags, book_ != nullptr)) return E_FAIL;
    const std::string text = Write(message, flags);
    ULONG wrote = 0;
    return stream->Write(text.data(), static_cast<ULONG>(text.size()), &wrote);
  }
  HRESULT STDMETHODCALLTYPE PlaceHolder2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PlaceHolder3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PlaceHolder4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTextWrapping(BOOL wrap, ULONG width) override {
    wrap_ = wrap ? width : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSaveFormat(ULONG format) override {
    format_ = format;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PlaceHolder5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetCharset(BOOL, void*, ULONG) override { return S_OK; }

 private:
  ~MimeSession() {
    if (book_ != nullptr) book_->Release();
  }

  std::string Write(IMessage* message, ULONG flags) const {
    const MimeProps props(message, {kMimeSubject, kMimeSenderName, kMimeSenderAddress, kMimeSenderSmtp, kMimeSubmitTime,
                                    kMimeDeliveryTime, kMimeMessageId, kMimeBody, kMimeHtml});
    const size_t wrap = wrap_ != 0 ? wrap_ : 76;
    char asked[200];
    std::snprintf(asked, sizeof asked,
                  "X-Flags: %lX\r\nX-Encoding: %lu\r\nX-Format: %lu\r\nX-Wrap: %lu\r\nX-Address-Book: %s\r\n",
                  static_cast<unsigned long>(flags), static_cast<unsigned long>(encoding_),
                  static_cast<unsigned long>(format_), static_cast<unsigned long>(wrap_), book_ != nullptr ? "set" : "none");
    std::string out = asked;
    std::string senderAddress = props.Text(kMimeSenderSmtp);
    if (senderAddress.empty()) senderAddress = props.Text(kMimeSenderAddress);
    if (!props.Text(kMimeSenderName).empty() || !senderAddress.empty())
      out += "From: " + MimeMailbox(props.Text(kMimeSenderName), senderAddress) + "\r\n";
    // The recipients by their type: 1 To, 2 Cc, 3 Bcc.
    std::string lists[3];
    IMAPITable* recipients = nullptr;
    MimeRows rows;
    if (SUCCEEDED(message->GetRecipientTable(MAPI_UNICODE, &recipients)) &&
        MimeReadTable(recipients, {kMimeDisplayName, kMimeEmailAddress, kMimeSmtpAddress, kMimeRecipientType}, rows) &&
        rows.rows != nullptr) {
      for (ULONG i = 0; i < rows.rows->cRows; ++i) {
        const MimeProps row(rows.rows->aRow[i].lpProps, rows.rows->aRow[i].cValues);
        const LONG type = row.Long(kMimeRecipientType, 1);
        if (type < 1 || type > 3) continue;
        std::string address = row.Text(kMimeSmtpAddress);
        if (address.empty()) address = row.Text(kMimeEmailAddress);
        std::string& list = lists[type - 1];
        if (!list.empty()) list += ", ";
        list += MimeMailbox(row.Text(kMimeDisplayName), address);
      }
    }
    if (!lists[0].empty()) out += "To: " + lists[0] + "\r\n";
    if (!lists[1].empty()) out += "Cc: " + lists[1] + "\r\n";
    if (!lists[2].empty() && (flags & CCSF_INCLUDE_BCC) != 0) out += "Bcc: " + lists[2] + "\r\n";
    out += "Subject: " + MimeHeaderText(props.Text(kMimeSubject)) + "\r\n";
    const SPropValue* time = props.Find(kMimeSubmitTime);
    if (time == nullptr) time = props.Find(kMimeDeliveryTime);
    if (time != nullptr) out += "Date: " + MimeDate(time->Value.ft) + "\r\n";
    if (!props.Text(kMimeMessageId).empty()) out += "Message-ID: " + props.Text(kMimeMessageId) + "\r\n";
    out += "MIME-Version: 1.0\r\n";

    // The body: the text, with an HTML alternative when RTF was allowed.
    const std::string html = (flags & CCSF_USE_RTF) != 0 ? props.Bytes(kMimeHtml) : std::string();
    std::string body = "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                       MimeBase64(props.Text(kMimeBody), wrap) + "\r\n";
    if (!html.empty()) {
      const std::string inner = "=_alternative_" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFF);
      body = "Content-Type: multipart/alternative; boundary=\"" + inner + "\"\r\n\r\n--" + inner + "\r\n" + body + "--" +
             inner + "\r\nContent-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             MimeBase64(html, wrap) + "\r\n--" + inner + "--\r\n";
    }
    IMAPITable* table = nullptr;
    MimeRows attachments;
    if (FAILED(message->GetAttachmentTable(MAPI_UNICODE, &table)) ||
        !MimeReadTable(table, {PR_ATTACH_NUM}, attachments) || attachments.rows == nullptr ||
        attachments.rows->cRows == 0)
      return out + body;
    const std::string outer = "=_mixed_" + std::to_string(reinterpret_cast<uintptr_t>(message) & 0xFFFF);
    out += "Content-Type: multipart/mixed; boundary=\"" + outer + "\"\r\n\r\n--" + outer + "\r\n" + body;
    for (ULONG i = 0; i < attachments.rows->cRows; ++i) {
      const MimeProps row(attachments.rows->aRow[i].lpProps, attachments.rows->aRow[i].cValues);
      IAttach* attach = nullptr;
      if (FAILED(message->OpenAttach(static_cast<ULONG>(row.Long(PR_ATTACH_NUM, 0)), nullptr, 0, &attach))) continue;
      const MimeProps part(attach, {kMimeLongFileName, kMimeFileName, kMimeDisplayName, kMimeAttachData, kMimeAttachTag,
                                    kMimeAttachMethod});
      attach->Release();
      std::string name = part.Text(kMimeLongFileName);
      if (name.empty()) name = part.Text(kMimeFileName);
      if (name.empty()) name = part.Text(kMimeDisplayName);
      std::string type = part.Text(kMimeAttachTag);
      if (type.empty()) type = "application/octet-stream";
      const std::string shown = MimeHeaderText(name);
      out += "--" + outer + "\r\nContent-Type: " + type + "; name=\"" + shown +
             "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + shown +
             "\"\r\n\r\n" + MimeBase64(part.Bytes(kMimeAttachData), wrap) + "\r\n";
    }
    return out + "--" + outer + "--\r\n";
  }

  std::atomic<long> refs_{1};
  IAddrBook* book_ = nullptr;
  ULONG encoding_ = 0;
  ULONG format_ = 0;
  ULONG wrap_ = 0;
};

class MimeFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = iid == IID_IUnknown || iid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
    return *object != nullptr ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* session = new MimeSession;
    const HRESULT result = session->QueryInterface(iid, object);
    session->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

MimeFactory g_mimeFactory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid,
                                                                                               void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(classId == CLSID_IConverterSession)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_mimeFactory.QueryInterface(iid, object);
}
