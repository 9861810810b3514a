// One AtomPub entry of the server as the workspace store reads it: the server id is the CMIS id
// whenever the entry names no server id of its own, and reading the same entry twice gives the same
// record.
#include <cstdint>
#include <string>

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
  QivOssXml::CXmlNode* root = nullptr;
  if (SUCCEEDED(document->LoadFromStr(input.c_str(), QivOssXml::XmlLibEncodingUtf8)) &&
      document->GetDocumentElement(&root) == S_OK && root != nullptr) {
    CX::CmisObject first;
    first.Read(root);
    CX::CmisObject second;
    second.Read(root);
    FUZZ_CHECK(first.serverObjectId.GetLen() != 0 || first.cmisObjectId.GetLen() == 0);
    FUZZ_CHECK(first.serverObjectId == second.serverObjectId && first.name == second.name &&
               first.userChangedAt == second.userChangedAt && first.contentLength == second.contentLength);
    root->Release();
  }
  document->Release();
  return 0;
}
