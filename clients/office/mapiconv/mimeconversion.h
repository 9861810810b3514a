// An Outlook message file turned into a MIME file by Outlook's MIME converter, for the mail converter
// window's request: the message read through MAPI over the file's structured storage, converted with
// its RTF body, else as plain text, first with the address book of the default profile and then
// without it. Nothing is traced: the request's only answer is 1 or 0.
#pragma once

#include "clients/office/export.h"
#include "plat/com.h"
#include "plat/mapi.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace OxAddIn {

// MAPI initialised for the scope (version 0, multithreaded notifications and no COM initialisation:
// the caller's thread has its apartment), uninitialised at its end when that worked.
class OXADDIN_API MapiInitScope {
 public:
  MapiInitScope();
  ~MapiInitScope();
  MapiInitScope(const MapiInitScope&) = delete;
  MapiInitScope& operator=(const MapiInitScope&) = delete;

  HRESULT result;
};

// Outlook's converter made through COM and, when asked for, the address book of a logon without a
// profile's name set on it. A failed step leaves its pointer null and its result; the steps after
// it are skipped. The end detaches and releases the book, logs off and releases the session, then
// releases the converter.
class OXADDIN_API MimeConverterScope {
 public:
  explicit MimeConverterScope(bool addressBook);
  ~MimeConverterScope();
  MimeConverterScope(const MimeConverterScope&) = delete;
  MimeConverterScope& operator=(const MimeConverterScope&) = delete;

  IConverterSession* converter = nullptr;
  IMAPISession* session = nullptr;
  IAddrBook* book = nullptr;
  HRESULT result = S_OK;
};

// The message as MIME into target: RTF first, then plain text; the converter's failure, E_FAIL when
// the target could not be written.
OXADDIN_API HRESULT WriteMessageAsMime(IMessage* message, const QivGuiBase::File& target, bool addressBook);

// "source|target" (anything after a second bar ignored): 1 when the target file was written, else 0.
// Both files must exist; the caller makes the target before it asks.
OXADDIN_API LRESULT ConvertMessageFileToMime(const QivGuiBase::AnsiStr& text);

}  // namespace OxAddIn
