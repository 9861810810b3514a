// The first steps of preparing a load: a refused document type, and the mail-merge data source given
// with the load (Base64 content, the second document of a comparison, or a URL whose query names the
// local file the data download fills).
#pragma once

#include "clients/base/documents/docentry.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// E_ACCESSDENIED with the refusal text for a refused extension; else 0.
HRESULT RefuseExtension(const DocEntry& entry, QivGuiBase::AnsiStr& message);

// 1 without a data source, 0 when it was taken over into the entry, else the failure with message.
// A file named by the URL's "NAME" is created in the native directory "Data" under the last
// component of the name, never outside it.
HRESULT CheckLegacyData(DocEntry& entry, QivGuiBase::AnsiStr& message, const QivGuiBase::AnsiStr& datasource);

// The URL-unescaped text ("%" and two hex digits; anything else as it stands).
QivGuiBase::AnsiStr UrlUnescape(const QivGuiBase::AnsiStr& text);
// The value of the first query part whose unescaped name is "NAME" in any case, unescaped; false
// without one.
bool FindDatasourceName(const QivGuiBase::AnsiStr& uri, QivGuiBase::AnsiStr& name);

}  // namespace CX
