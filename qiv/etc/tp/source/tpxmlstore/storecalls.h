// The store's late-bound calls into Word and Office: the DISPIDs it relies on and the few call forms
// that every step uses. Internal to the fields store.
#pragma once

#include "plat/variant.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP::StoreCalls {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

constexpr unsigned long kLocale = 1024;  // LOCALE_USER_DEFAULT

// Office's custom XML members.
constexpr long kSelectByNamespace = 0x60030005;
constexpr long kCollectionCount = 0x60030001;
constexpr long kCollectionItem = 0;
constexpr long kPartDocumentElement = 0x60030001;
constexpr long kPartDelete = 0x60030009;
constexpr long kPartSelectNodes = 0x6003000C;
constexpr long kNodeAttributes = 0x60030001;
constexpr long kNodeBaseName = 0x60030002;
constexpr long kNodeValue = 0x60030009;
constexpr long kNodeSelectNodes = 0x6003001C;
constexpr long kPartsAdd = 0x60030003;
constexpr long kPartNamespaceUri = 0x60030003;
constexpr long kPartXml = 0x60030007;
constexpr long kNodeNamespaceUri = 0x60030006;
constexpr long kNodeParentNode = 0x6003000E;
constexpr long kNodeAppendChildNode = 0x60030013;
constexpr long kNodeDelete = 0x60030015;
constexpr long kNodeSelectSingleNode = 0x6003001D;

// Word's members.
constexpr long kApplicationActiveDocument = 3;
constexpr long kApplicationSelection = 5;
constexpr long kSelectionParentContentControl = 1035;
constexpr long kDocumentContentControls = 508;
constexpr long kDocumentSelectContentControlsByTag = 562;
constexpr long kControlsCount = 103;
constexpr long kControlsItem = 0;
constexpr long kControlsAdd = 1;
constexpr long kControlRange = 1;
constexpr long kControlLockContents = 3;
constexpr long kControlXmlMapping = 4;
constexpr long kControlType = 5;
constexpr long kControlDropdownListEntries = 9;
constexpr long kControlSetPlaceholderText = 11;
constexpr long kControlTitle = 12;
constexpr long kControlDateDisplayFormat = 13;
constexpr long kControlMultiLine = 15;
constexpr long kControlParentContentControl = 16;
constexpr long kControlDateStorageFormat = 20;
constexpr long kControlTag = 27;
constexpr long kControlColor = 31;
constexpr long kMappingCustomXmlPart = 1;
constexpr long kMappingCustomXmlNode = 2;
constexpr long kMappingSetMapping = 3;
constexpr long kMappingDelete = 4;
constexpr long kEntriesCount = 103;
constexpr long kEntriesItem = 0;
constexpr long kEntriesClear = 104;
constexpr long kEntriesAdd = 106;
constexpr long kEntryText = 0;
constexpr long kEntryValue = 104;
constexpr long kRangeMoveStart = 110;
constexpr long kRangeMoveEnd = 111;
constexpr long kRangeSelect = 65535;

// Plain trace lines (level 2), control steps (level 1) and message traces (level 4) of the store.
inline void TraceLine(const AnsiStr& text) { QivGuiTrace::TraceStr(0x1000, 2, "QIVTP", __FILE__, __LINE__, text.GetStr()); }
inline void TraceStep(const AnsiStr& text) { QivGuiTrace::TraceStr(0x1000, 1, "QIVTP", __FILE__, __LINE__, text.GetStr()); }
inline void TraceMessage(const AnsiStr& text) { QivGuiTrace::TraceMsg(0x1000, 4, "QIVTP", __FILE__, __LINE__, text.GetStr()); }

// The error text of a failed call goes into the message; a successful call leaves it alone.
inline long Outcome(Invocation& call, AnsiStr* message) {
  const long hr = static_cast<long>(call);
  if (hr < 0 && message != nullptr) call.Msg(*message);
  return hr;
}

inline IDispatch* GetObject(IDispatch* from, long dispid, AnsiStr* message, long* hr = nullptr) {
  IDispatch* out = nullptr;
  Invocation call(from, dispid, nullptr, 0, false, kLocale);
  call.Get(&out);
  const long result = Outcome(call, message);
  if (hr != nullptr) *hr = result;
  return out;
}

inline IDispatch* Item(IDispatch* collection, long position, AnsiStr* message, long* hr = nullptr) {
  IDispatch* out = nullptr;
  Invocation call(collection, kCollectionItem, nullptr, 1, false, kLocale);
  call.Arg(1, position).Get(&out);
  const long result = Outcome(call, message);
  if (hr != nullptr) *hr = result;
  return out;
}

inline long Count(IDispatch* collection, AnsiStr* message) {
  long count = 0;
  Invocation call(collection, kCollectionCount, nullptr, 0, false, kLocale);
  call.Get(count);
  Outcome(call, message);
  return count;
}

inline AnsiStr Property(IDispatch* from, long dispid) {
  AnsiStr text;
  Invocation call(from, dispid, nullptr, 0, false, kLocale);
  call.Get(text);
  return text;
}

inline IDispatch* Select(IDispatch* from, long dispid, const AnsiStr& xpath, AnsiStr* message) {
  IDispatch* out = nullptr;
  Invocation call(from, dispid, nullptr, 1, false, kLocale);
  call.Arg(1, xpath).Call().Res(&out);
  Outcome(call, message);
  return out;
}

// Releases the interface when this scope ends.
struct Held {
  IDispatch* p;
  ~Held() { QivGuiBase::Drop(p); }
};


}  // namespace QivTP::StoreCalls
