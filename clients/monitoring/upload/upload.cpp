// The upload operations of MonPersistence: monitoring data batches and support files.
#include <cstdio>

#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/monitoring/persistence/apmpersist.h"
#include "clients/monitoring/persistence/monpersistence.h"
#include "clients/monitoring/upload/httppost.h"
#include "clients/monitoring/upload/monhttp.h"
#include "clients/monitoring/upload/sender.h"
#include "clients/monitoring/upload/statustext.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/uri.h"
#include "qiv/oss/httpclient/client/httpclient.h"

namespace Monitoring {

namespace {

constexpr unsigned kCategory = 4096;

void Trace(unsigned level, const char* format, const char* text) {
  char line[1200];
  std::snprintf(line, sizeof line, format, text);
  QivGuiTrace::TraceMsg(kCategory, level, __FILE__, __LINE__, line);
}

void Trace(unsigned level, const char* format, const char* a, const char* b) {
  char line[1200];
  std::snprintf(line, sizeof line, format, a, b);
  QivGuiTrace::TraceMsg(kCategory, level, __FILE__, __LINE__, line);
}

void TraceError(const char* format, const char* text) {
  char line[1200];
  std::snprintf(line, sizeof line, format, text);
  QivGuiTrace::TraceLastError(kCategory, 4, __FILE__, __LINE__, line);
}

}  // namespace

AnsiStr MonitoringUserAgent() {
  return KroBase::ScopedDispTier() + "/23.0.3.4 " + QivGuiBase::ExtendedQuote(QivGuiBase::System::GetName(), '(', ')');
}

bool SendMonitoringData(const AnsiStr& url, const AnsiStr& body, AnsiStr& response, AnsiStr& error) {
  error = AnsiStr();
  response = AnsiStr();
  LONG status = 0;
  QivOssHttpCli::HttpClient client;
  HRESULT hr = client.Init(QivOssHttpCli::HttpClientXmlHttp);
  if (SUCCEEDED(hr)) hr = client.SetOption(QivOssHttpCli::HttpOptionVerifyPeer, true);
  if (SUCCEEDED(hr)) hr = client.Open("POST", url, false);
  if (SUCCEEDED(hr)) hr = client.SetRequestHeader("User-Agent", MonitoringUserAgent());
  if (SUCCEEDED(hr)) hr = client.SendText(body.GetStr());
  if (SUCCEEDED(hr)) hr = client.GetStatus(&status);
  if (SUCCEEDED(hr) && status >= 200 && status <= 299) {
    hr = client.GetResponseText(response);
    if (SUCCEEDED(hr)) return true;
  }
  if (FAILED(hr)) error = client.GetLastErrorMessage();
  if (error.IsInvalid() && status >= 400) {
    char text[48];
    std::snprintf(text, sizeof text, "upload failed: HTTP %ld", static_cast<long>(status));
    error = text;
  }
  if (error.IsInvalid() && FAILED(hr)) error = KroBase::GetCleanErrorMessage(hr, 0);
  // A bare host name would read as the error itself; the caller then names the failure.
  if (error.IsValid()) error = KroBase::Annotate(error, QivGuiBase::UriReference(url).GetHost());
  return false;
}

int64_t MonPersistence::Upload(uint32_t application, IMonitoringHttp* http, QivGuiGui::BaseText* state,
                               QivGuiGui::BaseText* data, QivGuiGui::BaseText* result) {
  uint32_t length = kBufferSize;
  bool recovered = false;
  if (uploaded && !recoveredExhausted) {
    if (APMWebRecoverGetApplicationData(persistence, buffer, &length)) {
      recovered = true;
    } else {
      recoveredExhausted = true;
      length = kBufferSize;
    }
  }
  if (!recovered && APMWebHasData(application) <= 0) {
    ShowStatusText(state, "Idle");
    ShowStatusText(data, AnsiStr());
    ShowStatusText(result, AnsiStr());
    bufferLength = 0;
    return 0;
  }
  ShowStatusText(state, recovered ? "Recovered" : "Uploaded");
  if (!recovered && APMWebGetData(application, buffer, &length) <= 0) return 0;
  if (length > kBufferSize) {
    char text[120];
    std::snprintf(text, sizeof text, "Monitoring data size: %u (returned by APM API). Buffer size: %u", length,
                  kBufferSize);
    ShowStatusText(data, text);
    ShowStatusText(result, AnsiStr());
    bufferLength = 0;
    Trace(4, "|amIO|failed     |%.1000s|", text);
    return 0;
  }
  bufferLength = length;
  const AnsiStr body(buffer, length);
  ShowStatusText(data, body);

  AnsiStr error;
  AnsiStr response;
  bool sent = false;
  if (http) {
    sent = SUCCEEDED(http->Post(error, url, body, response));
  } else {
    sent = SendMonitoringData(url, body, response, error);
  }
  if (sent) {
    if (recovered) {
      APMWebRecoverConfirmData(persistence);
    } else {
      uploaded = true;
      APMWebSetData(application, response.GetStr(), response.GetLen());
    }
    ShowStatusText(result, response);
    return static_cast<int64_t>(body.GetLen());
  }
  if (error.IsInvalid()) error = "Unable to upload monitoring data";
  ShowStatusText(result, error);
  ShowStatusText(state, "Failed");
  Trace(4, "|amIO|failed     |%.1000s|", error.GetStr());
  return 0;
}

int64_t MonPersistence::Support(IMonitoringHttp* http) {
  if (support.GetName().IsInvalid() || !support.Exists()) return 0;
  QivGuiBase::Store<AnsiStr> directories;
  QivGuiBase::Store<AnsiStr> files;
  if (!support.GetContent(directories, files)) {
    TraceError("|amIO|support    |read|%.1000s|", support.GetName().GetStr());
    return 0;
  }
  ProcessCompression();

  int64_t count = 0;
  int64_t bytes = 0;
  static const char* const kPatterns[3] = {"*.zip", "*.txt", "*.png"};
  static const char* const kTypes[3] = {"application/zip", "text/plain", "image/png"};
  for (unsigned i = 1; i <= directories.GetCount(); ++i) {
    const QivGuiBase::Directory sub(support, directories.GetValue(i), QivGuiBase::OutsideNameTag());
    if (sub.GetName().IsInvalid()) continue;
    for (const char* pattern : kPatterns) PickupPending(sub, count, bytes, pattern, nullptr, nullptr);
  }
  PersistStatus(AnsiStr(), count, bytes);

  AnsiStr error;
  int64_t doneFiles = 0;
  int64_t doneBytes = 0;
  for (unsigned i = 1; i <= directories.GetCount(); ++i) {
    for (unsigned p = 0; p < 3; ++p)
      ProcessPending(http, error, directories.GetValue(i), doneFiles, doneBytes, kPatterns[p], kTypes[p]);
  }
  PersistStatus(error, doneFiles, doneBytes);
  return doneBytes;
}

void MonPersistence::ProcessPending(IMonitoringHttp*, AnsiStr& error, const AnsiStr& name, int64_t& doneFiles,
                                    int64_t& doneBytes, const AnsiStr& pattern, const AnsiStr& mimeType) {
  // Names come from listing our own support directory; a name that is no single component is skipped.
  const QivGuiBase::Directory directory(support, name, QivGuiBase::OutsideNameTag());
  if (directory.GetName().IsInvalid()) return;
  int64_t count = 0;
  int64_t size = 0;
  QivGuiBase::Store<AnsiStr> list;
  AnsiStr key;
  if (!PickupPending(directory, count, size, pattern, &list, &key)) return;
  PersistStatus(error, doneFiles + count, doneBytes + size);
  for (unsigned i = 1; i <= list.GetCount(); ++i) {
    const QivGuiBase::File file(list.GetValue(i));
    const long long fileSize = file.GetSize();
    const AnsiStr tail = file.GetTail();
    const AnsiStr target = url + "?ReportContent" + "&filename=" + QivGuiBase::EscapeURL(tail) +
                           "&mimetype=" + QivGuiBase::EscapeURL(mimeType) + "&reportkey=" + QivGuiBase::EscapeURL(key);
    AnsiStr fileError;
    auto* post = new (std::nothrow) HttpPost(file, mimeType, target);
    bool sent = false;
    if (post) {
      sent = post->Send(fileError);
      post->Release();
    } else {
      fileError = "Out of memory";
    }
    if (sent) {
      doneFiles += 1;
      doneBytes += fileSize > 0 ? fileSize : 0;
      if (file.Remove(false)) {
        Trace(2, "|amIO|upload     |done|%.1000s|", tail.GetStr());
      } else {
        TraceError("|amIO|cleanup    |remove|%.1000s|", file.GetName().GetStr());
      }
    } else {
      if (error.IsInvalid()) error = fileError;
      Trace(4, "|amIO|upload     |failed|%.500s|%.500s|", tail.GetStr(), fileError.GetStr());
    }
  }
}

}  // namespace Monitoring
