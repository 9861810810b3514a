#include "qiv/oss/zip/doccontent/docpackage.h"

#include <cstdlib>

#include "qiv/oss/zip/archive/telemetry.h"
#include "qiv/oss/zip/doccontent/docentry_internal.h"

namespace QivOssZip {

using QivGuiBase::MemoryFile;
using QivOssXml::CSaxReader;
using QivOssXml::CXmlDocument;
using QivOssXml::IQIVSaxContentHandler;

namespace {

// Parts up to this size are parsed from memory.
constexpr uint64_t kMemoryLimit = 0x100000;
// Larger parts go through a mapped file up to this size; beyond it nothing is read.
constexpr uint64_t kFileLimit = 0xFFFFFFFFu;
// unzReadCurrentFile takes an unsigned count and answers an int.
constexpr unsigned kReadChunk = 1u << 30;

// Exactly size bytes of the current entry into buffer, the entry's check sum included.
bool ReadCurrentEntry(unzFile source, char* buffer, uint64_t size) {
  if (unzOpenCurrentFile(source) != UNZ_OK) return false;
  uint64_t got = 0;
  while (got < size) {
    const uint64_t left = size - got;
    const int n = unzReadCurrentFile(source, buffer + got, left < kReadChunk ? static_cast<unsigned>(left) : kReadChunk);
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  // The check sum is compared when the whole entry was read: a part whose data do not match it is
  // damaged and is not handed on as if it were the part.
  const int closed = unzCloseCurrentFile(source);
  return got == size && closed == UNZ_OK;
}

}  // namespace

int ReadCurrentEntryName(unzFile source, unz_file_info64& info, AnsiStr& name) {
  name.Clear();
  info = unz_file_info64{};
  int result = unzGetCurrentFileInfo64(source, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (result != UNZ_OK) return result;
  // size_filename is a 16-bit field of the archive.
  const unsigned length = static_cast<unsigned>(info.size_filename);
  char* bytes = static_cast<char*>(std::malloc(length + 1));
  if (bytes == nullptr) return UNZ_INTERNALERROR;
  result = unzGetCurrentFileInfo64(source, &info, bytes, length + 1, nullptr, 0, nullptr, 0);
  if (result == UNZ_OK) name = DecodeEntryName(bytes, length, (info.flag & kUtf8NameFlag) != 0);
  std::free(bytes);
  return result;
}

unzFile OpenForReading(const File& file) {
  if (!file.IsValid()) return nullptr;
  const ZipPath path(file);
  return unzOpen2_64(path.Get(), const_cast<zlib_filefunc64_def*>(GetZipFileFunctions()));
}

// ---- DocNode ----

DocNode::~DocNode() { delete identifier_; }

AnsiStr DocNode::GetText() const { return identifier_ != nullptr ? identifier_->GetText() : AnsiStr(); }

// ---- DocPackage ----

DocPackage::~DocPackage() = default;

void DocPackage::ReadXml(void* source, uint64_t size, IQIVSaxContentHandler* handler, CXmlDocument* document) {
  TelemetryScope event(401, 70);
  if (source == nullptr) return;
  char* text = nullptr;
  if (size <= kMemoryLimit) text = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
  File temp;
  MemoryFile mapped;
  if (text == nullptr) {
    if (size > kFileLimit) return;
    temp = File(QivGuiBase::FileTypeUnique, AnsiStr("{package-part}"), AnsiStr("xml"), false);
    if (!temp.IsValid()) return;
    if (!mapped.Create(temp, size) || (size > 0 && mapped.GetPtr() == nullptr)) {
      mapped.Close();
      temp.Remove(true);
      return;
    }
  }
  char* buffer = text != nullptr ? text : static_cast<char*>(mapped.GetPtr());
  if (ReadCurrentEntry(static_cast<unzFile>(source), buffer, size)) {
    // The reader takes a path in the ANSI code page.
    const AnsiStr path = temp.IsValid() ? AnsiStr(true, CP_ACP, temp.GetName()) : AnsiStr();
    if (text != nullptr) text[size] = 0;
    if (handler != nullptr) {
      CSaxReader* reader = nullptr;
      if (SUCCEEDED(CSaxReader::Create(QivOssXml::XmlLibEncodingUtf8, QivOssXml::XmlLibParserDefault, &reader)) &&
          reader != nullptr) {
        handler->AddRef();
        reader->SetContentHandler(handler);
        if (text != nullptr)
          reader->Parse(text);
        else
          reader->ParseFile(path.GetStr());
        handler->Release();
        reader->Release();
      }
    }
    if (document != nullptr) {
      if (text != nullptr)
        document->LoadFromStr(text, QivOssXml::XmlLibEncodingUtf8);
      else
        document->Load(path.GetStr(), true);
    }
  }
  std::free(text);
  if (temp.IsValid()) {
    mapped.Close();
    temp.Remove(true);
  }
}

bool DocPackage::ScanDataStore(const DocNode* node, IUnknown* handler) const {
  TelemetryScope event(419, 50, file_.GetName().GetStr());
  if (node == nullptr || handler == nullptr) return false;
  const AnsiStr wanted = node->GetText();
  if (wanted.IsInvalid()) return false;
  IQIVSaxContentHandler* content = nullptr;
  if (FAILED(handler->QueryInterface(QivOssXml::IID_IQIVSaxContentHandler, reinterpret_cast<void**>(&content))) ||
      content == nullptr)
    return false;
  bool found = false;
  if (unzFile zip = OpenForReading(file_)) {
    for (int step = unzGoToFirstFile(zip); step == UNZ_OK && !found; step = unzGoToNextFile(zip)) {
      unz_file_info64 info;
      AnsiStr name;
      if (ReadCurrentEntryName(zip, info, name) != UNZ_OK || !name.IsEqual(wanted, true)) continue;
      ReadXml(zip, info.uncompressed_size, content, nullptr);
      found = true;
    }
    unzClose(zip);
  }
  content->Release();
  return found;
}

}  // namespace QivOssZip
