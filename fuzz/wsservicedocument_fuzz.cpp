// The server's CMIS service document as the workspace store reads it: its record is the first one
// the page load's reader gives for the same document, and its base URL is empty or ends with "/".
#include <cstdint>
#include <string>

#include "clients/online/wincx/login/settingsrefresh.h"
#include "clients/online/wincx/sync/cmisobjects.h"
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
    CX::ServiceWorkspace workspace;
    CX::ReadServiceDocument(document, workspace);
    CX::ServiceWorkspaceList list;
    FUZZ_CHECK(CX::ReadServiceDocumentWorkspaces(list, document) == S_OK);
    if (list.empty()) {
      FUZZ_CHECK(workspace.rootCollectionHref.GetLen() == 0 && workspace.repositoryInfo.baseUrl.GetLen() == 0);
    } else {
      FUZZ_CHECK(workspace.rootCollectionHref == list[0]->rootCollectionHref);
      FUZZ_CHECK(workspace.synchronizeCollectionHref == list[0]->synchronizeCollectionHref);
      FUZZ_CHECK(workspace.repositoryInfo.baseUrl == list[0]->repositoryInfo.baseUrl);
    }
    const QivGuiBase::AnsiStr& base = workspace.repositoryInfo.baseUrl;
    FUZZ_CHECK(base.GetLen() == 0 || base.GetStr()[base.GetLen() - 1] == '/');
  }
  document->Release();
  return 0;
}
