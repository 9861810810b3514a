// The constants as an importer sees them: by name, from the built library.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "clients/scope/kt/scope.h"
#include "scope_settings.h"

namespace {

struct Text {
  const char* name;
  const char* value;
};

// Every text constant with its value in this build; the deployment settings are checked against the
// value the build was configured with.
const Text kTexts[] = {
    {"scope_dispname", "Zorel"},
    {"scope_dispname_full", "Quendrix Zorel 2023"},
    {"scope_exid_chrome", "pkdmehbjcnaoigflpkdmehbjcnaoigfl"},
    {"scope_exid_edge", "gjnbkpcmdfholeaigjnbkpcmdfholeai"},
    {"scope_help_kro_de", ""},
    {"scope_help_kro_en", ""},
    {"scope_help_opt_de", ""},
    {"scope_help_opt_en", ""},
    {"scope_href_default", ""},
    {"scope_regval_crx_ep_qz", "QuendrixZorelCRXEP"},
    {"scope_regval_crx_qz", "QuendrixZorelCRX"},
    {"scope_regval_nm_qz", "QuendrixZorelNM23"},
    {"scope_regval_tb_xpi_qz", "QuendrixZorelTBXPI"},
    {"scope_regval_xpi_ep_qz", "QuendrixZorelXPIEP"},
    {"scope_regval_xpi_qz", "QuendrixZorelXPI"},
    {"scope_subkey", "Zorel"},
    {"scope_subkey_expext_qz", "ZorelExpExt23"},
    {"scope_subkey_legacy_qz", "Quendrix Zorel Systray 2023"},
    {"scope_subkey_notesext_qz", "Notes23"},
    {"scope_subkey_qz", "Grandline23"},
    {"scope_subkey_vers", "Zorel23"},
    {"scope_techname", "KT23"},
    {"scope_techname_exec", "QuendrixZorel"},
    {"scope_techname_low", "kt23"},
    {"scope_techname_name", "KT"},
    {"scope_techname_prog", "ZorelKT23"},
    {"scope_techname_tier", "ZorelClient"},
    {"scope_techname_vers", "23"},
    {"scope_update_pushcondition", QIV_SCOPE_UPDATE_PUSHCONDITION},
    {"scope_wsid_settings", "QOZ.1.1001.1.452715"},
};

// The deployment's own texts: present and not empty, whatever the build chose.
const char* const kDeploymentTexts[] = {"scope_exid_firefox", "scope_exid_tbird", "scope_help_default",
                                        "scope_techname_uri"};

const char* const kNumbers[] = {"scope_index", "scope_pdf_default", "scope_per_user", "scope_productsuite",
                                "scope_thumbs_default", "scope_token_default", "scope_uses_servicepwd"};

class ScopeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(SCOPE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  const void* Symbol(const char* name) { return dlsym(handle_, name); }
  void* handle_ = nullptr;
};

TEST_F(ScopeLibrary, ExportsEveryConstantByItsPlainName) {
  unsigned found = 0;
  for (const Text& text : kTexts) {
    auto* symbol = static_cast<const char* const*>(Symbol(text.name));
    ASSERT_NE(symbol, nullptr) << text.name;
    // An empty text is a text, never a null pointer.
    ASSERT_NE(*symbol, nullptr) << text.name;
    EXPECT_STREQ(*symbol, text.value) << text.name;
    ++found;
  }
  for (const char* name : kDeploymentTexts) {
    auto* symbol = static_cast<const char* const*>(Symbol(name));
    ASSERT_NE(symbol, nullptr) << name;
    ASSERT_NE(*symbol, nullptr) << name;
    EXPECT_GT(std::strlen(*symbol), 0u) << name;
    ++found;
  }
  for (const char* name : kNumbers) {
    EXPECT_NE(Symbol(name), nullptr) << name;
    ++found;
  }
  EXPECT_EQ(found, 41u);
}

TEST(ScopeSymbols, TheDynamicTableDefinesExactlyTheConstants) {
  const std::string command = std::string("nm -D --defined-only ") + SCOPE_LIBRARY;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512];
  unsigned scoped = 0;
  unsigned data = 0;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    // "address type name"
    char type = 0;
    char name[400] = {};
    if (std::sscanf(line, "%*s %c %399s", &type, name) != 2) continue;
    if (std::strncmp(name, "scope_", 6) != 0) continue;
    ++scoped;
    if (type == 'R' || type == 'D' || type == 'B') ++data;
  }
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(scoped, 41u);
  EXPECT_EQ(data, 41u);  // every one a constant, none a function
}

TEST_F(ScopeLibrary, DefaultsAndSwitchesAreOffInThisBuild) {
  EXPECT_FALSE(*static_cast<const bool*>(Symbol("scope_per_user")));
  EXPECT_FALSE(*static_cast<const bool*>(Symbol("scope_uses_servicepwd")));
  EXPECT_EQ(*static_cast<const uint32_t*>(Symbol("scope_pdf_default")), 0u);
  EXPECT_EQ(*static_cast<const uint32_t*>(Symbol("scope_thumbs_default")), 0u);
  EXPECT_EQ(*static_cast<const uint32_t*>(Symbol("scope_token_default")), 0u);
  EXPECT_EQ(*static_cast<const uint32_t*>(Symbol("scope_index")), 6u);
  EXPECT_EQ(*static_cast<const int64_t*>(Symbol("scope_productsuite")), 6);
}

TEST(ScopeConstants, LinkedImportersReadTheSameValues) {
  EXPECT_STREQ(scope_techname, "KT23");
  EXPECT_STREQ(scope_help_kro_en, "");
  EXPECT_FALSE(scope_per_user);
  EXPECT_EQ(scope_token_default, 0u);
  // The announcement event lives in the global namespace and ends in the lower-case scope name.
  const std::string push = scope_update_pushcondition;
  EXPECT_EQ(push.rfind("Global\\", 0), 0u);
  EXPECT_NE(push.find(".updateservice.msipush."), std::string::npos);
  EXPECT_EQ(push.substr(push.size() - 4), scope_techname_low);
  const std::string uri = scope_techname_uri;
  EXPECT_EQ(uri.substr(uri.size() - 7), "zorel23");
}

}  // namespace
