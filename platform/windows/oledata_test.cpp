// OLE data transfer: registered formats shared by processes, the OLE clipboard's flush and snapshot
// with every kind of medium, the release of media, metafile descriptions and association strings.
#include "plat/oledata.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/error.h"
#include "plat/registry.h"
#include "plat/screen.h"
#include "plat/shlwapi.h"
#include "platform/testing/dataobject.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/spawnself.h"

namespace {

using plattest::Offer;
using plattest::TestDataObject;

// Binary mode keeps the bytes as they were written, and a file that cannot be opened gives an
// empty string rather than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The child's half of the next test. In an ordinary run QIVCF_OUT is unset and it skips. As a
// child it registers two names and writes both numbers, parted by a space, to the file the
// variable names.
TEST(ClipboardFormatChild, Run) {
  const char* out = std::getenv("QIVCF_OUT");
  if (!out) GTEST_SKIP() << "runs only as a child of the format tests";
  const UINT shared = RegisterClipboardFormatW(u"qivtest.SHARED");
  const UINT own = RegisterClipboardFormatA("QivTest.ChildOnly");
  std::ofstream(out) << shared << " " << own;
}

// The parent registers the shared name first, the child registers it again in another case, and
// the two numbers must agree. The child's own name is then registered here after the child has
// ended and must give the number the child got.
TEST(ClipboardFormats, RegisteredNumbersAreTheSameInEveryProcess) {
  const UINT shared = RegisterClipboardFormatA("QivTest.Shared");
  ASSERT_GE(shared, 0xC000u);
  EXPECT_EQ(RegisterClipboardFormatW(u"QIVTEST.shared"), shared);  // names ignore case
  EXPECT_EQ(RegisterClipboardFormatW(u""), 0u);
  const std::string out = std::string(std::getenv("QIVPLAT_RUNTIME")) + "/formats.txt";
  const pid_t pid = plattest::SpawnSelf("ClipboardFormatChild.Run", {"QIVCF_OUT=" + out});
  ASSERT_GT(pid, 0);
  // The file is read only after the child has exited with status 0, so both numbers are fully
  // written by then.
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // These zeros remain if the file holds no numbers, and then the checks fail, since registered
  // formats start at 0xC000.
  UINT childShared = 0, childOwn = 0;
  std::istringstream(ReadFile(out)) >> childShared >> childOwn;
  EXPECT_EQ(childShared, shared);
  ASSERT_GE(childOwn, 0xC000u);
  EXPECT_NE(childOwn, shared);
  EXPECT_EQ(RegisterClipboardFormatW(u"QivTest.ChildOnly"), childOwn);
  WCHAR name[64];
  EXPECT_EQ(GetClipboardFormatNameW(childOwn, name, 64), 17);
  EXPECT_EQ(std::u16string(name), u"QivTest.ChildOnly");
  EXPECT_EQ(GetClipboardFormatNameW(childOwn, name, 5), 4);  // cut to the buffer
  EXPECT_EQ(std::u16string(name), u"QivT");
  // A predefined format has no registered name, so the answer is 0 characters.
  EXPECT_EQ(GetClipboardFormatNameW(CF_UNICODETEXT, name, 64), 0);
}

// A 4x2 bitmap of one colour.
HBITMAP SolidBitmap(COLORREF color) {
  // The bitmap starts without defined contents; PatBlt with the selected brush fills all 4x2
  // pixels. Brush and bitmap are selected out again before the brush is deleted and the bitmap
  // returned, because a GDI object must not be deleted while a DC holds it. The caller owns the
  // bitmap.
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 4, 2);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HBRUSH brush = CreateSolidBrush(color);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  PatBlt(dc, 0, 0, 4, 2, PATCOPY);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
  SelectObject(dc, old);
  DeleteDC(dc);
  return bitmap;
}

// Reads through a memory DC of its own. The old bitmap is put back at the end because a bitmap can
// be selected into only one DC at a time, and a later call needs it free.
COLORREF PixelOf(HBITMAP bitmap, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const COLORREF c = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return c;
}

