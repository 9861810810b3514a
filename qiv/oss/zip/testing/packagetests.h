// Test helper of the package tests: the committed fixture packages (testing/data/packages, made by
// tools/gen_package_fixtures.sh), hand-made packages written by python3's zipfile, a private
// temporary directory of the library for each test, and handlers run over texts and parts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "qiv/oss/zip/testing/ziptests.h"

namespace QivOssZip {
// The tests' way to the package's update pass, which only the package's own operations run.
struct DocPackageAccess {
  static File Update(DocPackage& package, IDocPackageUpdate& handler) { return package.Update(handler); }
};
}  // namespace QivOssZip

namespace QivTest {

// The text as a Python string literal in single quotes, for the data of hand-made packages.
inline std::string Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "'";
}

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

  // A copy of the package at from as to, with the entries of replacements (a Python dict of name to
  // data; None drops the entry) changed in place, in archive order, each with its original method.
  void RewriteZip(const std::string& from, const std::string& to, const std::string& replacements) {
    Python("import sys, zipfile\n"
           "r = {" + replacements + "}\n"
           "src = zipfile.ZipFile('" + from + "')\n"
           "dst = zipfile.ZipFile(sys.argv[1] + '/" + to + "', 'w')\n"
           "for i in src.infolist():\n"
           "  if i.filename in r and r[i.filename] is None: continue\n"
           "  dst.writestr(i, r.get(i.filename, src.read(i.filename)))\n"
           "dst.close()\n");
  }
  std::string Sha256(const std::string& path) { return Shell("sha256sum " + path + " | cut -d' ' -f1"); }
  // An entry's data as the package file holds it now.
  std::string Entry(const std::string& archive, const std::string& name) {
    return Python("import sys, zipfile\n"
                  "sys.stdout.write(zipfile.ZipFile('" + archive + "').read('" + name + "').decode('utf-8'))\n");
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
