// What pasted or dropped data holds, for the import and the web application's clipboard queries:
// objects of the own server (WSIDs), addresses of other servers (hrefs, which become Internet
// shortcut files), local files and folders with their display names, a picture saved as a PNG file,
// and the plain text when nothing else was found. Every file or folder made here lies in a new folder
// of its own below the client's "Import" folder, registered as an item of the caller's owner.
#pragma once

#include <cstdint>

#include "clients/common/ownership/ownerkey.h"
#include "plat/gdi.h"
#include "qiv/etc/tp/source/comcont/contentlist.h"
#include "qiv/etc/tp/source/oledata/transferdata.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

using QivGuiBase::AnsiStr;
using ValList = QivGuiBase::Array<QivGuiBase::Val>;

// The data formats of the own server's copies.
inline constexpr const char* kDomainHrefFormat = "x-quendrix-zorel/domainhref";
inline constexpr const char* kObjListFormat = "x-quendrix-zorel/objlist";

// WSIDs and hrefs from the internal formats, else from a URL list, else from the Unicode text (which
// goes into text). A copy from another server's domain gives nothing, whatever else the data holds.
// currentHost: the own server's host, unescaped; compared without regard to case.
void FetchObjects(const AnsiStr& currentHost, const QivTP::TransferData& data, ValList& wsids, ValList& hrefs,
                  AnsiStr& text);
// Object addresses (plain or as a bracketed, comma-separated list), else URIs separated by white
// space; one token that is no URI makes the text yield nothing. wsids is replaced, hrefs appended to.
void FetchObjectsFromText(const AnsiStr& currentHost, ValList& wsids, ValList& hrefs, const AnsiStr& text);

// Paths and names from the hrefs (as shortcut files), else from the content list of the kind, else
// from a picture; the text is emptied when something was found. probeOnly: no shortcut, no content
// list and no list entry for the picture, whose file is still made when allowCreated is set.
void FetchContents(const CXCommon::FileOwnerKey& owner, const QivTP::TransferData& data, const QivTP::DataKind& kind,
                   ValList& paths, ValList& names, const ValList& hrefs, AnsiStr& text, AnsiStr& picturePath,
                   bool probeOnly, bool allowCreated);
// Each href with a host and a scheme of two or more characters as a "<host>.url" Internet shortcut.
// An href with a control character is skipped: it would add lines to the shortcut.
void FetchContents(const CXCommon::FileOwnerKey& owner, const ValList& hrefs, ValList& paths, ValList& names);

// A new empty file named after name with the extension of extensionSource in a new folder below
// "Import", the folder registered with the owner; empty when it cannot be made.
AnsiStr CreateImportFile(const CXCommon::FileOwnerKey& owner, const AnsiStr& name, const AnsiStr& extensionSource);
// The user's own files as they are; temporary ones (virtual files) copied or moved below "Import"
// when allowCreated is set, each top-level item in a folder of its own.
void ProcessContentList(const QivTP::ContentList& list, bool allowCreated, const CXCommon::FileOwnerKey& owner,
                        ValList& paths, ValList& names);
// The copy of source (a file, a folder of a virtual tree or an existing folder) named after name
// inside target; its path, or empty.
AnsiStr CreateImportCopy(const QivTP::ContentList& list, const AnsiStr& relativeFolder,
                         const QivGuiBase::Directory& target, const AnsiStr& source, const AnsiStr& name, bool move,
                         uint64_t created, uint64_t written, uint64_t accessed);
// Sets the given times (nanoseconds since 1601; those that are 0 taken from source) on created.
AnsiStr CreatedImportItem(const QivGuiBase::DirectoryEntry& source, const QivGuiBase::DirectoryEntry& created,
                          uint64_t creation, uint64_t lastWrite, uint64_t lastAccess);
// The name, a full stop and the extension of path when it has one.
AnsiStr ImportNameWithExtension(const AnsiStr& name, const AnsiStr& path);
// The bitmap as a PNG file at path (created or replaced); false for no bitmap or a failed save.
bool StoreBitmapAsPng(HBITMAP bitmap, const AnsiStr& path);

}  // namespace CX
