#include "clients/kro/base/names/scoped.h"

#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/concat_internal.h"
#include "clients/scope/kt/scope.h"

namespace KroBase {

using Internal::Concat;
using Internal::Part;

namespace {

constexpr const char kWebClient[] = "HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\";

AnsiStr Comdot(const char* head) { return Concat({Part(head), Part(scope_techname_low)}); }
AnsiStr Pascal(const char* head) { return Concat({Part(head), Part(scope_techname_exec), Part(scope_techname_vers)}); }
AnsiStr PascalMiddle(const char* middle) {
  return Concat({Part(scope_techname_exec), Part(middle), Part(scope_techname_vers)});
}
Registry Key(const char* fixed, const char* branch, const char* constant) {
  return Registry(Concat({Part(fixed), Part(branch), Part(constant)}));
}

}  // namespace

AnsiStr ScopedDispTier() { return Concat({Part(scope_dispname_full), Part(" Client")}); }

AnsiStr ScopedIdComdotAB() { return Comdot("com.quendrix.zorelsystray"); }
AnsiStr ScopedIdComdotAG() { return Comdot("com.quendrix.systray"); }
AnsiStr ScopedIdComdotFI() { return Comdot("com.quendrix.finderinjector"); }
AnsiStr ScopedIdComdotFX() { return Comdot("com.quendrix.finderextension"); }
AnsiStr ScopedIdComdotNM() { return Comdot("com.quendrix.nmhost"); }
AnsiStr ScopedIdComdotSP() { return Comdot("com.quendrix."); }

AnsiStr ScopedIdPascalAX() { return Pascal("ax"); }
AnsiStr ScopedIdPascalBX() { return Pascal("SafariExtension"); }
AnsiStr ScopedIdPascalCC() { return PascalMiddle("AdobeCCExtensions"); }
AnsiStr ScopedIdPascalFX() { return Pascal("FinderSync"); }
AnsiStr ScopedIdPascalNM() { return PascalMiddle("NM"); }
AnsiStr ScopedIdPascalNP() { return Pascal("np"); }
AnsiStr ScopedIdPascalNX() { return Pascal("nx"); }
AnsiStr ScopedIdPascalOX() { return Pascal("ox"); }
AnsiStr ScopedIdPascalSAP() { return Pascal("sap"); }
AnsiStr ScopedIdPascalSX() { return Pascal("sx"); }

Registry ScopedKeyConfig() { return Key(kWebClient, "ConfigValues\\", scope_subkey_qz); }
Registry ScopedKeySettings() { return Key(kWebClient, "BaseSettings\\", scope_subkey_qz); }
Registry ScopedKeyStrings() { return Key(kWebClient, "LangStrings\\", scope_subkey_qz); }
Registry ScopedKeyTrusted() { return Key(kWebClient, "TrustedSites\\", scope_subkey_qz); }
Registry ScopedKeySetups() { return Key(kWebClient, "Setups\\", scope_subkey_qz); }
Registry ScopedKeySetupsLM() {
  return Key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quendrix\\WebClient\\", "Setups\\", scope_subkey_qz);
}
Registry ScopedKeySetupsNX() { return Key(kWebClient, "Setups\\", scope_subkey_notesext_qz); }
Registry ScopedKeyExpExt() { return Key(kWebClient, "Systray\\", scope_subkey_expext_qz); }
Registry ScopedKeyLegacy() { return Key(kWebClient, "Systray\\", scope_subkey_legacy_qz); }

Registry ScopedKeyInstall() {
  return Registry(QivGuiBase::RegistryCompany, Concat({Part(GetUIProcessName()), Part("\\autoupdate")}));
}

WideStr ScopedKeySetupsW() {
  const AnsiStr path = ScopedKeySetups().GetPath();
  QivGuiBase::SliceIterator slices(path, "\\");
  if (!slices.ToNext() || slices.IsLast()) return WideStr();
  return WideStr(path.GetTail(slices.GetSlice().GetLen() + 1));
}

}  // namespace KroBase
