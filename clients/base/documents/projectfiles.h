// The archive helpers of project documents and the folder where the local work of a lost document
// is rescued.
#pragma once

#include "qiv/gui/base/QivGuiBase.h"

// The archive or folder to work on is not there.
#ifndef OLE_E_BLANK
#define OLE_E_BLANK static_cast<HRESULT>(0x80040007L)
#endif

namespace CX {

// A new ZIP archive with the directory's whole content; OLE_E_BLANK when the directory does not exist.
HRESULT CompressDirectory(const QivGuiBase::AnsiStr& directory, const QivGuiBase::AnsiStr& archive);
// Every entry of a ZIP, cabinet or 7z archive into the directory; OLE_E_BLANK when the file does not
// exist.
HRESULT ExtractArchive(const QivGuiBase::AnsiStr& archive, const QivGuiBase::AnsiStr& directory);
// "My Recovered Documents" in the user's documents folder, made with its parents when missing; empty
// when it cannot be made.
QivGuiBase::AnsiStr GetRecoveredDocumentsDirectory();

}  // namespace CX
