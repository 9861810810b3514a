// Clipboard and drop data into import lists: see importdata.h.
#include "clients/online/wincx/base/importdata.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "plat/gdiplus.h"
#include "qiv/etc/tp/source/tpmetadata/denotation.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"

namespace CX {

using QivGuiBase::Directory;
using QivGuiBase::DirectoryEntry;
using QivGuiBase::File;
using QivGuiBase::Val;

namespace {

// Turns pasted or dropped data into lists for the import, in two stages. FetchObjects takes the
// first source that is present and sorts addresses into WSIDs of the current host and hrefs of
// others. FetchContents makes shortcut files of those hrefs, and goes on to the content list and
// then the picture only while paths is empty. Paths and names grow in pairs, so one index means
// the same item in both. An item made on disk gets a new folder, which is registered with the
// owner only once the item exists; a folder whose item cannot be created is removed.
constexpr const char* kImportFolder = "Import";
constexpr const char* kShortcutHead = "[InternetShortcut]\r\nURL=";
constexpr unsigned kTailShown = 64;

// Compares with the six ASCII blanks directly, so neither the locale nor a negative char matters,
// and no byte of a multi-byte character counts as white.
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void SkipWhite(const char* text, unsigned length, unsigned& at) {
  while (at < length && IsWhite(text[at])) ++at;
}

// At most the first 64 bytes, not cutting a character of several bytes.
AnsiStr FirstCharacters(const char* text, unsigned length) {
  if (length <= kTailShown) return AnsiStr(text, length);
  // text[64] may be read because length is greater than 64 here. With a three-byte character at 63
  // to 65, byte 64 is a continuation byte, so cut steps back to 63, its lead byte, and the
  // character is left out whole.
  unsigned cut = kTailShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return AnsiStr(text, cut);
}

// The format must take exactly one string, since a single argument is passed on.
void TraceImport(const char* format, const AnsiStr& argument) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs(format, argument.GetStr()));
}

// Only the hosts are compared: http and https addresses of the same host are both its own.
bool IsCurrentHost(const QivGuiBase::UriReference& uri, const AnsiStr& currentHost) {
  return AnsiStr::IsEqual(uri.GetHost().GetStr(), currentHost.GetStr(), true);
}

// A value of another type becomes an empty text, which FetchContents then skips because it has no
// host.
AnsiStr TextOf(const Val& value) { return value.GetType() == QivGuiBase::VAL_STR ? value.GetStr() : AnsiStr(""); }

