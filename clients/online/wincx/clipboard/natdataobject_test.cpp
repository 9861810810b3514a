// The server-object data object against Apache's mod_dav_fs behind the loopback adapter: the
// objects' properties are dead properties set by PROPPATCH (display name, folder flag, download ban)
// beside Apache's own dates; the content comes from the loopback server's scripted answers.
#include "clients/online/wincx/clipboard/natdataobject.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "clients/online/wincx/base/cxhelpers.h"
#include "clients/online/wincx/server/cliploaders.h"
#include "clients/online/wincx/testing/apachedav.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "plat/clipboard.h"
#include "plat/oledata.h"
#include "plat/storage.h"
#include "platform/testing/earlyplaces.h"

namespace {

using QivGuiBase::AnsiStr;

// Scratch files, owner keys and the registry are this process's own.
const bool g_natDataPlaces = (plattest::PrivatePlaces(), true);

const AnsiStr kDataUser("dataobject");

std::string Narrow(const WCHAR* name) {
  std::string text;
  for (size_t i = 0; i < 260 && name[i] != 0; ++i) text += static_cast<char>(name[i]);
  return text;
}

std::string StreamText(IStream* stream) {
  std::string text;
  char buffer[256];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) text.append(buffer, got);
  return text;
}

class NatDataObjects : public cxtest::ServerContextTest<> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CX::RegisterClipboardFormats());
    OpenContext(AnsiStr("http://127.0.0.1:9/"), kDataUser, true);
    ASSERT_TRUE(apache_.Running()) << apache_.Error();
    apache_.MakeFolder("webdav");
  }

  // An object of the tree below "webdav/[address]" with its dead properties.
  void Object(const std::string& address, const std::string& name, bool folder, bool banned) {
    const std::string path = "/webdav/[" + address + "]";
    if (folder) {
      apache_.MakeFolder("webdav/[" + address + "]");
    } else {
      ASSERT_EQ(std::system(("curl -s -o /dev/null -T /dev/null '" + apache_.Url(path) + "' -g").c_str()), 0);
    }
    const std::string body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propertyupdate xmlns:D=\"DAV:\" "
                                         "xmlns:qrn=\"") + CX::kQrnDavNamespace + "\"><D:set><D:prop><D:displayname>" +
                             name + "</D:displayname><D:isfolder>" + (folder ? "1" : "0") +
                             "</D:isfolder><qrn:QOZDESK_1_1_objprohibitdownload>" + (banned ? "1" : "0") +
                             "</qrn:QOZDESK_1_1_objprohibitdownload></D:prop></D:set></D:propertyupdate>";
    // The body's file is this process's own: test processes run side by side.
    const std::string file = plattest::PrivatePlaces().home + "/proppatch.xml";
    std::ofstream(file) << body;
    ASSERT_EQ(std::system(("curl -s -o /dev/null -g -X PROPPATCH -H 'Content-Type: text/xml' --data-binary "
                           "'@" + file + "' '" + apache_.Url(path) + "'")
                              .c_str()),
              0);
  }

  CX::CNatDataObject* Make(cxtest::LoopbackServer& server, const std::string& objlist) {
    auto* object = new CX::CNatDataObject(AnsiStr("natdata-owner"), cx_, cx_,
                                          KroBase::WsContext(AnsiStr(server.Url("/").c_str()), kDataUser));
    object->SetTypeData("Objlist", AnsiStr(objlist.c_str()));
    return object;
  }

  static FORMATETC Etc(UINT format, DWORD medium = TYMED_HGLOBAL, LONG index = -1) {
    FORMATETC etc{};
    etc.cfFormat = static_cast<CLIPFORMAT>(format);
    etc.dwAspect = DVASPECT_CONTENT;
    etc.lindex = index;
    etc.tymed = medium;
    return etc;
  }
  // The descriptor's items; the result in hr.
  static std::vector<FILEDESCRIPTORW> Descriptor(IDataObject* object, HRESULT& hr) {
    FORMATETC etc = Etc(RegisterClipboardFormatA("FileGroupDescriptorW"));
    STGMEDIUM medium{};
    hr = object->GetData(&etc, &medium);
    std::vector<FILEDESCRIPTORW> items;
    if (FAILED(hr)) return items;
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(medium.hGlobal));
    UINT count = 0;
    std::memcpy(&count, bytes, 4);
    EXPECT_EQ(GlobalSize(medium.hGlobal), 4u + 592u * count);
    items.resize(count);
    std::memcpy(items.data(), bytes + 4, 592u * count);
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    return items;
  }
  static std::string Contents(IDataObject* object, LONG index) {
    FORMATETC etc = Etc(RegisterClipboardFormatA("FileContents"), TYMED_ISTREAM, index);
    STGMEDIUM medium{};
    const HRESULT hr = object->GetData(&etc, &medium);
    if (FAILED(hr)) return "<failed>";
    std::string text = medium.tymed == TYMED_ISTREAM ? StreamText(medium.pstm) : "<not a stream>";
    ReleaseStgMedium(&medium);
    return text;
  }
  static void SetDword(IDataObject* object, UINT format, DWORD value) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
    std::memcpy(GlobalLock(block), &value, 4);
    GlobalUnlock(block);
    FORMATETC etc = Etc(format);
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = block;
    ASSERT_EQ(object->SetData(&etc, &medium, TRUE), S_OK);
  }

  cxtest::ApacheDavServer apache_;
};

