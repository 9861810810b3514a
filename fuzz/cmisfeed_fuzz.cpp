// A feed of the server's AtomPub entries as the workspace store reads it: its count is the length of
// its list, never more than the text has "entry" in it, and its change time is 0 or a time stamp
// that one of its two time texts gives.
#include <cstdint>
#include <string>

#include "clients/online/wincx/sync/cmisobjects.h"
#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/time/datetext.h"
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
    CX::CmisFeed feed;
    FUZZ_CHECK(feed.Read(root) == S_OK);
    uint32_t walked = 0;
    for (const CX::CmisObjectNode* node = feed.First(); node != nullptr; node = node->next) ++walked;
    FUZZ_CHECK(walked == feed.GetCount());
    size_t named = 0;
    for (size_t at = input.find("entry"); at != std::string::npos; at = input.find("entry", at + 1)) ++named;
    FUZZ_CHECK(walked <= named);
    const uint64_t stamp = feed.GetChangeTime();
    if (stamp != 0) {
      uint64_t user = 0, updated = 0;
      QivGuiBase::ISOStr2TimeStamp(feed.userChangedAt.GetStr(), user);
      QivGuiBase::ISOStr2TimeStamp(feed.updated.GetStr(), updated);
      FUZZ_CHECK(stamp == user || stamp == updated);
    }
    root->Release();
  }
  document->Release();
  return 0;
}