bool HasControlCharacter(const AnsiStr& text) {
  for (unsigned i = 0; i < text.GetLen(); ++i) {
    // Without the unsigned cast a byte such as 0xC3 could be negative, fall below 0x20 and make
    // every non-ASCII address count as one with control characters.
    const unsigned char c = static_cast<unsigned char>(text.GetStr()[i]);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The control characters shown as "?", so that the trace line stays one line.
AnsiStr Printable(const AnsiStr& text) {
  AnsiStr shown(text);
  char* at = const_cast<char*>(shown.GetStr());
  for (unsigned i = 0; i < shown.GetLen(); ++i) {
    const unsigned char c = static_cast<unsigned char>(at[i]);
    if (c < 0x20 || c == 0x7F) at[i] = '?';
  }
  return shown;
}

// A new folder of its own below "Import"; empty when "Import" cannot be had or the folder made.
Directory NewImportFolder(bool& importFound) {
  HRESULT result = S_OK;
  const Directory import = KroBase::CreateNatDir(AnsiStr(kImportFolder), &result);
  importFound = SUCCEEDED(result) && import.IsValid();
  if (!importFound) return Directory();
  // This can still fail after "Import" was found, so callers test the folder as well as
  // importFound.
  return QivTP::CreateUniqueDirIn(import);
}

// Records the folder and not the single file in it, so one entry covers whatever the item consists
// of.
void Own(const CXCommon::FileOwnerKey& owner, const Directory& folder) {
  CXCommon::FileOwnerKey::UpdateOwnership(true, owner, folder.GetName(), false);
}

// GDI+ must be running: StoreBitmapAsPng calls this between startup and shutdown.
bool FindPngEncoder(CLSID& encoder) {
  UINT count = 0, size = 0;
  if (GdipGetImageEncodersSize(&count, &size) != Gdiplus::Ok || count == 0 || size < count * sizeof(ImageCodecInfo))
    return false;
  // size is in bytes and covers more than the array: the strings that MimeType points to lie in
  // the same block. The vector must therefore live as long as the entries are read; the CLSID is
  // copied out.
  std::vector<unsigned char> bytes(size);
  ImageCodecInfo* encoders = reinterpret_cast<ImageCodecInfo*>(bytes.data());
  if (GdipGetImageEncoders(count, size, encoders) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (encoders[i].MimeType != nullptr && std::u16string_view(encoders[i].MimeType) == u"image/png") {
      encoder = encoders[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

// A source that is present ends the search even when it yields nothing: a copy from the own domain
// without an object list does not fall back to its text. Only the third step writes to text, so
// after the first two it still holds what the caller put there.
void FetchObjects(const AnsiStr& currentHost, const QivTP::TransferData& data, ValList& wsids, ValList& hrefs,
                  AnsiStr& text) {
  // 1
  const QivTP::DataKind domainKind{AnsiStr(kDomainHrefFormat)};
  if (domainKind.format != 0 && data.Test(domainKind)) {
    AnsiStr domain;
    data.Read(domain, domainKind);
    if (!IsCurrentHost(QivGuiBase::UriReference(domain), currentHost)) {
      TraceImport("|IMPORT|data|SKIP|%s| not the current host", domain);
      return;
    }
    const QivTP::DataKind listKind{AnsiStr(kObjListFormat)};
    AnsiStr list;
    if (listKind.format != 0 && data.Test(listKind) && data.Read(list, listKind)) {
      const char* at = list.GetStr();
      const char* end = at + list.GetLen();
      while (true) {
        const char* cut = std::find(at, end, ';');
        const AnsiStr wsid(at, static_cast<unsigned>(cut - at));
        TraceImport("|IMPORT|data|WSID|%s| from internal format", wsid);
        wsids.Append(Val(wsid));
        // For "a;b" the first round cuts at ";" and the second runs to the end. The test comes
        // before the step to cut + 1, which would otherwise pass the end.
        if (cut == end) break;
        at = cut + 1;
      }
    }
    return;
  }
  // 2
  QivGuiBase::Store<AnsiStr> urls;
  if (data.Read(urls, QivTP::DataKind(QivTP::Formats().urlW))) {
    urls.Reset();
    while (urls.ToNext()) {
      const AnsiStr url = urls.GetValue();
      const QivGuiBase::UriReference uri(url);
      if (!IsCurrentHost(uri, currentHost)) {
        TraceImport("|IMPORT|data|HREF|%s| from uri format", url);
        hrefs.Append(Val(url));
        continue;
      }
      const AnsiStr head = KroBase::WsidHeadFromUri(uri, nullptr, nullptr, 0, nullptr);
      // An own address that names no object is dropped; it does not become an href, so no shortcut
      // to the own server is made.
      if (head.GetLen() == 0) continue;
      TraceImport("|IMPORT|data|WSID|%s| from uri argument [uri format]", head);
      wsids.Append(Val(head));
    }
    return;
  }
  // 3
  if (data.Read(text, QivTP::DataKind(QivTP::UniversalText)) && text.GetLen() > 0)
    FetchObjectsFromText(currentHost, wsids, hrefs, text);
}

// Tries the text as "QOZ." addresses first, and as URIs only when none was found and no bracket
// opened it. Results gather in local lists and reach the caller's at the end, so a text rejected
// halfway leaves nothing of itself behind.
void FetchObjectsFromText(const AnsiStr& currentHost, ValList& wsids, ValList& hrefs, const AnsiStr& given) {
  ValList foundWsids, foundHrefs;
  const AnsiStr text(given);  // the caller's text may be one of the lists' own
  const char* t = text.GetStr();
  const unsigned length = text.GetLen();
  unsigned at = 0;
  // 1
  SkipWhite(t, length, at);
  const bool bracketed = at < length && t[at] == '[';
  if (bracketed) {
    ++at;
    SkipWhite(t, length, at);
  }
  // 2
  while (length - at >= 4 && std::memcmp(t + at, "QOZ.", 4) == 0) {
    const QivTP::ObjectDenotation denotation(t + at);
    // A length of 0 would leave at where it is and repeat the loop without end.
    if (denotation.length == 0 || denotation.denotation.GetLen() == 0) break;
    foundWsids.Append(Val(denotation.denotation));
    TraceImport("|IMPORT|data|WSID|%s| from raw text", denotation.denotation);
    at += denotation.length;
    const unsigned before = at;
    SkipWhite(t, length, at);
    if (!bracketed) {
      // Without brackets, white space must separate the addresses. In "QOZ.1.1001.1.6xyz and more"
      // the address ends before "x" and nothing is skipped, so the loop stops and "xyz and more"
      // becomes the tail.
      if (at == before) break;
      continue;
    }
    // Inside brackets only a comma leads on: "[QOZ.1.1001.1.5 QOZ.1.1001.1.6]" gives the first
    // address, and the second is traced as the tail.
    if (at >= length || t[at] != ',') break;
    ++at;
    SkipWhite(t, length, at);
  }
  const bool found = foundWsids.GetCount() > 0;
  if (bracketed) {
    // 3
    if (at < length && t[at] == ']') {
      ++at;
      SkipWhite(t, length, at);
    }
    if (at < length)
      TraceImport(found ? "|IMPORT|data|TAIL|%s| truncated" : "|IMPORT|data|SKIP|%s| not an object list",
                  FirstCharacters(t + at, length - at));
  } else if (found) {
    // 4
    if (at < length) TraceImport("|IMPORT|data|TAIL|%s| truncated", FirstCharacters(t + at, length - at));
  } else {
    // 5
    for (unsigned start = 0; start < length;) {
      while (start < length && IsWhite(t[start])) ++start;
      unsigned end = start;
      while (end < length && !IsWhite(t[end])) ++end;
      // An empty token occurs only when white space ends the text.
      if (end == start) break;
      const AnsiStr token(t + start, end - start);
      // Moved on before the checks, because some of them continue with the next token.
      start = end;
      const QivGuiBase::UriReference uri(token);
      // A drive letter looks like a scheme of one character, so "C:\x.txt" ends here and not as an
      // href. The lists are cleared because a text with one such token is taken as prose; trace
      // lines already written for earlier tokens remain.
      if (uri.GetScheme().GetLen() < 2) {
        TraceImport("|IMPORT|data|SKIP|%s| not an uri", token);
        foundWsids.Clear();
        foundHrefs.Clear();
        break;
      }
      if (!IsCurrentHost(uri, currentHost)) {
        TraceImport("|IMPORT|data|HREF|%s| from raw text", token);
        foundHrefs.Append(Val(token));
        continue;
      }
      const AnsiStr head = KroBase::WsidHeadFromUri(uri, nullptr, nullptr, 0, nullptr);
      if (head.GetLen() == 0) continue;
      TraceImport("|IMPORT|data|WSID|%s| from uri argument [raw text]", head);
      foundWsids.Append(Val(head));
    }
  }
  // 6
  wsids = foundWsids;
  for (unsigned i = 0; i < foundHrefs.GetCount(); ++i) hrefs.Append(foundHrefs[static_cast<int>(i)]);
}

// Each step looks at the number of paths, so the caller must pass paths empty for the content list
// and the picture to be tried. With probeOnly just the picture step can run; without allowCreated
// just the content list can, and only for files that exist already.
void FetchContents(const CXCommon::FileOwnerKey& owner, const QivTP::TransferData& data, const QivTP::DataKind& kind,
                   ValList& paths, ValList& names, const ValList& hrefs, AnsiStr& text, AnsiStr& picturePath,
                   bool probeOnly, bool allowCreated) {
  picturePath = AnsiStr("");
  // 1
  if (!probeOnly && allowCreated) FetchContents(owner, hrefs, paths, names);
  // 2
  if (paths.GetCount() == 0 && !probeOnly) {
    QivTP::ContentList list;
    if (data.Read(list, kind)) ProcessContentList(list, allowCreated, owner, paths, names);
    list.Clear();
  }
  // 3
  if (paths.GetCount() == 0 && allowCreated) {
    QivGuiGui::Bitmap bitmap;
    if (data.Read(bitmap, QivTP::DataKind(QivTP::UniversalImage))) {
      // Only the extension of "x.png" is used; no file of that name is needed.
      const AnsiStr file = CreateImportFile(owner, AnsiStr("Clipboard Image"), AnsiStr("x.png"));
      if (file.GetLen() > 0) {
        if (StoreBitmapAsPng(bitmap.GetHandle(), file)) {
          picturePath = file;
          if (!probeOnly) {
            TraceImport("|IMPORT|data|FILE|%s| from bitmap", file);
            paths.Append(Val(file));
            names.Append(Val(AnsiStr("Clipboard Image.png")));
          }
        } else {
          // CreateImportFile has already registered the folder with the owner, so only the file is
          // taken away here.
          CXCommon::RemoveFileOrDefer(File(file));
        }
      }
    }
  }
  // 4
  if (paths.GetCount() > 0 || picturePath.GetLen() > 0) text = AnsiStr("");
}

void FetchContents(const CXCommon::FileOwnerKey& owner, const ValList& given, ValList& paths, ValList& names) {
  ValList hrefs(given);  // the array has no reading access when constant; the copy shares its elements
  for (unsigned i = 0; i < hrefs.GetCount(); ++i) {
    const AnsiStr href = TextOf(hrefs[static_cast<int>(i)]);
    // The shortcut is "URL=" and the href on one line: a line break in it would add lines of its own.
    if (HasControlCharacter(href)) {
      TraceImport("|IMPORT|data|SKIP|%s| control characters in href", Printable(href));
      continue;
    }
    // 1
    const QivGuiBase::UriReference uri(href);
    const AnsiStr host = uri.GetHost();
    // Drops a drive path or "x:/nohost" (one-letter scheme) as well as the empty text of a value
    // that was no string.
    if (host.GetLen() == 0 || uri.GetScheme().GetLen() <= 1) continue;
    // 2
    const AnsiStr path = CreateImportFile(owner, host, AnsiStr("x.url"));
    if (path.GetLen() == 0) continue;
    // 3
    const File file(path);
    AnsiStr content(kShortcutHead);
    content += href;
    QivGuiBase::MemoryFile mapped;
    bool written = mapped.Create(file, content.GetLen()) && mapped.Put(content.GetStr(), content.GetLen());
    // Close stands first so that it runs even when writing failed; a file that is still mapped
    // could not be deleted below. A failed Close counts as a failed write.
    written = mapped.Close() && written;
    if (!written) {
      CXCommon::RemoveFileOrDefer(file);
      continue;
    }
    TraceImport("|IMPORT|data|FILE|%s| from raw href", path);
    paths.Append(Val(path));
    names.Append(Val(file.GetTail()));
  }
}

AnsiStr CreateImportFile(const CXCommon::FileOwnerKey& owner, const AnsiStr& name, const AnsiStr& extensionSource) {
  // 1
  bool importFound = false;
  const Directory folder = NewImportFolder(importFound);
  // 2
  File file;
  if (importFound && folder.IsValid()) file = QivTP::CreateUniqueFileIn(folder, name, extensionSource);
  // 3
  if (file.IsValid()) {
    // Registered last: until the file exists, a failure leads to the removal below and the owner
    // holds no entry for a folder that is gone.
    Own(owner, folder);
    return file.GetName();
  }
  if (folder.IsValid()) CXCommon::RemoveDirectoryOrDefer(folder);
  return AnsiStr("");
}

void ProcessContentList(const QivTP::ContentList& list, bool allowCreated, const CXCommon::FileOwnerKey& owner,
                        ValList& paths, ValList& names) {
  for (unsigned i = 0; i < list.GetCount(); ++i) {
    const QivTP::ContentNames& item = list.Get(i);
    // 1
    if (!list.IsTemp()) {
      paths.Append(Val(item.file));
      // The label comes without an extension: "report" and the path of "report.docx" give
      // "report.docx".
      names.Append(Val(ImportNameWithExtension(item.label, item.file)));
      continue;
    }
    // 2
    if (!allowCreated) return;
    // An item with a folder lies inside a virtual folder of the same list. CreateImportCopy
    // collects it when it reaches that folder, so taking it here too would import it twice.
    if (item.folder.GetLen() > 0) continue;
    bool importFound = false;
    const Directory folder = NewImportFolder(importFound);
    if (!importFound || !folder.IsValid()) continue;
    const AnsiStr made = CreateImportCopy(list, AnsiStr(""), folder, item.file, item.label, item.temporary,
                                          item.created, item.modified, item.accessed);
    if (made.GetLen() == 0) {
      CXCommon::RemoveDirectoryOrDefer(folder);
      continue;
    }
    paths.Append(Val(made));
    names.Append(Val(ImportNameWithExtension(item.label, made)));
    // Comes after the copy has succeeded, since the failure branch above removes the folder.
    Own(owner, folder);
  }
}

AnsiStr CreateImportCopy(const QivTP::ContentList& list, const AnsiStr& relativeFolder, const Directory& target,
                         const AnsiStr& source, const AnsiStr& name, bool move, uint64_t created, uint64_t written,
                         uint64_t accessed) {
  // The source decides the way: a file is copied or moved; otherwise move marks a folder of the
  // virtual tree, whose children are looked up in list; otherwise an existing folder is copied
  // from disk.
  const File sourceFile(source);
  // 1
  if (sourceFile.ExistsAsFile()) {
    const File copy = QivTP::CreateUniqueFileIn(target, name, source);
    if (!copy.IsValid()) return AnsiStr("");
    if (move ? sourceFile.Move(copy, false) : sourceFile.Copy(copy, false))
      return CreatedImportItem(sourceFile, copy, created, written, accessed);
    // CreateUniqueFileIn has already made the target, so a failed copy must take it away again.
    CXCommon::RemoveFileOrDefer(copy);
    return AnsiStr("");
  }
  // 2
  if (move) {
    const Directory folder = QivTP::CreateUniqueDirIn(target, name);
    if (!folder.IsValid()) return AnsiStr("");
    AnsiStr relative(relativeFolder);
    relative += name;
    // Builds the key under which the children are listed: "" and "Folder" give "Folder\", and one
    // level deeper "Folder\sub\".
    relative += "\\";
    bool any = false;
    for (unsigned i = 0; i < list.GetCount(); ++i) {
      const QivTP::ContentNames& item = list.Get(i);
      // The whole key must match, so only direct children are taken; deeper ones come through the
      // recursion.
      if (std::strcmp(item.folder.GetStr(), relative.GetStr()) != 0) continue;
      if (CreateImportCopy(list, relative, folder, item.file, item.label, item.temporary, item.created, item.modified,
                           item.accessed)
              .GetLen() > 0)
        any = true;
    }
    // The times are set after the children are in place, because each new entry changes the
    // folder's last write time. A virtual folder of which nothing could be copied counts as failed
    // and is removed.
    if (any) return CreatedImportItem(Directory(source), folder, created, written, accessed);
    CXCommon::RemoveDirectoryOrDefer(folder);
    return AnsiStr("");
  }
  // 3
  const Directory sourceFolder(source);
  if (sourceFolder.ExistsAsDirectory()) {
    const Directory folder = QivTP::CreateUniqueDirIn(target, name);
    if (!folder.IsValid()) return AnsiStr("");
    QivGuiBase::Store<AnsiStr> folders, files;
    sourceFolder.GetContent(folders, files);
    folders.Reset();
    while (folders.ToNext()) {
      const Directory entry(sourceFolder, folders.GetValue());
      // move is false and the relative folder empty, so the list is not consulted and the source
      // tree stays. The three zeros make CreatedImportItem take the times from the entry itself. A
      // child that fails does not make the folder fail.
      CreateImportCopy(list, AnsiStr(""), folder, entry.GetName(), folders.GetValue(), false, 0, 0, 0);
    }
    files.Reset();
    while (files.ToNext()) {
      const File entry(sourceFolder, files.GetValue());
      // The copy takes its extension from the entry: the name it is given goes without one.
      CreateImportCopy(list, AnsiStr(""), folder, entry.GetName(), entry.GetBasename(), false, 0, 0, 0);
    }
    return CreatedImportItem(sourceFolder, folder, created, written, accessed);
  }
  // 4
  return AnsiStr("");
}

AnsiStr CreatedImportItem(const DirectoryEntry& source, const DirectoryEntry& created, uint64_t creation,
                          uint64_t lastWrite, uint64_t lastAccess) {
  // Traced before missing times are filled in, so a 0 in the line means that the caller gave none.
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT|data|FILE|%s| owned, ctime/mtime/atime %llu/%llu/%llu",
                                        created.GetName().GetStr(), static_cast<unsigned long long>(creation),
                                        static_cast<unsigned long long>(lastWrite),
                                        static_cast<unsigned long long>(lastAccess)));
  if (creation == 0 || lastWrite == 0 || lastAccess == 0) {
    uint64_t c = 0, w = 0, a = 0;
    if (source.GetTimeStamps(&c, &w, &a)) {
      if (creation == 0) creation = c;
      if (lastWrite == 0) lastWrite = w;
      if (lastAccess == 0) lastAccess = a;
    }
  }
  // A time that is still 0 goes in as null and not as a date in 1601.
  if (creation != 0 || lastWrite != 0 || lastAccess != 0)
    created.SetTimeStamps(creation != 0 ? &creation : nullptr, lastWrite != 0 ? &lastWrite : nullptr,
                          lastAccess != 0 ? &lastAccess : nullptr);
  return created.GetName();
}

// The name must come without its extension: "a.pdf" with a path ending in ".pdf" would give
// "a.pdf.pdf".
AnsiStr ImportNameWithExtension(const AnsiStr& name, const AnsiStr& path) {
  const AnsiStr extension = File(path).GetExtension();
  if (extension.GetLen() == 0) return name;
  AnsiStr result(name);
  result += ".";
  result += extension;
  return result;
}

bool StoreBitmapAsPng(HBITMAP bitmap, const AnsiStr& path) {
  if (bitmap == nullptr) return false;
  GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return false;
  bool saved = false;
  GpBitmap* image = nullptr;
  if (GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image) == Gdiplus::Ok) {
    CLSID encoder{};
    if (FindPngEncoder(encoder))
      saved = GdipSaveImageToFile(image, QivGuiBase::WideStr(path).GetStr(), &encoder, nullptr) == Gdiplus::Ok;
    // The image has to go before GdiplusShutdown, since no GDI+ object may be used or freed after
    // it.
    GdipDisposeImage(image);
  }
  GdiplusShutdown(token);
  return saved;
}

}  // namespace CX