TEST(NatDataNames, ALongNameIsCutTo259UnitsAndItsNul) {
  FILEDESCRIPTORW descriptor{};
  std::memset(&descriptor, 0xAB, sizeof descriptor);
  const DWORD flags = descriptor.dwFlags;
  CX::SetDescriptorName(descriptor, AnsiStr(std::string(300, 'n').c_str()));
  EXPECT_EQ(Narrow(descriptor.cFileName), std::string(259, 'n'));
  EXPECT_EQ(descriptor.cFileName[259], 0);
  EXPECT_EQ(descriptor.dwFlags, flags) << "nothing before the name is touched";
}

TEST_F(NatDataObjects, AFolderIsAShortcutAndADocumentAFileWithItsSizeAndTimes) {
  Object("QOZ.1.1001.1.10", "Reports", true, false);
  Object("QOZ.1.1001.1.11", "Budget.xlsx", false, false);
  cxtest::LoopbackServer server(R"({"answers": {"GET /qrndav/DAV": {"status": 200, "body": "twelve bytes"}}})", false,
                                apache_.Url(""));
  CX::CNatDataObject* object = Make(server, "QOZ.1.1001.1.10;QOZ.1.1001.1.11");
  HRESULT hr = E_FAIL;
  const std::vector<FILEDESCRIPTORW> items = Descriptor(object, hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].dwFlags, 0xC004u);
  EXPECT_EQ(Narrow(items[0].cFileName), "Reports.url");
  EXPECT_EQ(items[0].dwFileAttributes, 0x80u);
  EXPECT_EQ(items[1].dwFlags, 0x406Cu);
  EXPECT_EQ(Narrow(items[1].cFileName), "Budget.xlsx");
  EXPECT_EQ(items[1].nFileSizeLow, 12u);
  EXPECT_EQ(items[1].nFileSizeHigh, 0u);
  EXPECT_NE(items[1].ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_NE(items[1].ftCreationTime.dwHighDateTime, 0u);
  EXPECT_EQ(Contents(object, 1), "twelve bytes");
  EXPECT_EQ(Contents(object, 0), "[InternetShortcut]\nURL=" + server.Url("/") + "mx/QOZ.1.1001.1.10");
  FORMATETC outside = Etc(RegisterClipboardFormatA("FileContents"), TYMED_ISTREAM, 2);
  STGMEDIUM medium{};
  EXPECT_EQ(object->GetData(&outside, &medium), E_INVALIDARG);
  // The content was asked for with the escaped address and name.
  bool asked = false;
  for (const cxtest::LoopbackRequest& request : server.Requests())
    if (request.method == "GET" && request.target.find("/qrndav/DAV?OBJ=QOZ.1.1001.1.11&NAME=Budget.xlsx&tz=0") == 0)
      asked = true;
  EXPECT_TRUE(asked);
  object->Release();
}

