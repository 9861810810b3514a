// The values of this product scope. Texts and non-zero numbers are static data and the rest is
// zero-initialised, so every importer sees them before any code of its own runs.
#include "clients/scope/kt/scope.h"
#include "scope_settings.h"

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/gui/module/dllcontext.h"

extern "C" {

const char* const scope_dispname = "Zorel";
const char* const scope_dispname_full = "Quendrix Zorel 2023";
const char* const scope_exid_chrome = "pkdmehbjcnaoigflpkdmehbjcnaoigfl";
const char* const scope_exid_edge = "gjnbkpcmdfholeaigjnbkpcmdfholeai";
const char* const scope_exid_firefox = QIV_SCOPE_EXID_FIREFOX;
const char* const scope_exid_tbird = QIV_SCOPE_EXID_TBIRD;
const char* const scope_help_default = QIV_SCOPE_HELP_DEFAULT;
const char* const scope_help_kro_de = "";
const char* const scope_help_kro_en = "";
const char* const scope_help_opt_de = "";
const char* const scope_help_opt_en = "";
const char* const scope_href_default = "";
const uint32_t scope_index = 6;
const uint32_t scope_pdf_default = 0;
// The per-user edition is built from this source with QIV_SCOPE_PER_USER set (tests use one).
#ifndef QIV_SCOPE_PER_USER
#define QIV_SCOPE_PER_USER false
#endif
const bool scope_per_user = QIV_SCOPE_PER_USER;
const int64_t scope_productsuite = 6;
const char* const scope_regval_crx_ep_qz = "QuendrixZorelCRXEP";
const char* const scope_regval_crx_qz = "QuendrixZorelCRX";
const char* const scope_regval_nm_qz = "QuendrixZorelNM23";
const char* const scope_regval_tb_xpi_qz = "QuendrixZorelTBXPI";
const char* const scope_regval_xpi_ep_qz = "QuendrixZorelXPIEP";
const char* const scope_regval_xpi_qz = "QuendrixZorelXPI";
const char* const scope_subkey = "Zorel";
const char* const scope_subkey_expext_qz = "ZorelExpExt23";
const char* const scope_subkey_legacy_qz = "Quendrix Zorel Systray 2023";
const char* const scope_subkey_notesext_qz = "Notes23";
const char* const scope_subkey_qz = "Grandline23";
const char* const scope_subkey_vers = "Zorel23";
const char* const scope_techname = "KT23";
const char* const scope_techname_exec = "QuendrixZorel";
const char* const scope_techname_low = "kt23";
const char* const scope_techname_name = "KT";
const char* const scope_techname_prog = "ZorelKT23";
const char* const scope_techname_tier = "ZorelClient";
const char* const scope_techname_uri = QIV_SCOPE_TECHNAME_URI;
const char* const scope_techname_vers = "23";
const uint32_t scope_thumbs_default = 0;
const uint32_t scope_token_default = 0;
const char* const scope_update_pushcondition = QIV_SCOPE_UPDATE_PUSHCONDITION;
const bool scope_uses_servicepwd = false;
const char* const scope_wsid_settings = "QOZ.1.1001.1.452715";

}  // extern "C"

namespace {

void StoreModule(HINSTANCE) {}

// The library's only code: it sets up the library's module context, as every library of the suite does.
BOOL ScopeLibraryEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return QivGuiGui::ModuleEntry<&QivGuiGui::GuiApp::Start, &QivGuiGui::GuiApp::Idle, &QivGuiGui::GuiApp::Open,
                                &StoreModule>(module, reason, reserved);
}

}  // namespace

QIVPLAT_MODULE_ENTRY(ScopeLibraryEntry);
