#include "clients/monitoring/thread/monhost.h"

#include <cstdio>
#include <new>

#include "clients/kro/base/files/tempfiles.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/registry.h"

namespace Monitoring {

namespace {

void TraceDir(const char* format, const AnsiStr& module, const AnsiStr& error) {
  char line[1200];
  std::snprintf(line, sizeof line, format, module.GetStr(), error.GetStr());
  QivGuiTrace::TraceMsg(4096, 4, __FILE__, __LINE__, line);
}

AnsiStr Lower(const AnsiStr& text) {
  char* buffer = nullptr;
  AnsiStr copy(text.GetLen(), buffer);
  for (unsigned i = 0; i < text.GetLen(); ++i) {
    char c = text.GetStr()[i];
    buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return copy;
}

}  // namespace

uint32_t MonitoringHost::InitAM(const AnsiStr& name, const AnsiStr& kind, const AnsiStr& module,
                                const KroBase::WsContext& context, const AnsiStr& target, bool, Directory* supportOut) {
  ExitAM(false);
  const AnsiStr& href = context.GetDomainHref();
  if (name.IsInvalid() || href.IsInvalid() || kind.IsInvalid() || module.IsInvalid()) return 0;
  const AnsiStr area = Lower(AnsiStr("AM") + module);
  HRESULT result = S_OK;
  AnsiStr error;
  Directory source = KroBase::CreateCXDataDir(area, href, context.GetUserId(), &result, &error);
  if (FAILED(result)) source = Directory();
  Directory support;
  if (supportOut) {
    HRESULT supportResult = S_OK;
    AnsiStr supportError;
    support = KroBase::CreateCXDataDir("support", href, context.GetUserId(), &supportResult, &supportError);
    if (FAILED(supportResult)) support = Directory();
    *supportOut = support;
    if (support.GetName().IsInvalid()) TraceDir("|amIO|support |%.100s|dir creation|%.1000s|", module, supportError);
  }
  if (source.GetName().IsInvalid()) TraceDir("|amIO|source  |%.100s|dir creation|%.1000s|", module, error);
  if (source.GetName().IsValid()) persistence = new (std::nothrow) MonPersistence(source, support, target);
  if (persistence) {
    application = new (std::nothrow) MonApplication(persistence->persistence, name, href, kind, module);
    if (application && application->GetId() == 0) {
      delete application;
      application = nullptr;
    }
  }
  if (!application) return 0;
  key = href;
  return application->GetId();
}

void MonitoringHost::ExitAM(bool) {
  delete application;
  application = nullptr;
  delete persistence;
  persistence = nullptr;
  key = AnsiStr();
}

AnsiStr MonitoringHost::ReadTarget(const KroBase::WsContext& context) {
  QivGuiBase::Registry key = context.GetKey();
  if (key.Read(AnsiStr(), "UserTelemetry", 0u, false) == 10u) return AnsiStr();
  key.Reduce();
  const AnsiStr target = key.Read(AnsiStr(), "DomainTelemetry", AnsiStr());
  if (target.IsInvalid() || context.GetDomainHref().IsInvalid()) return AnsiStr();
  return target;
}

}  // namespace Monitoring
