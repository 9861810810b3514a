// A server's multistatus answer to the import's search, read record by record as the matcher reads
// it, with the option text of the import beside it. A record's href is the tail of the href the
// server sent, a collection is named by its href, a record without an href matches no item, and the
// option words keep their lists' shape.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/base/documents/optiontokenizer.h"
#include "clients/online/wincx/import/importmatching.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

namespace {

// Holds a node of the XML library and releases it.
struct FuzzNode {
  QivOssXml::CXmlNode* node = nullptr;
  ~FuzzNode() {
    if (node != nullptr) node->Release();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  // The first line is the session's "urlargs" and an option text, the rest the multistatus.
  const size_t newline = input.find('\n');
  const std::string head = input.substr(0, newline);
  const std::string xml = newline == std::string::npos ? std::string() : input.substr(newline + 1);
  const AnsiStr urlArgs(head.c_str());

  CX::OptionTokenizer tokens{urlArgs};
  for (int guard = 0; tokens.GetType() != CX::kOptionTokenEnd; ++guard) {
    FUZZ_CHECK(guard <= static_cast<int>(head.size()) * 2 + 2);
    if (tokens.GetType() == CX::kOptionTokenKeyword) FUZZ_CHECK(head.find(CX::DocOptionName(tokens.GetSlot())) != std::string::npos);
    tokens.Next(guard % 2 == 0);
  }

  const std::string cut = CX::CutImportHref(AnsiStr(xml.c_str())).GetStr();
  FUZZ_CHECK(cut.size() <= xml.size() && xml.compare(xml.size() - cut.size(), cut.size(), cut) == 0);

  QivOssXml::CXmlDocument* document = nullptr;
  if (FAILED(QivOssXml::CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, &document)))
    return 0;
  if (SUCCEEDED(document->LoadFromStr(xml.c_str(), QivOssXml::XmlLibEncodingUtf8))) {
    FuzzNode root;
    if (document->GetDocumentElement(&root.node) == S_OK && root.node != nullptr) {
      FuzzNode child;
      if (root.node->GetFirstChild(&child.node) != S_OK) child.node = nullptr;
      for (int count = 0; child.node != nullptr && count < 4096; ++count) {
        if (child.node->GetKind() == QivOssXml::XmlNodeElement) {
          const CX::ImportMatch match = CX::ReadImportMatch(*child.node, urlArgs);
          if (match.isCollection) FUZZ_CHECK(match.name == match.href);
          if (match.href.GetLen() == 0) {
            CX::ImportSourceItem item;
            item.isCollection = match.isCollection;
            FUZZ_CHECK(!item.Matches(match, true));
          }
        }
        QivOssXml::CXmlNode* next = nullptr;
        if (child.node->GetNextSibling(&next) != S_OK) next = nullptr;
        child.node->Release();
        child.node = next;
      }
    }
  }
  document->Release();
  return 0;
}
