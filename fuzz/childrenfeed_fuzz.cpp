// A folder's children feed as the workspace store keeps it: after the unusable entries are dropped
// and the rest sorted and de-duplicated, the list is strictly ascending by server object id, every
// entry has an id and a name, the count is the list's length, and exactly the ids of the usable
// entries remain, each with its first entry's name.
#include <cstdint>
#include <map>
#include <string>

#include "clients/online/wincx/sync/cmisobjects.h"
#include "fuzz/fuzzcheck.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"

namespace {

std::string FuzzText(const QivGuiBase::AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

}  // namespace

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
    CX::CmisFeed feed;
    // Twice, as pages add to one feed.
    FUZZ_CHECK(feed.Read(root) == S_OK);
    FUZZ_CHECK(feed.Read(root) == S_OK);
    std::map<std::string, std::string> usable;
    for (const CX::CmisObjectNode* node = feed.First(); node != nullptr; node = node->next) {
      const CX::CmisObject& object = node->object;
      if (object.serverObjectId.GetLen() == 0) continue;
      if (object.contentFileName.GetLen() == 0 && object.name.GetLen() == 0) continue;
      usable.emplace(FuzzText(object.serverObjectId), FuzzText(object.name));
    }
    feed.DropUnusable();
    feed.SortUnique();
    uint32_t walked = 0;
    std::string previous;
    auto expected = usable.begin();
    for (const CX::CmisObjectNode* node = feed.First(); node != nullptr; node = node->next, ++walked) {
      const std::string id = FuzzText(node->object.serverObjectId);
      FUZZ_CHECK(!id.empty());
      FUZZ_CHECK(walked == 0 || previous < id);
      FUZZ_CHECK(expected != usable.end() && expected->first == id && expected->second == FuzzText(node->object.name));
      ++expected;
      previous = id;
    }
    FUZZ_CHECK(expected == usable.end());
    FUZZ_CHECK(walked == feed.GetCount());
    root->Release();
  }
  document->Release();
  return 0;
}
