// Test helpers of the mail conversion: scratch files below the private home, message files written
// by qivmsg, the stand-in of Outlook's MIME converter registered for COM, a default MAPI profile, and
// the facts that python3's email reads from a MIME file (tools/mime_facts.py).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "plat/com.h"
#include "plat/mapi.h"
#include "plat/registry.h"
#include "platform/testing/sessionlock.h"

namespace mapiconvtest {

// The converter's registration, the default profile, the scratch files and the converter's window
// class are one for every test process of the session: the tests that use them take this lock.
class ConversionLock : public QivTest::SessionLock {
 public:
  ConversionLock() : SessionLock(u"QivTestMailConversion") {}
};

// A mail with a sender, a recipient of each kind, a text and an HTML body, and two attachments.
inline constexpr const char* kFiguresMessage =
    "str 001A IPM.Note\n"
    "str 0037 Quarterly figures\n"
    "str 0C1A Ann Sender\n"
    "str 0C1F ann@example.com\n"
    "str 0042 Ann Sender\n"
    "str 0065 ann@example.com\n"
    "str 0C1E SMTP\n"
    "str 0064 SMTP\n"
    "str 0E04 Bob Receiver\n"
    "str 0E03 Carol Copy\n"
    "str 1000 Hello Bob,\\r\\nthe figures are attached.\\r\\n\n"
    "bin 1013 <html><body><p>Hello Bob,</p><p>the figures are attached.</p></body></html>\n"
    "time 0039 2024-03-01T10:20:30Z\n"
    "time 0E06 2024-03-01T10:21:00Z\n"
    "bool 0E1B 1\n"
    "recip\nstr 3001 Bob Receiver\nstr 3003 bob@example.com\nstr 39FE bob@example.com\nstr 3002 SMTP\nint 0C15 1\nend\n"
    "recip\nstr 3001 Carol Copy\nstr 3003 carol@example.com\nstr 39FE carol@example.com\nstr 3002 SMTP\nint 0C15 2\nend\n"
    "attach\nstr 3707 figures.xlsx\nstr 3704 figures.xls\nstr 3001 figures.xlsx\nbin 3701 PK\\x03\\x04figures\nint 3705 1\n"
    "str 370E application/vnd.openxmlformats-officedocument.spreadsheetml.sheet\nend\n"
    "attach\nstr 3707 notes.txt\nstr 3001 notes.txt\nbin 3701 first line\\r\\nsecond line\\r\\n\nint 3705 1\nstr 370E text/plain\nend\n";

// A mail whose subject and attachment name are not ASCII.
inline constexpr const char* kUmlautMessage =
    "str 001A IPM.Note\n"
    "str 0037 Gr\xC3\xBC\xC3\x9F\x65 aus K\xC3\xB6ln\n"
    "str 1000 Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F\x65\n"
    "attach\nstr 3707 \xC3\x9C\x62\x65rsicht.txt\nbin 3701 abc\nint 3705 1\nend\n";

// A host path below the private home's folder of these tests.
inline std::string Scratch(const std::string& name) {
  const std::string dir = std::string(std::getenv("QIVPLAT_HOME")) + "/mapiconv";
  std::filesystem::create_directories(dir);
  return dir + "/" + name;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The command's standard output.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

// The message file written by qivmsg from the description; its host path.
inline std::string WriteMessage(const std::string& name, const std::string& description) {
  const std::string file = Scratch(name);
  const std::string text = file + ".txt";
  std::ofstream(text) << description;
  EXPECT_EQ(std::system(("'" + std::string(QIVMSG_TOOL) + "' '" + file + "' '" + text + "'").c_str()), 0);
  return file;
}

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

inline constexpr const char16_t* kConverterKey =
    u"Software\\Classes\\CLSID\\{4E3A7680-B77A-11D0-9DA5-00C04FD65685}";

inline void SetKeyText(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The stand-in converter as the in-process server of Outlook's converter class.
inline void RegisterMimeConverter() {
  SetKeyText(HKEY_CURRENT_USER, std::u16string(kConverterKey) + u"\\InprocServer32", nullptr, Wide(MIME_CONVERTER));
}
inline void UnregisterMimeConverter() { RegDeleteTreeW(HKEY_CURRENT_USER, kConverterKey); }

// Outlook's default profile "Outlook", or none.
inline void SetDefaultProfile(bool present) {
  const std::u16string outlook = u"Software\\Microsoft\\Office\\16.0\\Outlook";
  if (!present) {
    RegDeleteTreeW(HKEY_CURRENT_USER, outlook.c_str());
    return;
  }
  SetKeyText(HKEY_CURRENT_USER, outlook, u"DefaultProfile", u"Outlook");
  SetKeyText(HKEY_CURRENT_USER, outlook + u"\\Profiles\\Outlook", nullptr, u"");
}

// What python3's email reads from a MIME file: each fact's JSON text by its name.
struct Facts {
  std::string json;
  std::map<std::string, std::string> values;
  std::string Get(const std::string& name) const {
    const auto it = values.find(name);
    return it != values.end() ? it->second : "<missing " + name + ">";
  }
};

inline Facts FactsOf(const std::string& path) {
  Facts facts;
  facts.json = RunCommand("/usr/bin/python3 '" + std::string(QIV_SOURCE_DIR) + "/tools/mime_facts.py' '" + path + "'");
  std::istringstream lines(facts.json);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) facts.values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return facts;
}

}  // namespace mapiconvtest
