// The comparison of two local versions of a word-processing document in the user's word processor:
// Word through its automation, the office suite through the product extension's macro. A compare
// load's second download calls it once both files are there.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {
class FileOwnerKey;
}

namespace CX {

// By the word-processor kind of the extension. On failure the message is never empty and both files
// go to the owner (when one is given) as its temporary files. The display name is not used.
HRESULT CompareLocalDocuments(QivGuiBase::AnsiStr& message, const QivGuiBase::AnsiStr& baseFile,
                              const QivGuiBase::AnsiStr& revisedFile, const QivGuiBase::AnsiStr& displayName,
                              const QivGuiBase::AnsiStr& extension, const CXCommon::FileOwnerKey* owner);
// Word shows the comparison and stays open for the user; both working files are then deleted.
HRESULT CompareInWord(QivGuiBase::AnsiStr& message, const QivGuiBase::AnsiStr& baseFile,
                      const QivGuiBase::AnsiStr& revisedFile);
// The macro "Quendrix.Utils.CompareDocuments" with the revised file's URL first; both files then go
// to the owner (also when the suite is not installed).
HRESULT CompareInOfficeSuite(QivGuiBase::AnsiStr& message, const QivGuiBase::AnsiStr& baseFile,
                             const QivGuiBase::AnsiStr& revisedFile, const QivGuiBase::AnsiStr& extension,
                             const CXCommon::FileOwnerKey* owner);

}  // namespace CX
