// The security zones of Office Online: see seczones.h.
#include "clients/online/wincx/webapp/seczones.h"

#include <atomic>

#include "clients/kro/base/utility/policy.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/scope/kt/scope.h"
#include "plat/urlzone.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/values/uri.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

constexpr const char* kInvalid = "Invalid url or pattern";

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::vector<std::string> SplitAtDots(const std::string& host) {
  std::vector<std::string> labels;
  size_t at = 0;
  for (;;) {
    const size_t dot = host.find('.', at);
    labels.push_back(host.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
    if (dot == std::string::npos) return labels;
    at = dot + 1;
  }
}

bool SchemesAgree(const ZonePattern& b, const ZonePattern& a) {
  return a.AnyScheme() || b.AnyScheme() || Lower(a.scheme) == Lower(b.scheme);
}

std::string Text(const AnsiStr& text) { return text.GetStr() != nullptr ? text.GetStr() : ""; }

QivGuiBase::WideStr Wide(const std::string& text) { return QivGuiBase::WideStr(AnsiStr(text.c_str())); }

void ZoneTrace(const AnsiStr& line) { Trace(kTraceInfo, line); }

}  // namespace

AnsiStr SecurityZoneName(uint64_t zone) {
  // The rows of the built-in table that hold the zone names (475 to 479 hold the proxy texts).
  static constexpr int32_t kRows[] = {488, 484, 485, 486, 487};
  static constexpr const char* kNames[] = {"Local device", "Local intranet", "Trusted sites", "Internet",
                                           "Restricted sites"};
  if (zone <= 4) return GetText(kRows[zone], AnsiStr(kNames[zone]));
  return QivGuiBase::FmtArgs("%llu", static_cast<unsigned long long>(zone));
}

AnsiStr NormalizeZonePattern(const AnsiStr& pattern) {
  std::string text = Text(pattern);
  if (text.compare(0, 4, "*://") == 0) text.replace(0, 4, "-://");
  if (text.find("://") == std::string::npos) text.insert(0, "-://");
  return AnsiStr(text.c_str());
}

bool ParseZonePattern(const AnsiStr& normalised, bool unescape, ZonePattern& pattern) {
  const QivGuiBase::UriReference uri(normalised);
  pattern = ZonePattern();
  pattern.scheme = Text(uri.GetScheme());
  pattern.host = Text(unescape ? uri.GetHost() : uri.Host().Get());
  if (pattern.host.empty()) return false;
  for (std::string& label : SplitAtDots(pattern.host)) {
    if (label == "*")
      ++pattern.stars;
    else
      pattern.kept.push_back(std::move(label));
  }
  return !pattern.scheme.empty();
}

bool IsSubPattern(const ZonePattern& b, const ZonePattern& a) {
  if (b.kept.size() < a.kept.size() || !SchemesAgree(b, a)) return false;
  const size_t skip = b.kept.size() - a.kept.size();
  for (size_t i = 0; i < a.kept.size(); ++i)
    if (b.kept[i + skip] != a.kept[i]) return false;
  return true;
}

bool PatternCovers(const ZonePattern& pattern, const std::string& scheme, const std::string& host) {
  if (!pattern.AnyScheme() && Lower(pattern.scheme) != Lower(scheme)) return false;
  const std::vector<std::string> want = SplitAtDots(Lower(pattern.host)), have = SplitAtDots(Lower(host));
  const bool leading = !want.empty() && want[0] == "*";
  if (want.empty() || (leading ? have.size() < want.size() : have.size() != want.size())) return false;
  const size_t skip = have.size() - want.size();
  for (size_t i = leading ? 1 : 0; i < want.size(); ++i)
    if (want[i] != "*" && want[i] != have[i + skip]) return false;
  return true;
}

std::vector<std::string> ReadOfficeHostSuffixes() {
  AnsiStr value;
  std::vector<std::string> suffixes;
  if (!KroBase::PolicyValue("OfficeOnlineHostSuffixes").Read(value)) return suffixes;
  const std::string text = Text(value);
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(at, end - at);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '.' || piece.front() == '*')) piece.erase(0, 1);
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    if (!piece.empty()) suffixes.push_back(Lower(piece));
    at = end + 1;
  }
  return suffixes;
}