// The picture is a single blue 10x10 fill. The brush is deleted only after CloseEnhMetaFile has
// ended the recording DC that holds it. The literal's own closing zero ends the description's two
// strings. The caller frees the metafile.
HENHMETAFILE RecordedMetafile() {
  HDC rec = CreateEnhMetaFileW(nullptr, nullptr, nullptr, u"QivDraw\0Picture\0");
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
  SelectObject(rec, brush);
  PatBlt(rec, 0, 0, 10, 10, PATCOPY);
  HENHMETAFILE metafile = CloseEnhMetaFile(rec);
  DeleteObject(brush);
  return metafile;
}

// Reads from the stream's current position in pieces of up to 256 bytes until a read fails or
// brings nothing. Each piece is appended by its count, so zeros inside the data survive.
std::string StreamText(IStream* stream) {
  std::string out;
  char chunk[256];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof(chunk), &got)) && got > 0) out.append(chunk, got);
  return out;
}

// One object offers five formats, each with a different medium. The clipboard is checked first
// while it still refers to that object, then after the flush, when each format has to come back
// from the snapshot alone.
TEST(OleClipboard, AFlushedObjectIsReadBackWithEveryFormat) {
  const UINT streamed = RegisterClipboardFormatW(u"QivTest.Streamed");
  const UINT stored = RegisterClipboardFormatW(u"Embed Source");
  HBITMAP bitmap = SolidBitmap(RGB(10, 200, 30));
  HENHMETAFILE metafile = RecordedMetafile();
  std::vector<Offer> offers(5);
  offers[0].format = CF_UNICODETEXT;
  offers[0].bytes = plattest::WideBytes(u"h\u00e9llo");
  offers[1].format = streamed;
  offers[1].media = TYMED_ISTREAM;
  // The length is given because the data begins with a zero byte, which would otherwise end the
  // string at once: two control bytes and nine characters make 11.
  offers[1].bytes = std::string("\0\1raw bytes", 11);
  offers[2].format = stored;
  offers[2].media = TYMED_ISTORAGE;
  offers[2].streams[u"Package"] = "packaged";
  offers[3].format = CF_BITMAP;
  offers[3].media = TYMED_GDI;
  offers[3].bitmap = bitmap;
  offers[4].format = CF_ENHMETAFILE;
  offers[4].media = TYMED_ENHMF;
  offers[4].metafile = metafile;
  auto* source = new TestDataObject(offers);

  // Until the flush the clipboard holds a reference to the source, so OleGetClipboard hands back
  // the very same pointer. The reference it adds is released at once, or the count after the flush
  // would not be 1.
  ASSERT_EQ(OleSetClipboard(source), S_OK);
  EXPECT_EQ(OleIsCurrentClipboard(source), S_OK);
  IDataObject* got = nullptr;
  ASSERT_EQ(OleGetClipboard(&got), S_OK);
  EXPECT_EQ(got, source);  // this process's own object, before the flush
  got->Release();
  ASSERT_EQ(OleFlushClipboard(), S_OK);
  EXPECT_EQ(OleIsCurrentClipboard(source), S_FALSE);
  EXPECT_EQ(source->Refs(), 1u);  // the clipboard let it go
  // The test gives up its last reference before reading anything back, so the data below cannot be
  // fetched from the source on demand.
  source->Release();

  ASSERT_EQ(OleGetClipboard(&got), S_OK);
  IEnumFORMATETC* formats = nullptr;
  ASSERT_EQ(got->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
  // Maps each format number to the media it is listed with; if a format is listed twice, the later
  // entry replaces the earlier one.
  std::map<UINT, DWORD> listed;
  FORMATETC f{};
  while (formats->Next(1, &f, nullptr) == S_OK) listed[f.cfFormat] = f.tymed;
  formats->Release();
  for (const Offer& offer : offers) EXPECT_TRUE(listed.count(offer.format)) << offer.format;
  // Bitmap and metafile must be listed with exactly one medium, while the storage format is tested
  // by its bit and may name further media.
  EXPECT_EQ(listed[CF_BITMAP], static_cast<DWORD>(TYMED_GDI));
  EXPECT_EQ(listed[CF_ENHMETAFILE], static_cast<DWORD>(TYMED_ENHMF));
  EXPECT_TRUE(listed[stored] & TYMED_ISTORAGE);

  FORMATETC text{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  ASSERT_EQ(got->GetData(&text, &medium), S_OK);
  EXPECT_EQ(plattest::BytesOf(medium.hGlobal), offers[0].bytes);
  ReleaseStgMedium(&medium);

  // CLIPFORMAT is 16 bits wide. Registered numbers lie between 0xC000 and 0xFFFF, so the cast
  // loses nothing.
  FORMATETC raw{static_cast<CLIPFORMAT>(streamed), nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  ASSERT_EQ(got->GetData(&raw, &medium), S_OK);
  // The handle and the pointers of a STGMEDIUM share one union, so tymed has to be right before
  // pstm is used.
  ASSERT_EQ(medium.tymed, static_cast<DWORD>(TYMED_ISTREAM));
  EXPECT_EQ(StreamText(medium.pstm), offers[1].bytes);
  ReleaseStgMedium(&medium);

  FORMATETC storage{static_cast<CLIPFORMAT>(stored), nullptr, DVASPECT_CONTENT, -1, TYMED_ISTORAGE};
  ASSERT_EQ(got->GetData(&storage, &medium), S_OK);
  // The stream opened inside the storage is a reference of its own and is released before the
  // medium gives up the storage.
  IStream* package = nullptr;
  ASSERT_EQ(medium.pstg->OpenStream(u"Package", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &package), S_OK);
  EXPECT_EQ(StreamText(package), "packaged");
  package->Release();
  ReleaseStgMedium(&medium);

  FORMATETC picture{CF_BITMAP, nullptr, DVASPECT_CONTENT, -1, TYMED_GDI};
  ASSERT_EQ(got->GetData(&picture, &medium), S_OK);
  // Pixel (3, 1) is the last one of the 4x2 bitmap, so a copy that came back too small would show
  // here.
  EXPECT_EQ(PixelOf(medium.hBitmap, 3, 1), RGB(10, 200, 30));
  ReleaseStgMedium(&medium);

  FORMATETC meta{CF_ENHMETAFILE, nullptr, DVASPECT_CONTENT, -1, TYMED_ENHMF};
  ASSERT_EQ(got->GetData(&meta, &medium), S_OK);
  // Asked without a buffer, GetEnhMetaFileBits gives the size. Equal sizes are asserted first,
  // then both records are compared byte for byte with the recorded metafile.
  const UINT size = GetEnhMetaFileBits(metafile, 0, nullptr);
  ASSERT_EQ(GetEnhMetaFileBits(medium.hEnhMetaFile, 0, nullptr), size);
  std::string a(size, '\0'), b(size, '\0');
  GetEnhMetaFileBits(metafile, size, reinterpret_cast<BYTE*>(a.data()));
  GetEnhMetaFileBits(medium.hEnhMetaFile, size, reinterpret_cast<BYTE*>(b.data()));
  EXPECT_EQ(a, b);
  ReleaseStgMedium(&medium);

  // The two refusals differ: a format that was not offered gives DV_E_FORMATETC, and an offered
  // format asked for in an unsuitable medium gives DV_E_TYMED.
  FORMATETC absent{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  EXPECT_EQ(got->QueryGetData(&absent), DV_E_FORMATETC);
  FORMATETC wrongMedium{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_GDI};
  EXPECT_EQ(got->QueryGetData(&wrongMedium), DV_E_TYMED);
  got->Release();

  // The plain clipboard calls see the same formats.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(IsClipboardFormatAvailable(streamed));
  // The handle belongs to the clipboard: it is read while the clipboard is open and not deleted
  // here. The two handles deleted below are the ones the test made.
  HBITMAP plain = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(PixelOf(plain, 0, 0), RGB(10, 200, 30));
  CloseClipboard();
  DeleteObject(bitmap);
  DeleteEnhMetaFile(metafile);
}

// Stands in for the owner of a medium. It lives on the stack, so Release only counts down and
// deletes nothing, and the test can still read refs after it reaches 0.
class CountedOwner final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;
};

// With pUnkForRelease set, ReleaseStgMedium calls Release on that object, taking refs from 1 to 0,
// and leaves the block alone. Without it, the block itself is freed.
TEST(StorageMedium, AReleaseObjectKeepsTheContentItsOwners) {
  CountedOwner owner;
  STGMEDIUM medium{};
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = plattest::BlockOf("abcd");
  medium.pUnkForRelease = &owner;
  // The handle is kept aside because the medium is emptied by the release.
  HGLOBAL block = medium.hGlobal;
  ReleaseStgMedium(&medium);
  EXPECT_EQ(owner.refs, 0u);
  EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_NULL));
  EXPECT_EQ(GlobalSize(block), 4u);  // still the owner's
  // Only tymed and hGlobal are filled in again. The block is freed this time only if the first
  // release also cleared pUnkForRelease.
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = block;
  ReleaseStgMedium(&medium);
  EXPECT_EQ(GlobalSize(block), 0u);  // freed
  ReleaseStgMedium(nullptr);
}

TEST(EnhancedMetafile, TheDescriptionComesBackWithItsZeros) {
  HENHMETAFILE metafile = RecordedMetafile();
  // Without a buffer the call gives the length: 7 + 1 + 7 + 1 + 1 = 17 characters.
  const UINT count = GetEnhMetaFileDescriptionW(metafile, 0, nullptr);
  ASSERT_EQ(count, 17u);  // "QivDraw", "Picture", each with a zero, and the closing zero
  WCHAR text[32];
  ASSERT_EQ(GetEnhMetaFileDescriptionW(metafile, 32, text), 17u);
  EXPECT_EQ(std::u16string(text), u"QivDraw");
  // The second string starts at index 8, after the seven letters of the first and its zero.
  EXPECT_EQ(std::u16string(text + 8), u"Picture");
  EXPECT_EQ(GetEnhMetaFileDescriptionW(metafile, 3, text), 3u);
  DeleteEnhMetaFile(metafile);
  HDC rec = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
  HENHMETAFILE plain = CloseEnhMetaFile(rec);
  // A metafile recorded without a description gives 0, which is distinct from GDI_ERROR for a
  // handle that is no metafile.
  EXPECT_EQ(GetEnhMetaFileDescriptionW(plain, 32, text), 0u);
  DeleteEnhMetaFile(plain);
  EXPECT_EQ(GetEnhMetaFileDescriptionW(nullptr, 32, text), GDI_ERROR);
}

// ---- association strings ----

void SetClass(const std::u16string& path, const char16_t* name, const std::u16string& value) {
  // Writes one string under the current user's Software\Classes; a null name sets the key's
  // default value. The helper returns void because the ASSERT macros need that, and a failed one
  // leaves only this helper, not the calling test.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + path).c_str(), 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and counts the closing zero: "Qiv Editor" has 10 characters and is stored
  // as (10 + 1) * 2 = 22 bytes.
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Asks twice: first without a buffer, where S_FALSE brings the needed length, then with a buffer
// of that length. Any failure, from Init or GetString, gives an empty string, with the code in
// *result if the caller passed it.
std::u16string AssocString(const std::u16string& assoc, ASSOCSTR which, HRESULT* result = nullptr) {
  IQueryAssociations* query = nullptr;
  EXPECT_EQ(AssocCreate(CLSID_QueryAssociations, IID_IQueryAssociations, reinterpret_cast<void**>(&query)), S_OK);
  if (!query) return {};
  std::u16string text;
  HRESULT hr = query->Init(0, assoc.c_str(), nullptr, nullptr);
  DWORD length = 0;
  if (SUCCEEDED(hr)) hr = query->GetString(ASSOCF_NOTRUNCATE, which, nullptr, nullptr, &length);
  if (hr == S_FALSE) {
    text.assign(length, u'\0');
    hr = query->GetString(ASSOCF_NOTRUNCATE, which, nullptr, text.data(), &length);
    // The length includes the closing zero, which is cut off: "File Folder" reports 12 and keeps
    // 11. The test for 0 keeps the subtraction from wrapping.
    text.resize(length ? length - 1 : 0);
  }
  query->Release();
  if (result) *result = hr;
  return SUCCEEDED(hr) ? text : std::u16string();
}

// Creates missing parent directories and replaces an existing file. The temporary stream closes at
// the end of its statement, so the text is on disk when the function returns.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The first half follows the registry from extension to class to open command to application name.
// The second half uses an extension without any registration, so the answers have to come from the
// MIME and desktop files written below.
TEST(Associations, StringsComeFromTheRegistryThenFromTheDesktopDatabase) {
  SetClass(u".qivdoc", nullptr, u"QivTest.Document");
  SetClass(u"QivTest.Document", nullptr, u"Qiv Test Document");
  // The executable is taken from the quoted part of this command without its "%1". Its file name,
  // qivedit.exe, leads to the Applications key below, and its path with ",0" serves as the icon
  // reference.
  SetClass(u"QivTest.Document\\shell\\open\\command", nullptr, u"\"C:\\Tools\\qivedit.exe\" \"%1\"");
  SetClass(u"Applications\\qivedit.exe", u"FriendlyAppName", u"Qiv Editor");
  SetClass(u"Folder", nullptr, u"File Folder");
  EXPECT_EQ(AssocString(u".qivdoc", ASSOCSTR_FRIENDLYDOCNAME), u"Qiv Test Document");
  EXPECT_EQ(AssocString(u".qivdoc", ASSOCSTR_EXECUTABLE), u"C:\\Tools\\qivedit.exe");
  EXPECT_EQ(AssocString(u".qivdoc", ASSOCSTR_FRIENDLYAPPNAME), u"Qiv Editor");
  EXPECT_EQ(AssocString(u".qivdoc", ASSOCSTR_APPICONREFERENCE), u"C:\\Tools\\qivedit.exe,0");
  EXPECT_EQ(AssocString(u"Folder", ASSOCSTR_FRIENDLYDOCNAME), u"File Folder");

  // Without registrations: the desktop's database of the test's own data directory.
  const std::string data = std::string(std::getenv("QIVPLAT_RUNTIME")) + "/xdg";
  // Each line is weight, type and pattern. The patterns differ only in case, so both fit .QivNote
  // and the weight of 60 decides against 50.
  WriteText(data + "/mime/globs2", "50:text/x-qivnote:*.qivnote\n60:text/x-qivnote-strong:*.QIVNOTE\n");
  // The entity in the first comment must come back as a plain "&", and the comment marked with a
  // language must not be chosen.
  WriteText(data + "/mime/text/x-qivnote-strong.xml",
            "<?xml version=\"1.0\"?><mime-type type=\"text/x-qivnote-strong\"><comment>Qiv note &amp; more</comment>"
            "<comment xml:lang=\"de\">Notiz</comment></mime-type>");
  WriteText(data + "/mime/inode/directory.xml", "<mime-type type=\"inode/directory\"><comment>folder</comment></mime-type>");
  // Name[de] and the Name in the action group are there to be passed over: only the plain Name of
  // the main group is expected.
  WriteText(data + "/applications/qivnotes.desktop",
            "[Desktop Entry]\nName=Qiv Notes\nName[de]=Notizen\nExec=sh %F\nIcon=qiv-notes\n[Desktop Action x]\nName=Other\n");
  // The first entry names a desktop file that does not exist, so the lookup has to go on to the
  // second.
  WriteText(data + "/applications/mimeapps.list", "[Default Applications]\ntext/x-qivnote-strong=missing.desktop;qivnotes.desktop;\n");
  // The variables point the lookup at the test's own files and keep the machine's own database
  // out. They stay set for the rest of the process.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_DATA_DIRS", "/nonexistent", 1);
  setenv("XDG_CONFIG_HOME", (data + "/config").c_str(), 1);
  EXPECT_EQ(AssocString(u".QivNote", ASSOCSTR_FRIENDLYDOCNAME), u"Qiv note & more");  // the heavier glob
  EXPECT_EQ(AssocString(u".qivnote", ASSOCSTR_FRIENDLYAPPNAME), u"Qiv Notes");
  // Where sh lives depends on the machine, so only the end of the path is checked, with the
  // backslash of a Windows path.
  const std::u16string sh = AssocString(u".qivnote", ASSOCSTR_EXECUTABLE);
  EXPECT_TRUE(sh.size() > 3 && sh.substr(sh.size() - 3) == u"\\sh") << std::string(sh.begin(), sh.end());
  EXPECT_EQ(AssocString(u".qivnote", ASSOCSTR_APPICONREFERENCE), u"qiv-notes");
  HRESULT hr = S_OK;
  EXPECT_EQ(AssocString(u".unknownqiv", ASSOCSTR_FRIENDLYDOCNAME, &hr), u"");
  // Win32 error 1155 is ERROR_NO_ASSOCIATION. A known extension asked for an unsupported kind of
  // string gives E_NOTIMPL instead.
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(1155));
  EXPECT_EQ(AssocString(u".qivnote", 5 /* ASSOCSTR_NOOPEN */, &hr), u"");
  EXPECT_EQ(hr, E_NOTIMPL);
}

// Needs a registry without a Folder class, since a registration is preferred. The lower-case
// "folder" can then come only from directory.xml, in a data directory separate from the test
// above.
TEST(Associations, FoldersAreNamedByTheDesktopDatabaseWithoutARegistration) {
  const std::string data = std::string(std::getenv("QIVPLAT_RUNTIME")) + "/xdg2";
  WriteText(data + "/mime/inode/directory.xml", "<mime-type type=\"inode/directory\"><comment>folder</comment></mime-type>");
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_DATA_DIRS", "/nonexistent", 1);
  EXPECT_EQ(AssocString(u"Folder", ASSOCSTR_FRIENDLYDOCNAME), u"folder");
}

// The standard enumerator gives copies of the formats in their order, and its clone goes on from
// where it was.
TEST(StdEnumFmtEtc, CopiesTheFormatsInTheirOrder) {
  FORMATETC formats[3] = {};
  const CLIPFORMAT ids[3] = {CF_TEXT, CF_UNICODETEXT, CF_HDROP};
  for (int i = 0; i < 3; ++i) {
    formats[i].cfFormat = ids[i];
    formats[i].dwAspect = DVASPECT_CONTENT;
    formats[i].lindex = -1;
    formats[i].tymed = TYMED_HGLOBAL;
  }
  IEnumFORMATETC* list = nullptr;
  ASSERT_EQ(SHCreateStdEnumFmtEtc(3, formats, &list), S_OK);
  formats[0].cfFormat = CF_BITMAP;  // a copy: later changes do not reach it
  FORMATETC got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(list->Next(1, got, &fetched), S_OK);
  EXPECT_EQ(got[0].cfFormat, CF_TEXT);
  IEnumFORMATETC* clone = nullptr;
  ASSERT_EQ(list->Clone(&clone), S_OK);
  // Three are asked for but two are left, so the call delivers those two and answers S_FALSE.
  EXPECT_EQ(list->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(got[0].cfFormat, CF_UNICODETEXT);
  EXPECT_EQ(got[1].cfFormat, CF_HDROP);
  // The clone was taken after one fetch and keeps its own position: it still gives the second
  // format although the original has reached its end.
  EXPECT_EQ(clone->Next(1, got, &fetched), S_OK);
  EXPECT_EQ(got[0].cfFormat, CF_UNICODETEXT);
  clone->Release();
  list->Release();
  EXPECT_EQ(SHCreateStdEnumFmtEtc(1, nullptr, &list), E_INVALIDARG);
  EXPECT_EQ(SHCreateStdEnumFmtEtc(0, formats, nullptr), E_INVALIDARG);
}

}  // namespace
