// Legacy fields written into a Word package that the stand-in Word opened, saved as a copy and read
// back by LibreOffice.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "qiv/etc/tp/source/tpoffice/addintesting.h"
#include "qiv/gui/base/system/varobj.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::Invocation;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
using QivPlat::Office::Host;
using tpoffice::Recorder;
using tpoffice::S;

// Returns what the command wrote to standard output. The exit status is ignored and a failed start
// gives an empty text, so callers must judge the output itself.
std::string PackageShell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Builds the dictionary with "name" and "value" that LegacyField::Init reads.
Val PackageField(const char* name, const Val& value) {
  KVMap entry;
  entry.Set("name", Val(name));
  entry.Set("value", value);
  return Val(entry);
}

class LegacyFieldsPackage : public tpoffice::HostsFixture {
 protected:
  void SetUp() override {
    HostsFixture::SetUp();
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/legacypkg-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override {
    // The base is torn down while the folder still exists; the files go afterwards.
    HostsFixture::TearDown();
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
};

TEST_F(LegacyFieldsPackage, ThePropertiesOfASavedCopyAreTheOnesLibreOfficeReads) {
  const std::string source = folder_ + "/source.docx";
  PackageShell("/usr/bin/python3 -c 'import docx,sys; d=docx.Document(); d.add_paragraph(\"Fields\"); d.save(sys.argv[1])' " +
               source);
  ASSERT_TRUE(std::filesystem::exists(source));
  Recorder* server = Load(Host::Word);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  const std::string copy = folder_ + "/copy.docx";
  unsigned written = 0;
  AnsiStr error;
  OnHosts([&] {
    IDispatch* documents = nullptr;
    Invocation(server->GetApplication(), 6, nullptr, 0, false, 1024).Get(&documents);
    IDispatch* document = nullptr;
    // Open is called with room for 16 arguments, of which only the path is set.
    Invocation(documents, 0x13, nullptr, 16, false, 1024).Arg(1, AnsiStr(source.c_str())).Call().Res(&document);
    QivGuiBase::Drop(documents);
    // Inside the lambda this leaves only the lambda, so the test would go on with written still 0.
    ASSERT_NE(document, nullptr);
    Array<Val> values;
    // The characters & < > have to be escaped in the package's XML, which makes the value a test
    // of the writing.
    values.Append(PackageField("QRN#Project", Val("Apollo & <Gemini>")));
    // CheckNo knows no flag of this name, so the flag is stored like any other and the string
    // beside it is still written.
    values.Append(PackageField("QRN$NOVIRTUALATTRIBUTES", Val(true)));
    written = server->DocumentWriteLegacyFields(document, values);
    server->Save(document, error, AnsiStr(copy.c_str()));
    document->Release();
  });
  // One flag and one string, both newly added.
  EXPECT_EQ(written, 2u);
  ASSERT_EQ(S(error), "");
  // The copy carries a well-formed custom.xml with both.
  const std::string custom = PackageShell("unzip -p " + copy + " docProps/custom.xml");
  EXPECT_NE(custom.find("name=\"QRN#Project\""), std::string::npos) << custom;
  // xmllint prints nothing for well-formed input, and its messages are sent to standard output so
  // that they would show up here.
  EXPECT_EQ(PackageShell("unzip -p " + copy + " docProps/custom.xml | xmllint --noout - 2>&1"), "");

  // The profile lies in the test's own folder, apart from the user's and removed with it, and the
  // time limit keeps a hanging conversion from blocking the test.
  PackageShell("cd " + folder_ + " && timeout 240 soffice -env:UserInstallation=file://" + folder_ +
               "/profile --headless --convert-to odt copy.docx >/dev/null 2>&1");
  const std::string meta = PackageShell("unzip -p " + folder_ + "/copy.odt meta.xml");
  ASSERT_FALSE(meta.empty()) << "LibreOffice converted nothing";
  // The value appears in its escaped form because meta.xml is read as raw text.
  EXPECT_NE(meta.find("meta:name=\"QRN#Project\">Apollo &amp; &lt;Gemini&gt;<"), std::string::npos) << meta;
  EXPECT_NE(meta.find("meta:name=\"QRN$NOVIRTUALATTRIBUTES\" meta:value-type=\"boolean\">true<"), std::string::npos)
      << meta;
}

}  // namespace
