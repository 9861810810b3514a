// The shell's light-weight string search: first and last character, substring, each with a
// case-insensitive form.
//
// The 8-bit forms work on bytes. Every code page of the layer is single-byte or UTF-8, so there are
// no double-byte characters: a character argument above 0xFF matches nothing. Their
// case-insensitive forms fold ASCII letters only; a byte from 0x80 on is compared exactly, because
// in UTF-8 it is part of a longer character, and folding it as a letter of CP_ACP would match inside
// other characters.
//
// The UTF-16 forms work on code units; their case-insensitive forms compare the upper case of each
// unit (CharUpperW in its single-character form), independent of any locale.
//
// A null text, or an empty text to find, finds nothing. The StrRChr forms search [start, end), or up
// to the NUL when end is null, and return the last match.
#pragma once

#include "plat/types.h"

struct IStream;

extern "C" {

QIVPLAT_API LPSTR WINAPI StrChrA(LPCSTR text, WORD ch);
QIVPLAT_API LPSTR WINAPI StrChrIA(LPCSTR text, WORD ch);
QIVPLAT_API LPWSTR WINAPI StrChrW(LPCWSTR text, WCHAR ch);
QIVPLAT_API LPWSTR WINAPI StrChrIW(LPCWSTR text, WCHAR ch);

QIVPLAT_API LPSTR WINAPI StrRChrA(LPCSTR start, LPCSTR end, WORD ch);
QIVPLAT_API LPSTR WINAPI StrRChrIA(LPCSTR start, LPCSTR end, WORD ch);
QIVPLAT_API LPWSTR WINAPI StrRChrW(LPCWSTR start, LPCWSTR end, WCHAR ch);
QIVPLAT_API LPWSTR WINAPI StrRChrIW(LPCWSTR start, LPCWSTR end, WCHAR ch);

QIVPLAT_API LPSTR WINAPI StrStrA(LPCSTR text, LPCSTR find);
QIVPLAT_API LPSTR WINAPI StrStrIA(LPCSTR text, LPCSTR find);
QIVPLAT_API LPWSTR WINAPI StrStrW(LPCWSTR text, LPCWSTR find);
QIVPLAT_API LPWSTR WINAPI StrStrIW(LPCWSTR text, LPCWSTR find);

}  // extern "C"

extern "C" {
// A stream over an existing file: STGM_READ, _WRITE or _READWRITE with any STGM_SHARE_* mode (limiting
// other openers as CreateFile's share flags do). fCreate, a template, both access bits, STGM_CREATE,
// _TRANSACTED, _DELETEONRELEASE and _CONVERT give E_INVALIDARG (null arguments E_POINTER, E_INVALIDARG);
// a file that cannot be opened gives its error as an HRESULT (a missing one 0x80070002). The stream
// starts at the beginning and writes over what is there; a short Read is S_FALSE, a denied access
// STG_E_ACCESSDENIED; SetSize keeps the position. Revert, locks, Clone: no. Stat's name: CoTaskMemAlloc.
QIVPLAT_API HRESULT WINAPI SHCreateStreamOnFileEx(LPCWSTR file, DWORD mode, DWORD attributes, BOOL create,
                                                  IStream* templateStream, IStream** stream);
// SHCreateStreamOnFileEx over an existing file with the mode, normal attributes and no template.
QIVPLAT_API HRESULT WINAPI SHCreateStreamOnFileW(LPCWSTR file, DWORD mode, IStream** stream);
}

// ---- File associations ----
//
// The association object is initialised for an extension (".txt"), a ProgID, a URL scheme or
// "Folder". It answers ASSOCSTR_DEFAULTICON from HKEY_CLASSES_ROOT: an extension's own "DefaultIcon"
// key, else its program id's, else the "DefaultIcon" key of the name itself. When the registry names
// none, "." (any document) and "Folder" answer with the layer's own document and folder icons,
// "<layer module's path>,0" and "<layer module's path>,1".
//
// The class of an association is an extension's ProgID, else the name itself; its command is that of
// the class's default verb ("open" unless "shell" names another). Where the registry has nothing, the
// desktop's shared MIME database (globs2 and the type's comment below mime/ of the XDG data
// directories; "Folder" is inode/directory) and the default application's desktop entry
// (mimeapps.list, then mimeinfo.cache) answer:
// - ASSOCSTR_FRIENDLYDOCNAME: the class's name, else the content type's comment;
// - ASSOCSTR_COMMAND: the command, else the desktop entry's command line (its program quoted as
//   ASSOCSTR_EXECUTABLE finds it, the file and URL codes %f, %F, %u, %U as "%1", other codes dropped);
// - ASSOCSTR_EXECUTABLE: the command's program, else the desktop entry's program (found along PATH);
// - ASSOCSTR_FRIENDLYAPPNAME: "FriendlyAppName" of "Applications\<program file>", else the program's
//   file name without extension, else the desktop entry's name;
// - ASSOCSTR_APPICONREFERENCE: "ApplicationIcon" of the class's "Application" key, else the command's
//   program with ",0", else the desktop entry's icon.
// No answer gives HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION); other strings are not offered (E_NOTIMPL).
#include "plat/com.h"

struct HKEY__;
struct HWND__;

typedef DWORD ASSOCF;
typedef DWORD ASSOCSTR;
#define ASSOCF_NONE 0x00000000u
#define ASSOCF_NOTRUNCATE 0x00000020u
#define ASSOCSTR_COMMAND 1u
#define ASSOCSTR_EXECUTABLE 2u
#define ASSOCSTR_FRIENDLYDOCNAME 3u
#define ASSOCSTR_FRIENDLYAPPNAME 4u
#define ASSOCSTR_DEFAULTICON 15u
#define ASSOCSTR_APPICONREFERENCE 23u

// {A07034FD-6CAA-4954-AC3F-97A27216F98A}
inline constexpr CLSID CLSID_QueryAssociations = {0xA07034FDu, 0x6CAAu, 0x4954u, {0xAC, 0x3F, 0x97, 0xA2, 0x72, 0x16, 0xF9, 0x8A}};
// {C46CA590-3C3F-11D2-BEE6-0000F805CA57}
inline constexpr IID IID_IQueryAssociations = {0xC46CA590u, 0x3C3Fu, 0x11D2u, {0xBE, 0xE6, 0x00, 0x00, 0xF8, 0x05, 0xCA, 0x57}};

struct IQueryAssociations : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Init(ASSOCF flags, LPCWSTR assoc, HKEY__* progid, HWND__* window) = 0;
  // Without a buffer: S_FALSE and the length needed (with the final zero) in *length. A buffer too
  // short: with ASSOCF_NOTRUNCATE E_POINTER and the length needed, else the text cut and S_OK.
  virtual HRESULT STDMETHODCALLTYPE GetString(ASSOCF flags, ASSOCSTR which, LPCWSTR extra, LPWSTR out,
                                              DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetKey(ASSOCF flags, DWORD which, LPCWSTR extra, HKEY__** key) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetData(ASSOCF flags, DWORD which, LPCWSTR extra, void* data, DWORD* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnum(ASSOCF flags, DWORD which, LPCWSTR extra, REFIID riid, void** out) = 0;

 protected:
  ~IQueryAssociations() = default;
};

extern "C" {
QIVPLAT_API HRESULT WINAPI AssocCreate(CLSID clsid, REFIID riid, void** object);
}
