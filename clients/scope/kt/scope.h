// The product scope: the names of one edition and version of the client, as plain data that other
// libraries and programs import by name. Nothing here changes at run time.
#pragma once

#include <cstdint>

#define SCOPE_API __attribute__((visibility("default")))

extern "C" {

SCOPE_API extern const char* const scope_dispname;
SCOPE_API extern const char* const scope_dispname_full;
SCOPE_API extern const char* const scope_exid_chrome;
SCOPE_API extern const char* const scope_exid_edge;
SCOPE_API extern const char* const scope_exid_firefox;
SCOPE_API extern const char* const scope_exid_tbird;
SCOPE_API extern const char* const scope_help_default;
SCOPE_API extern const char* const scope_help_kro_de;
SCOPE_API extern const char* const scope_help_kro_en;
SCOPE_API extern const char* const scope_help_opt_de;
SCOPE_API extern const char* const scope_help_opt_en;
SCOPE_API extern const char* const scope_href_default;
SCOPE_API extern const uint32_t scope_index;
SCOPE_API extern const uint32_t scope_pdf_default;
SCOPE_API extern const bool scope_per_user;
SCOPE_API extern const int64_t scope_productsuite;
SCOPE_API extern const char* const scope_regval_crx_ep_qz;
SCOPE_API extern const char* const scope_regval_crx_qz;
SCOPE_API extern const char* const scope_regval_nm_qz;
SCOPE_API extern const char* const scope_regval_tb_xpi_qz;
SCOPE_API extern const char* const scope_regval_xpi_ep_qz;
SCOPE_API extern const char* const scope_regval_xpi_qz;
SCOPE_API extern const char* const scope_subkey;
SCOPE_API extern const char* const scope_subkey_expext_qz;
SCOPE_API extern const char* const scope_subkey_legacy_qz;
SCOPE_API extern const char* const scope_subkey_notesext_qz;
SCOPE_API extern const char* const scope_subkey_qz;
SCOPE_API extern const char* const scope_subkey_vers;
SCOPE_API extern const char* const scope_techname;
SCOPE_API extern const char* const scope_techname_exec;
SCOPE_API extern const char* const scope_techname_low;
SCOPE_API extern const char* const scope_techname_name;
SCOPE_API extern const char* const scope_techname_prog;
SCOPE_API extern const char* const scope_techname_tier;
SCOPE_API extern const char* const scope_techname_uri;
SCOPE_API extern const char* const scope_techname_vers;
SCOPE_API extern const uint32_t scope_thumbs_default;
SCOPE_API extern const uint32_t scope_token_default;
SCOPE_API extern const char* const scope_update_pushcondition;
SCOPE_API extern const bool scope_uses_servicepwd;
SCOPE_API extern const char* const scope_wsid_settings;

}  // extern "C"
