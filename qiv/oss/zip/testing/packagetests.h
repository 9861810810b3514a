// Test helper of the package tests: the committed fixture packages (testing/data/packages, made by
// tools/gen_package_fixtures.sh), hand-made packages written by python3's zipfile, a private
// temporary directory of the library for each test, and handlers run over texts and parts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "qiv/oss/zip/testing/ziptests.h"

namespace QivTest {

class PackageFiles : public ZipFiles {
 protected:
  void SetUp() override {
    ZipFiles::SetUp();
    MakeDir("temp");
    previousTemp_ = QivGuiBase::GetTempDirectory();
    QivGuiBase::SetTempDirectory(QivGuiBase::AnsiStr(QivGuiBase::Directory(Path("temp").c_str()).GetName()));
  }
  void TearDown() override {
    QivGuiBase::SetTempDirectory(previousTemp_);
    ZipFiles::TearDown();
  }

  static std::string Fixture(const std::string& name) {
    return std::string(QIV_SOURCE_DIR) + "/qiv/oss/zip/testing/data/packages/" + name;
  }
  // A copy of the fixture in the test's directory, by its path.
  std::string CopyFixture(const std::string& name) {
    std::filesystem::copy_file(Fixture(name), Path(name), std::filesystem::copy_options::overwrite_existing);
    return Path(name);
  }
  QivGuiBase::File FileOf(const std::string& name) { return QivGuiBase::File(Path(name).c_str()); }

  // A package of (name, data) pairs written as Python literals, in this order; method is a zipfile
  // constant.
  void MakeZip(const std::string& archive, const std::string& entries, const std::string& method = "ZIP_DEFLATED") {
    Python("import sys, zipfile\n"
           "z = zipfile.ZipFile(sys.argv[1] + '/" + archive + "', 'w', zipfile." + method + ")\n"
           "for n, d in [" + entries + "]: z.writestr(n, d)\n"
           "z.close()\n");
  }

  // The names of what is left in the library's temporary directory.
  std::vector<std::string> TempLeft() { return Listing("temp"); }

  // Runs the handler over the text through the XML library's reader, as the package reads its parts.
  static void Parse(QivOssXml::IQIVSaxContentHandler* handler, const std::string& text) {
    QivOssXml::CSaxReader* reader = nullptr;
    ASSERT_EQ(QivOssXml::CSaxReader::Create(QivOssXml::XmlLibEncodingUtf8, QivOssXml::XmlLibParserDefault, &reader),
              S_OK);
    reader->SetContentHandler(handler);
    reader->Parse(text.c_str());
    reader->Release();
  }

  // The part of the package read with the handler through the package's own reading.
  static bool Scan(const QivGuiBase::File& package, const char* part, IUnknown* handler) {
    QivOssZip::DocPackage reader(package);
    QivOssZip::DocNode node(new QivOssZip::DocIdentifier(part));
    return reader.ScanDataStore(&node, handler);
  }

 private:
  QivGuiBase::AnsiStr previousTemp_;
};

}  // namespace QivTest