TEST_F(NatDataObjects, ATargetAskingForLinksGetsOnlyShortcutsAndItsEffectsBack) {
  Object("QOZ.1.1001.1.21", "Minutes.docx", false, false);
  cxtest::LoopbackServer server("", false, apache_.Url(""));
  CX::CNatDataObject* object = Make(server, "QOZ.1.1001.1.21");
  SetDword(object, CX::GetClipboardFormat(CX::kCfLogicalPerformedDropEffect), 4);
  SetDword(object, CX::GetClipboardFormat(CX::kCfPerformedDropEffect), 2);
  EXPECT_TRUE(object->IsLinkMode());
  HRESULT hr = E_FAIL;
  const std::vector<FILEDESCRIPTORW> items = Descriptor(object, hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].dwFlags, 0xC004u);
  EXPECT_EQ(Narrow(items[0].cFileName), "Minutes.docx.url");
  EXPECT_EQ(Contents(object, 0), "[InternetShortcut]\nURL=" + server.Url("/") + "mx/QOZ.1.1001.1.21");
  for (const cxtest::LoopbackRequest& request : server.Requests()) EXPECT_NE(request.method, "GET");
  // "Performed DropEffect" is answered though not offered.
  FORMATETC performed = Etc(CX::GetClipboardFormat(CX::kCfPerformedDropEffect));
  EXPECT_EQ(object->QueryGetData(&performed), DV_E_TYMED);
  STGMEDIUM medium{};
  ASSERT_EQ(object->GetData(&performed, &medium), S_OK);
  DWORD value = 0;
  std::memcpy(&value, GlobalLock(medium.hGlobal), 4);
  GlobalUnlock(medium.hGlobal);
  ReleaseStgMedium(&medium);
  EXPECT_EQ(value, 2u);
  object->Release();
}

TEST_F(NatDataObjects, UnreadableObjectsAreLeftOutAndAllUnreadableIsBlank) {
  Object("QOZ.1.1001.1.31", "One.txt", false, true);
  Object("QOZ.1.1001.1.33", "Three.txt", false, true);
  cxtest::LoopbackServer server("", false, apache_.Url(""));
  CX::CNatDataObject* object = Make(server, "QOZ.1.1001.1.31;QOZ.1.1001.1.32;QOZ.1.1001.1.33;QOZ.1.1001.1.34");
  HRESULT hr = E_FAIL;
  const std::vector<FILEDESCRIPTORW> items = Descriptor(object, hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Narrow(items[0].cFileName), "One.txt.url");
  EXPECT_EQ(Narrow(items[1].cFileName), "Three.txt.url");
  EXPECT_EQ(Contents(object, 1), "[InternetShortcut]\nURL=" + server.Url("/") + "mx/QOZ.1.1001.1.33");
  object->Release();

  CX::CNatDataObject* none = Make(server, "QOZ.1.1001.1.35;QOZ.1.1001.1.36");
  Descriptor(none, hr);
  EXPECT_EQ(hr, OLE_E_BLANK);
  none->Release();
}

TEST_F(NatDataObjects, TextsAreRenderedAndADetachedObjectGivesNothing) {
  cxtest::LoopbackServer server("", false, apache_.Url(""));
  CX::CNatDataObject* object = Make(server, "QOZ.1.1001.1.41");
  object->SetTypeData("Text", AnsiStr("h\xC3\xA9"));
  FORMATETC unicode = Etc(CF_UNICODETEXT);
  STGMEDIUM medium{};
  ASSERT_EQ(object->GetData(&unicode, &medium), S_OK);
  EXPECT_EQ(std::memcmp(GlobalLock(medium.hGlobal), u"h\u00e9", 6), 0);
  GlobalUnlock(medium.hGlobal);
  ReleaseStgMedium(&medium);
  FORMATETC stream = Etc(CF_TEXT, TYMED_ISTREAM);
  EXPECT_EQ(object->GetData(&stream, &medium), DV_E_TYMED);
  FORMATETC rtf = Etc(RegisterClipboardFormatA("Rich Text Format"));
  EXPECT_EQ(object->GetData(&rtf, &medium), DV_E_FORMATETC);
  object->Detach();
  FORMATETC text = Etc(CF_TEXT);
  EXPECT_EQ(object->GetData(&text, &medium), DV_E_FORMATETC);
  HRESULT hr = S_OK;
  Descriptor(object, hr);
  EXPECT_EQ(hr, DV_E_FORMATETC);
  object->Release();
}

}  // namespace

