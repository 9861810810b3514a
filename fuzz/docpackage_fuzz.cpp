// A document package from any file: the model is built without a fault and answers its queries with
// parts of its own; a package of a writable kind gets a data store on a temporary copy, after which
// the copy opens again as the same kind and holds the store's text; the caller's file is never
// changed and no temporary file is left behind.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/oss/zip/QivOssZip.h"

using namespace QivOssZip;

namespace {

bool Owned(const DocPackage& package, const DocNode* node) {
  if (node == nullptr) return true;
  for (auto* n = package.GetNodes().Get(1); n != nullptr; n = n->next)
    if (n->value == node) return true;
  return false;
}

std::string ReadAll(const std::string& path) {
  std::string data;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), f)) > 0;) data.append(buffer, n);
  fclose(f);
  return data;
}

// The store's text as the rewritten package holds it.
struct TextOf : DocContentHandler {
  HRESULT StartElement(const AnsiSubStr&, const AnsiSubStr& localName, const AnsiSubStr&, QivOssXml::IQIVSaxAttributes*) override {
    root = root.empty() ? static_cast<const char*>(localName) : root;
    return S_OK;
  }
  std::string root;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string top = "/tmp/qiv_docpackage_fuzz_" + std::to_string(getpid());
  static const std::string path = top + "/in.docx";
  static const std::string temp = top + "/temp";
  static const bool once = [] {
    std::filesystem::create_directories(temp);
    QivGuiBase::SetTempDirectory(AnsiStr(QivGuiBase::Directory(temp.c_str()).GetName()));
    return true;
  }();
  (void)once;
  const std::string input(reinterpret_cast<const char*>(data), size);
  FILE* f = fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  if (size > 0) FUZZ_CHECK(fwrite(data, 1, size, f) == size);
  fclose(f);

  {
    DocPackage package(QivGuiBase::File(path.c_str()));
    FUZZ_CHECK(package.IsValid() || package.GetNodes().IsEmpty());
    FUZZ_CHECK(package.GetKind() >= DocPackage::KindNone && package.GetKind() <= DocPackage::KindZIP);
    FUZZ_CHECK(Owned(package, package.GetOfficeDocument()));
    FUZZ_CHECK(Owned(package, package.GetMetaDataStore()));
    DocProperties properties;
    package.GetProperties(properties);
    PtrStore<DocNode> related;
    for (auto* n = package.GetNodes().Get(1); n != nullptr; n = n->next)
      package.GetRelated(n->value, AnsiStr("http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles"),
                         related);
    for (auto* n = related.Get(1); n != nullptr; n = n->next) FUZZ_CHECK(Owned(package, n->value));

    const int32_t kind = package.GetKind();
    if (kind >= DocPackage::KindSXW && kind <= DocPackage::KindOOXML && package.MakeTemp()) {
      DocNode* store = package.CreateDataStore(AnsiStr("{0}"), AnsiStr("urn:fuzz"), AnsiStr("<fuzzstore/>"));
      if (store != nullptr) {
        FUZZ_CHECK(Owned(package, store));
        DocPackage again(package.GetFile());
        FUZZ_CHECK(again.GetKind() == kind);
        auto* text = new TextOf;
        FUZZ_CHECK(again.ScanDataStore(store, text));
        FUZZ_CHECK(text->root == "fuzzstore");
        text->Release();
      }
      if (kind == DocPackage::KindOOXML) package.CreateLegacyDataStore(AnsiStr("<Properties/>"));
      package.AddDataStoreReference(store);
      package.GetFile().Remove(true);
    }
  }
  FUZZ_CHECK(ReadAll(path) == input);
  for (const auto& entry : std::filesystem::directory_iterator(temp)) {
    std::fprintf(stderr, "left behind: %s\n", entry.path().c_str());
    FUZZ_CHECK(false);
  }
  return 0;
}
