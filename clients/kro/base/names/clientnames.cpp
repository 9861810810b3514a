#include "clients/kro/base/names/clientnames.h"

#include "clients/kro/base/names/concat_internal.h"
#include "clients/scope/kt/scope.h"

namespace KroBase {

using Internal::Concat;
using Internal::Part;

namespace {

AnsiStr ClassName(const char* head) { return Concat({Part(head), Part(scope_techname)}); }
AnsiStr ProcessName(const char* code) {
  return Concat({Part(scope_techname_exec), Part(code), Part(scope_techname_vers)});
}

}  // namespace

AnsiStr GetCXClassName() { return ClassName("ZORELCX"); }
AnsiStr GetUIClassName() { return ClassName("ZORELUI"); }
AnsiStr GetOXClassName() { return ClassName("ZORELOX"); }
AnsiStr GetHotSwitchClassName() { return ClassName("ZORELHS"); }
AnsiStr GetSXClassName() { return ClassName("ZORELSX"); }
AnsiStr GetBXClassName() { return ClassName("ZORELBX"); }
AnsiStr GetINClassName() { return ClassName("ZORELIN"); }
AnsiStr GetMapiConvClassName() { return ClassName("ZORELCV"); }
AnsiStr GetMapiMoveClassName() { return ClassName("ZORELMV"); }
AnsiStr GetMapiSyncClassName() { return ClassName("ZORELSY"); }
AnsiStr GetSapClassName() { return ClassName("QuendrixSap"); }
AnsiStr GetOXPaneName() { return ClassName("QuendrixPane"); }
// The head is spelt as the bulletin host has always registered it.
WideStr GetBulletinClassW() { return WideStr(ClassName("BulltinHost")); }

AnsiStr GetCXProcessName() { return ProcessName("CX"); }
AnsiStr GetUIProcessName() { return ProcessName("UI"); }
AnsiStr GetINProcessName() { return ProcessName("IN"); }
AnsiStr GetCXProcessHeadKT() { return Concat({Part("Quendrix"), Part("Zorel"), Part("CX")}); }
AnsiStr GetCXProcessHeadKW() { return Concat({Part("Quendrix"), Part("Cloud"), Part("CX")}); }

bool IsZorelCXProcess(const AnsiStr& path) {
  return AnsiStr::Compare(QivGuiBase::File(path).GetBasename(), GetCXProcessName(), true) == 0;
}

bool IsZorelUIProcess(const AnsiStr& path) {
  return AnsiStr::Compare(QivGuiBase::File(path).GetBasename(), GetUIProcessName(), true) == 0;
}

bool IsZorelProcess(const AnsiStr& name) {
  return AnsiStr::Compare(name, GetUIProcessName(), true) == 0 || AnsiStr::Compare(name, GetCXProcessName(), true) == 0 ||
         AnsiStr::Compare(name, GetINProcessName(), true) == 0;
}

bool IsZorelProcess() { return IsZorelProcess(QivGuiBase::App::GetName()); }
bool IsZorelPluginProcess() { return IsZorelProcess(); }

bool Is64BitOS() { return true; }

}  // namespace KroBase
