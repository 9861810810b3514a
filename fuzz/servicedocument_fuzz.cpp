// The server's CMIS service document as the page load reads it: every record's base URL is empty or
// ends with "/", and there is never a record more than the document has workspace elements.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/online/wincx/login/settingsrefresh.h"
#include "fuzz/fuzzcheck.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  QivOssXml::CXmlDocument* document = nullptr;
  if (FAILED(QivOssXml::CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, &document)))
    return 0;
  if (SUCCEEDED(document->LoadFromStr(input.c_str(), QivOssXml::XmlLibEncodingUtf8))) {
    CX::ServiceWorkspaceList list;
    FUZZ_CHECK(CX::ReadServiceDocumentWorkspaces(list, document) == S_OK);
    size_t workspaces = 0;
    for (size_t at = input.find("workspace"); at != std::string::npos; at = input.find("workspace", at + 1)) ++workspaces;
    FUZZ_CHECK(list.size() <= workspaces);
    for (const auto& record : list) {
      const QivGuiBase::AnsiStr& base = record->repositoryInfo.baseUrl;
      FUZZ_CHECK(base.GetLen() == 0 || base.GetStr()[base.GetLen() - 1] == '/');
    }
  }
  document->Release();
  return 0;
}