bool HostAllowedBySuffixes(const std::string& host, const std::vector<std::string>& suffixes) {
  if (suffixes.empty()) return true;
  const std::string lower = Lower(host);
  for (const std::string& suffix : suffixes) {
    if (lower == suffix) return true;
    if (lower.size() > suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        lower[lower.size() - suffix.size() - 1] == '.')
      return true;
  }
  return false;
}

// ---- The user context's side ----

void QrnUserContext::MsgSend_CheckOffice365SecZone(NativeArgs& args) {
  const KVMap& request = args.request;
  // 1
  zoneDeclined_.store(0, std::memory_order_relaxed);
  CxLockHold hold(zoneLock_);
  if (zoneDeclined_.load(std::memory_order_relaxed) != 0) {
    args.faildata = Val(MakeCodeFailData(1009, request));
    return;
  }
  // 2, 3
  const AnsiStr url = RequestText(args.indata, "url");
  const AnsiStr normalised = NormalizeZonePattern(RequestText(args.indata, "pattern"));
  // 4
  const QivGuiBase::UriReference office(url);
  const std::string officeScheme = Text(office.GetScheme()), officeHost = Text(office.GetHost());
  ZonePattern pattern;
  const bool parsed = ParseZonePattern(normalised, true, pattern);
  bool valid = parsed && pattern.stars <= 1 && !officeScheme.empty() && !officeHost.empty();
  // A login-free call must not widen a zone beyond the Office host it names: a pattern needs two
  // labels of its own, has to cover the Office address and, under a machine policy, both must lie
  // below one of the policy's host suffixes.
  if (valid) {
    std::string keptHost;
    for (const std::string& label : pattern.kept) keptHost.append(keptHost.empty() ? "" : ".").append(label);
    const std::vector<std::string> suffixes = ReadOfficeHostSuffixes();
    valid = pattern.kept.size() >= 2 && PatternCovers(pattern, officeScheme, officeHost) &&
            HostAllowedBySuffixes(keptHost, suffixes) && HostAllowedBySuffixes(officeHost, suffixes);
  }
  if (!valid) {
    args.faildata = Val(MakeFailData(request, AnsiStr(kInvalid)));
    return;
  }
  // 5
  const std::string officeAddress = officeScheme + "://" + officeHost;
  const std::string rebuilt = (pattern.AnyScheme() ? std::string("*") : pattern.scheme) + "://" + pattern.host;
  // 6
  IInternetSecurityManager* manager = nullptr;
  HRESULT hr = CoInternetCreateSecurityManager(nullptr, &manager, 0);
  if (SUCCEEDED(hr) && manager == nullptr) hr = E_FAIL;
  DWORD officeZone = 0, baseZone = 0, targetZone = 0;
  bool zonesKnown = false;
  auto fail = [&](HRESULT code) { args.faildata = Val(MakeFailDataFromHr(request, code)); };
  auto run = [&]() {
    if (FAILED(hr)) return fail(hr);
    // 7
    hr = manager->MapUrlToZone(Wide(officeAddress).GetStr(), &officeZone, 0);
    if (FAILED(hr)) return fail(hr);
    // 8
    const QivGuiBase::UriReference server(QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr("")));
    std::string baseAddress = Text(server.GetScheme()) + "://" + Text(server.Host().Get());
    if (server.Port().IsPresent()) baseAddress.append(":").append(Text(server.Port().Get()));
    hr = manager->MapUrlToZone(Wide(baseAddress).GetStr(), &baseZone, 0);
    if (FAILED(hr)) return fail(hr);
    zonesKnown = true;
    // 9
    targetZone = baseZone == URLZONE_INTERNET ? URLZONE_TRUSTED : baseZone;
    if (targetZone == officeZone) return;
    // 10
    const AnsiStr caption = GetProductDisplayName();
    const AnsiStr content = FillText(GetText(scope_per_user ? 481 : 483, AnsiStr("")),
                                     {AnsiStr(rebuilt.c_str()), SecurityZoneName(targetZone)});
    QivGuiGui::MessBox box(caption, GetText(480, AnsiStr("Adjust security zone")), content, QivGuiGui::OkCancel,
                           QivGuiGui::StdIconWarning);
    box.SetCustomText(QivGuiGui::StdReply::Ok, GetText(482, AnsiStr("Change security zone")));
    ZorelInvoker().StartAAProcess();
    // 11
    if (box.Show(QivGuiGui::StdReply::Ok) != QivGuiGui::StdReply::Ok) {
      zoneDeclined_.store(1, std::memory_order_relaxed);
      args.faildata = Val(MakeCodeFailData(1009, request));
      return;
    }
    // 12
    if (officeZone != URLZONE_INTERNET) {
      ZoneTrace(QivGuiBase::FmtArgs("QrnUserContext::MsgSend_CheckOffice365SecZone: Try remove %s from security zone %llu",
                                    officeAddress.c_str(), static_cast<unsigned long long>(officeZone)));
      manager->SetZoneMapping(officeZone, Wide(officeAddress).GetStr(), SZM_DELETE);
      // 13
      for (DWORD zone = 0; zone <= 4; ++zone) {
        IEnumString* list = nullptr;
        manager->GetZoneMappings(zone, &list, 0);
        if (list == nullptr) continue;
        HRESULT next = S_OK;
        for (;;) {
          LPOLESTR text = nullptr;
          ULONG fetched = 0;
          next = list->Next(1, &text, &fetched);
          if (next != S_OK || fetched == 0 || text == nullptr) {
            if (text != nullptr) CoTaskMemFree(text);
            break;
          }
          const AnsiStr mapping{QivGuiBase::WideStr(text)};
          ZonePattern candidate;
          if (ParseZonePattern(NormalizeZonePattern(mapping), false, candidate) && IsSubPattern(candidate, pattern)) {
            ZoneTrace(QivGuiBase::FmtArgs(
                "QrnUserContext::MsgSend_CheckOffice365SecZone: Remove subpattern %s from security zone %llu",
                mapping.GetStr(), static_cast<unsigned long long>(zone)));
            manager->SetZoneMapping(zone, text, SZM_DELETE);
          }
          CoTaskMemFree(text);
        }
        list->Release();
        if (FAILED(next)) return fail(next);
      }
    }
    // 14
    ZoneTrace(QivGuiBase::FmtArgs("QrnUserContext::MsgSend_CheckOffice365SecZone: Add %s to security zone %llu",
                                  rebuilt.c_str(), static_cast<unsigned long long>(targetZone)));
    hr = manager->SetZoneMapping(targetZone, Wide(rebuilt).GetStr(), SZM_CREATE);
    if (FAILED(hr)) {
      ZoneTrace(QivGuiBase::FmtArgs(
          "QrnUserContext::MsgSend_CheckOffice365SecZone: Add %s to security zone %llu failed: %s", rebuilt.c_str(),
          static_cast<unsigned long long>(targetZone), QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr), 0, 1).GetStr()));
      return fail(hr);
    }
    // 15
    if (baseZone == URLZONE_INTERNET) {
      ZoneTrace(QivGuiBase::FmtArgs("QrnUserContext::MsgSend_CheckOffice365SecZone: Add %s to security zone %llu",
                                    baseAddress.c_str(), static_cast<unsigned long long>(targetZone)));
      hr = manager->SetZoneMapping(targetZone, Wide(baseAddress).GetStr(), SZM_CREATE);
      if (FAILED(hr)) {
        ZoneTrace(QivGuiBase::FmtArgs("QrnUserContext::MsgSend_CheckOffice365SecZone: Add %s to security zone %llu: %s",
                                      baseAddress.c_str(), static_cast<unsigned long long>(targetZone),
                                      QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr), 0, 1).GetStr()));
        return fail(hr);
      }
    }
  };
  run();
  // 16
  if (manager != nullptr) manager->Release();
  if (zonesKnown && args.faildata.GetType() == QivGuiBase::VAL_DIC) {
    KVMap detail;
    detail.SetEntry(AnsiStr("officeurlzoneid"), Val(static_cast<int32_t>(officeZone)));
    detail.SetEntry(AnsiStr("officeurlzone"), Val(SecurityZoneName(officeZone)));
    detail.SetEntry(AnsiStr("baseurlzoneid"), Val(static_cast<int32_t>(baseZone)));
    detail.SetEntry(AnsiStr("baseurlzone"), Val(SecurityZoneName(baseZone)));
    detail.SetEntry(AnsiStr("baseurlzonetargetid"), Val(static_cast<int32_t>(targetZone)));
    detail.SetEntry(AnsiStr("baseurlzonetarget"), Val(SecurityZoneName(targetZone)));
    KVMap failure = args.faildata.GetDic();
    failure.SetEntry(AnsiStr("detail"), Val(detail));
    args.faildata = Val(failure);
  }
  // 17: the lock goes with hold.
}

}  // namespace CX