namespace {

// An "&" in an object address stays part of the address in both requests.
TEST_F(NatDataObjects, AnAmpersandInTheAddressIsEncodedInBothRequests) {
  Object("QOZ.1&x", "Amp.txt", false, false);
  cxtest::LoopbackServer server(R"({"answers": {"GET /qrndav/DAV": {"status": 200, "body": "amp"}}})", false,
                                apache_.Url(""));
  CX::CNatDataObject* object = Make(server, "QOZ.1&x");
  HRESULT hr = E_FAIL;
  const std::vector<FILEDESCRIPTORW> items = Descriptor(object, hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(Narrow(items[0].cFileName), "Amp.txt");
  EXPECT_EQ(items[0].nFileSizeLow, 3u);
  std::vector<std::string> targets;
  for (const cxtest::LoopbackRequest& request : server.Requests()) targets.push_back(request.target);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].substr(0, targets[0].find('?')), "/webdav/[QOZ.1%26x]");
  EXPECT_EQ(targets[1], "/qrndav/DAV?OBJ=QOZ.1%26x&NAME=Amp.txt&tz=0");
  object->Release();
}

}  // namespace

namespace {

// Only the three effect formats are taken, as 32-bit values in global memory; the offered formats
// are enumerated in ascending order.
TEST_F(NatDataObjects, SetDataTakesOnlyTheEffectsAndTheFormatsAreEnumeratedInOrder) {
  cxtest::LoopbackServer server("", false, apache_.Url(""));
  CX::CNatDataObject* object = Make(server, "QOZ.1.1001.1.51");
  object->SetTypeData("Text", AnsiStr("t"));
  FORMATETC paste = Etc(CX::GetClipboardFormat(CX::kCfPasteSucceeded));
  FORMATETC text = Etc(CF_TEXT);
  STGMEDIUM medium{};
  EXPECT_EQ(object->SetData(nullptr, &medium, FALSE), E_POINTER);
  medium.tymed = TYMED_ISTREAM;
  EXPECT_EQ(object->SetData(&paste, &medium, FALSE), DV_E_TYMED);
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = nullptr;
  EXPECT_EQ(object->SetData(&paste, &medium, FALSE), E_HANDLE);
  HGLOBAL small = GlobalAlloc(GMEM_MOVEABLE, 2);
  medium.hGlobal = small;
  EXPECT_EQ(object->SetData(&paste, &medium, FALSE), E_UNEXPECTED);
  EXPECT_EQ(object->SetData(&text, &medium, FALSE), DV_E_CLIPFORMAT);
  GlobalFree(small);
  SetDword(object, CX::GetClipboardFormat(CX::kCfLogicalPerformedDropEffect), 1);
  EXPECT_FALSE(object->IsLinkMode());

  IEnumFORMATETC* list = nullptr;
  EXPECT_EQ(object->EnumFormatEtc(DATADIR_SET, &list), E_NOTIMPL);
  ASSERT_EQ(object->EnumFormatEtc(DATADIR_GET, &list), S_OK);
  std::vector<UINT> formats;
  FORMATETC etc{};
  while (list->Next(1, &etc, nullptr) == S_OK) formats.push_back(etc.cfFormat);
  list->Release();
  ASSERT_EQ(formats.size(), 6u);
  for (size_t i = 1; i < formats.size(); ++i) EXPECT_LT(formats[i - 1], formats[i]);
  EXPECT_EQ(formats[0], CF_TEXT);
  EXPECT_EQ(formats[1], CF_UNICODETEXT);
  FORMATETC contents = Etc(RegisterClipboardFormatA("FileContents"), TYMED_ISTREAM);
  EXPECT_EQ(object->QueryGetData(&contents), S_OK);
  contents.tymed = TYMED_HGLOBAL;
  EXPECT_EQ(object->QueryGetData(&contents), DV_E_TYMED);
  object->Release();
}

}  // namespace
