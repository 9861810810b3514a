// The text-variable reader over any text parsed by the XML library's reader: every collected text
// variable has a reference and a kind from 1 to 4, every table a reference and its columns, and
// FrSniff counts the same text without faults (stopping early gives no more than all).
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/QivTP.h"
#include "qiv/oss/xmlreader/QivOssXml.h"

using namespace QivGuiBase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  const std::string text = in.Rest();
  uint32_t texts = 0, tables = 0, allTexts = 0, allTables = 0;
  const uint32_t some = QivTP::FrSniff(text.c_str(), static_cast<uint32_t>(text.size()), texts, tables, false);
  const uint32_t all = QivTP::FrSniff(text.c_str(), static_cast<uint32_t>(text.size()), allTexts, allTables, true);
  FUZZ_CHECK(some == texts + tables && all == allTexts + allTables && some <= all);

  QivOssXml::CSaxReader* sax = nullptr;
  if (QivOssXml::CSaxReader::Create(QivOssXml::XmlLibEncodingUtf8, QivOssXml::XmlLibParserDefault, &sax) != S_OK)
    return 0;
  auto* reader = new QivTP::FrReader();
  sax->SetContentHandler(reader);
  sax->Parse(text.c_str());
  sax->SetContentHandler(nullptr);
  sax->Release();
  for (unsigned i = 0; i < reader->texts.GetCount(); ++i) {
    KVMap entry = reader->texts.Get(static_cast<int>(i)).GetDic();
    FUZZ_CHECK(entry.Get("ref").GetStr().IsValid());
    const int64_t kind = entry.Get("kind").GetInt();
    FUZZ_CHECK(kind >= 1 && kind <= 4);
  }
  for (unsigned i = 0; i < reader->tables.GetCount(); ++i) {
    KVMap entry = reader->tables.Get(static_cast<int>(i)).GetDic();
    FUZZ_CHECK(entry.Get("ref").GetStr().IsValid());
    FUZZ_CHECK(entry.Get("cols").GetDic().IsValid());
    FUZZ_CHECK(entry.Get("heads").GetType() == VAL_BOOL);
  }
  reader->ClearData(nullptr);
  reader->ClearTables(nullptr);
  FUZZ_CHECK(reader->Release() == 0);
  return 0;
}
