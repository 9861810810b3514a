// COM identifiers against the real registry store: ProgID syntax, the kind of a class name, and
// resolution through ProgIDs, extensions and content types, with its depth limit.
#include "qiv/gui/base/registry/comid.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "plat/error.h"
#include "plat/registry.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/registry/comreg.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace QivGuiBase;

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

const GUID kWord = {0x00020906u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const char kWordText[] = "{00020906-0000-0000-C000-000000000046}";
const GUID kOther = {0x12345678u, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
const char kOtherText[] = "{12345678-9ABC-DEF0-0102-030405060708}";

std::u16string Wide(const std::string& text) {
  const WideStr wide(text.c_str());
  return std::u16string(wide.GetStr());
}

// A key below the machine's classes (as a registration leaves it), with its unnamed value when one
// is given.
void Class(const std::string& path, const char* value = nullptr) {
  HKEY key = nullptr;
  const std::u16string full = Wide("Software\\Classes\\" + path);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, full.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (value != nullptr) {
    const std::u16string text = Wide(value);
    EXPECT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * 2)),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

void NamedValue(const std::string& path, const char* name, const char* value) {
  HKEY key = nullptr;
  const std::u16string full = Wide("Software\\Classes\\" + path);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, full.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string text = Wide(value);
  EXPECT_EQ(RegSetValueExW(key, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Word.Document names its class, Word.Document.8 only points on through CurVer.
void RegisterWord() {
  Class(std::string("CLSID\\") + kWordText, "Microsoft Word Document");
  Class("Word.Document\\CLSID", kWordText);
  Class("Word.Document.8\\CurVer", "Word.Document");
}

bool IsNull(const GUID& guid) { return guid == GUID{}; }

}  // namespace

// ---- ProgID syntax ----

TEST(ComIdProgId, Syntax) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"Word.Document.12", true}, {"Excel", true},   {"Word.Document.", true}, {"", true},
      {"A1.2.b3", true},          {"x", true},       {"1Word", false},         {".doc", false},
      {"Word..Document", false},  {"Word-Document", false}, {"Word.Document..", false}, {"Word Document", false},
      {"W\xC3\xB6rd", false},     {"{00020906-0000-0000-C000-000000000046}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsProgId(AnsiStr(c.text)), c.valid);
    const char* letter = nullptr;
    const char* dot = nullptr;
    EXPECT_EQ(IsProgId(AnsiStr(c.text), &letter, &dot), c.valid);
  }
}

TEST(ComIdProgId, PositionsOfTheLastLetterAndDot) {
  struct Case {
    const char* text;
    int letter;  // -1: null
    int dot;
  } cases[] = {
      {"Word.Document.12", 12, 13},  // the dot follows the letter: a version number
      {"Foo.Bar", 6, 3},
      {"Word.Document.", 12, 13},
      {"Excel", 4, -1},
      {"", -1, -1},
      {".doc", -1, -1},  // not beginning with a letter: both null
      {"1Word.x", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const AnsiStr text(c.text);
    const char* letter = text.GetStr();
    const char* dot = text.GetStr();
    IsProgId(text, &letter, &dot);
    EXPECT_EQ(letter == nullptr ? -1 : static_cast<int>(letter - text.GetStr()), c.letter);
    EXPECT_EQ(dot == nullptr ? -1 : static_cast<int>(dot - text.GetStr()), c.dot);
  }
}

TEST(ComIdMime, KeyOfAContentType) {
  EXPECT_STREQ(GetMimeKey("text/html"), "MIME\\Database\\Content Type\\text/html");
  // The one prefix serves every thread, from the first call on.
  std::vector<std::thread> threads;
  std::vector<std::string> keys(8);
  for (size_t i = 0; i < keys.size(); ++i)
    threads.emplace_back([&keys, i] { keys[i] = GetMimeKey("application/x-test").GetStr(); });
  for (std::thread& t : threads) t.join();
  for (const std::string& key : keys) EXPECT_EQ(key, "MIME\\Database\\Content Type\\application/x-test");
}

// ---- Resolution ----

TEST(ComIdResolve, ABracedIdentifierOpensNoKey) {
  const unsigned long long opened = QivPlat::RegistryKeysOpened();
  for (const char* text : {"{00020906-0000-0000-C000-000000000046}", "  {00020906-0000-0000-C000-000000000046}\t",
                           " {00020906-0000-0000-c000-000000000046} ;Word.Document"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(Id2GUID(AnsiStr(text), ComClass::ID_CLSID) == kWord);
  }
  EXPECT_EQ(QivPlat::RegistryKeysOpened(), opened);
  GUID clsid = kOther;
  EXPECT_EQ(ResolveClassId(AnsiStr("{00020906-0000-0000-C000-00000000004}"), ComClass::ID_CLSID, clsid, 0),
            CO_E_CLASSSTRING);
  EXPECT_TRUE(IsNull(clsid));
  clsid = kOther;
  EXPECT_EQ(ResolveClassId(AnsiStr(""), ComClass::ID_CLSID, clsid, 0), REGDB_E_KEYMISSING);
  EXPECT_TRUE(IsNull(clsid));
}

TEST(ComIdResolve, ProgIdsThroughTheirClassAndCurVer) {
  RegisterWord();
  GUID clsid{};
  EXPECT_EQ(ResolveClassId(AnsiStr("Word.Document"), ComClass::ID_PROGID, clsid, 0), S_OK);
  EXPECT_TRUE(clsid == kWord);
  EXPECT_TRUE(Id2GUID(AnsiStr("Word.Document.8"), ComClass::ID_PROGID) == kWord);
  clsid = kOther;
  EXPECT_EQ(ResolveClassId(AnsiStr("Word.Missing"), ComClass::ID_PROGID, clsid, 0), REGDB_E_KEYMISSING);
  EXPECT_TRUE(IsNull(clsid));
  // A kind that is none resolves nothing.
  EXPECT_EQ(ResolveClassId(AnsiStr("Word.Document"), ComClass::ID_UNKNOWN, clsid, 0), REGDB_E_KEYMISSING);
}

TEST(ComIdResolve, ExtensionNamingTheClassDirectly) {
  Class(".qdoc", (std::string("CLSID\\") + kOtherText).c_str());
  Class(".qlow", (std::string("clsid\\") + kOtherText).c_str());
  for (const char* text : {".qdoc", "qdoc", ".qlow"}) {
    SCOPED_TRACE(text);
    GUID clsid{};
    EXPECT_EQ(ResolveClassId(AnsiStr(text), ComClass::ID_EXTENSION, clsid, 0), S_OK);
    EXPECT_TRUE(clsid == kOther);
  }
  EXPECT_TRUE(IsNull(Id2GUID(AnsiStr(".qnone"), ComClass::ID_EXTENSION)));
}

TEST(ComIdResolve, ExtensionThroughTheFirstSubkeyNamingAResolvableProgId) {
  RegisterWord();
  Class("Other.Thing\\CLSID", kOtherText);
  // The unnamed value names a ProgID without a class; of the subkeys, Aaa.Unregistered resolves
  // nothing and Other.Thing comes before Word.Document.
  Class(".qsub", "Lonely.ProgId");
  Class("Lonely.ProgId");
  Class(".qsub\\Aaa.Unregistered");
  Class(".qsub\\Other.Thing");
  Class(".qsub\\Word.Document");
  EXPECT_TRUE(Id2GUID(AnsiStr(".qsub"), ComClass::ID_EXTENSION) == kOther);
  // Without an unnamed value the subkeys are tried all the same.
  Class(".qbare\\Word.Document");
  EXPECT_TRUE(Id2GUID(AnsiStr("qbare"), ComClass::ID_EXTENSION) == kWord);
}

TEST(ComIdResolve, ContentTypesThroughTheirClassOrTheirExtension) {
  RegisterWord();
  NamedValue("MIME\\Database\\Content Type\\application/x-direct", "CLSID", kOtherText);
  NamedValue("MIME\\Database\\Content Type\\application/x-byext", "Extension", ".qword");
  Class(".qword", "Word.Document");
  NamedValue("MIME\\Database\\Content Type\\application/x-nothing", "Extension", ".missing");
  EXPECT_TRUE(Id2GUID(AnsiStr("application/x-direct"), ComClass::ID_MIMETYPE) == kOther);
  EXPECT_TRUE(Id2GUID(AnsiStr("application/x-byext"), ComClass::ID_MIMETYPE) == kWord);
  GUID clsid = kOther;
  EXPECT_EQ(ResolveClassId(AnsiStr("application/x-nothing"), ComClass::ID_MIMETYPE, clsid, 0), REGDB_E_KEYMISSING);
  EXPECT_TRUE(IsNull(clsid));
  EXPECT_EQ(ResolveClassId(AnsiStr("application/x-unlisted"), ComClass::ID_MIMETYPE, clsid, 0), REGDB_E_KEYMISSING);
}

TEST(ComIdResolve, AListGivesTheFirstPartThatResolves) {
  RegisterWord();
  EXPECT_TRUE(Id2GUID(AnsiStr("Foo.Unregistered;Word.Document")) == kWord);
  EXPECT_TRUE(Id2GUID(AnsiStr(" Foo.Unregistered ; ; Word.Document.8 ")) == kWord);
  EXPECT_TRUE(Id2GUID(AnsiStr((std::string("Word.Document;") + kOtherText).c_str())) == kWord);
  // Each part is taken as the kind the registry tells: a class identifier only once it is registered.
  const AnsiStr withClass((std::string("Foo.Unregistered;") + kOtherText).c_str());
  EXPECT_TRUE(IsNull(Id2GUID(withClass)));
  Class(std::string("CLSID\\") + kOtherText);
  EXPECT_TRUE(Id2GUID(withClass) == kOther);
  EXPECT_TRUE(IsNull(Id2GUID(AnsiStr("Foo.Unregistered;Bar.Unregistered"))));
  EXPECT_TRUE(IsNull(Id2GUID(AnsiStr(""))));
  EXPECT_TRUE(IsNull(Id2GUID(AnsiStr(";;"))));
}

TEST(ComIdResolve, ACurVerNamingItselfEndsAtTheDepthLimit) {
  Class("Self.Loop\\CurVer", "Self.Loop");
  const unsigned long long opened = QivPlat::RegistryKeysOpened();
  const unsigned long long open = QivPlat::RegistryKeysOpen();
  GUID clsid = kOther;
  EXPECT_EQ(ResolveClassId(AnsiStr("Self.Loop"), ComClass::ID_PROGID, clsid, 0), REGDB_E_KEYMISSING);
  EXPECT_TRUE(IsNull(clsid));
  // The ProgID's key is opened at the depths 0, 2, ... 50 and its CurVer key at each of them but the
  // last; the missing CLSID key opens nothing.
  EXPECT_EQ(QivPlat::RegistryKeysOpened() - opened, 26u + 25u);
  EXPECT_EQ(QivPlat::RegistryKeysOpen(), open);
  // Two ProgIDs naming each other, and an extension among its own ProgIDs, end the same way.
  Class("Ping.Pong\\CurVer", "Pong.Ping");
  Class("Pong.Ping\\CurVer", "Ping.Pong");
  EXPECT_TRUE(IsNull(Id2GUID(AnsiStr("Ping.Pong"), ComClass::ID_PROGID)));
  Class(".loop", "Ping.Pong");
  Class(".loop\\Self.Loop");
  EXPECT_TRUE(IsNull(Id2GUID(AnsiStr(".loop"))));
}

TEST(ComIdResolve, TheDepthLimitIsFifty) {
  // A CurVer step is taken from depth d only while d + 1 is below 50, and goes on at d + 2.
  Class("Chain.Start\\CurVer", "Chain.End");
  Class("Chain.End\\CLSID", kOtherText);
  struct Case {
    unsigned depth;
    bool resolves;
  } cases[] = {{0, true}, {47, true}, {48, true}, {49, false}, {50, false}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    GUID clsid{};
    EXPECT_EQ(SUCCEEDED(ResolveClassId(AnsiStr("Chain.Start"), ComClass::ID_PROGID, clsid, c.depth)), c.resolves);
  }
  // A chain of 25 CurVer steps from depth 0 ends at depth 50 and resolves; one more step does not.
  for (int i = 0; i < 26; ++i) Class("Step" + std::to_string(i) + "\\CurVer", ("Step" + std::to_string(i + 1)).c_str());
  Class("Step25\\CLSID", kOtherText);
  EXPECT_TRUE(Id2GUID(AnsiStr("Step0"), ComClass::ID_PROGID) == kOther);
  Class("Step0a\\CurVer", "Step0");
  EXPECT_TRUE(IsNull(Id2GUID(AnsiStr("Step0a"), ComClass::ID_PROGID)));
  // An extension tries its subkeys only while the count is below 50.
  Class("Sub.Good\\CLSID", kOtherText);
  Class(".qdeep\\Sub.Good");
  GUID clsid{};
  EXPECT_EQ(ResolveClassId(AnsiStr(".qdeep"), ComClass::ID_EXTENSION, clsid, 49), S_OK);
  EXPECT_EQ(ResolveClassId(AnsiStr(".qdeep"), ComClass::ID_EXTENSION, clsid, 50), REGDB_E_KEYMISSING);
}

// ---- Kinds ----

TEST(ComIdKind, WhatTheRegistryTellsOfEachText) {
  RegisterWord();
  Class(".doc", "Word.Document.8");
  NamedValue("MIME\\Database\\Content Type\\application/msword", "CLSID", kWordText);
  Class("Word-Document");
  struct Case {
    const char* text;
    ComClass::IdType type;
  } cases[] = {
      {kWordText, ComClass::ID_CLSID},
      {"{00020906-0000-0000-C000-000000000046};x", ComClass::ID_CLSID},
      {"application/msword", ComClass::ID_MIMETYPE},
      {".doc", ComClass::ID_EXTENSION},
      {"Word.Document", ComClass::ID_PROGID},
      {"Word.Document.8", ComClass::ID_PROGID},
      {"Word.Unregistered", ComClass::ID_UNKNOWN},
      {".unregistered", ComClass::ID_UNKNOWN},
      {"Word-Document", ComClass::ID_UNKNOWN},  // registered, but no ProgID
      {"", ComClass::ID_UNKNOWN},
  };
  const unsigned long long open = QivPlat::RegistryKeysOpen();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GetIdType(AnsiStr(c.text)), c.type);
  }
  EXPECT_EQ(QivPlat::RegistryKeysOpen(), open);
}

TEST(ComIdKind, AnUnregisteredClassIdentifierGoesOnWithTheOtherSteps) {
  // Not registered as a class, but listed as a content type and present as a key of its own.
  NamedValue(std::string("MIME\\Database\\Content Type\\") + kOtherText, "CLSID", kWordText);
  EXPECT_EQ(GetIdType(AnsiStr(kOtherText)), ComClass::ID_MIMETYPE);
  Class(std::string("CLSID\\") + kOtherText);
  EXPECT_EQ(GetIdType(AnsiStr(kOtherText)), ComClass::ID_CLSID);
  // Neither a class nor a content type: a key of that name is still no ProgID.
  const char unlisted[] = "{00000000-0000-0000-0000-0000000000FF}";
  EXPECT_EQ(GetIdType(AnsiStr(unlisted)), ComClass::ID_UNKNOWN);
  Class(unlisted);
  EXPECT_EQ(GetIdType(AnsiStr(unlisted)), ComClass::ID_UNKNOWN);
  // The null GUID is never taken for a registered class.
  Class("CLSID\\{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(GetIdType(AnsiStr("{00000000-0000-0000-0000-000000000000}")), ComClass::ID_UNKNOWN);
}
