// Outlook items as property files: see itemexport.h.
#include "qiv/etc/tp/source/tpoutlook/itemexport.h"

#include <cstdio>
#include <cstring>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/etc/tp/source/tpmapi/mapivalues.h"
#include "qiv/etc/tp/source/tpoutlook/errorinfo.h"
#include "qiv/etc/tp/source/tpoutlook/itemcontent.h"
#include "qiv/etc/tp/source/tpoutlook/propjson.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/intparse.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

namespace {

constexpr IID OutlookIid(uint32_t a) { return IID{a, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }

// Members of Outlook's objects, by their fixed numbers.
constexpr long kSelection = 0x2202, kActiveInlineResponse = 0xFC93, kCurrentItem = 0x2102, kRecipients = 0xF814,
               kAttachments = 0xF815, kCount = 0x50, kItem = 0x51, kAddressEntry = 0x79, kMapiObject = 0xF100,
               kBodyFormat = 0xFA49;

void Trace(unsigned level, const char* text) { QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text); }

template <typename T>
void Release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

bool Write(QivGuiBase::DiskFile& file, const char* text) { return file.Write(text, static_cast<unsigned>(std::strlen(text))); }
bool Write(QivGuiBase::DiskFile& file, const AnsiStr& text) { return text.GetLen() == 0 || file.Write(text.GetStr(), text.GetLen()); }

AnsiStr WithWindowsError(const char* message) {
  LONG status = 0;
  AnsiStr error;
  AssignErrorInformation(&status, &error, GetLastError(), message);
  return error;
}

bool WriteValue(QivGuiBase::DiskFile& file, const SPropValue& value) {
  char key[16];
  std::snprintf(key, sizeof(key), "\"M%08lX\":", static_cast<unsigned long>(value.ulPropTag));
  if (!Write(file, key)) return false;
  const ULONG type = PROP_TYPE(value.ulPropTag);
  if ((type & MV_FLAG) == 0) return OUTL_WriteSingle(file, value.Value, type);
  return Write(file, "[") && OUTL_WriteMultiple(file, value.Value, type) && Write(file, "]");
}

bool WriteDefinitions(QivGuiBase::DiskFile& file, ULONG propCount, const SPropTagArray* names, ULONG nameCount,
                      LPMAPINAMEID* nameIds, const SPropTagArray* tags) {
  const ULONG custCount = names != nullptr ? names->cValues : 0;
  char text[96];
  std::snprintf(text, sizeof(text), "\"propcount\":%lu,\"custcount\":%lu,\"namecount\":%lu",
                static_cast<unsigned long>(propCount), static_cast<unsigned long>(custCount),
                static_cast<unsigned long>(nameCount));
  if (!Write(file, text)) return false;
  const ULONG members = custCount > nameCount ? custCount : nameCount;
  for (ULONG i = 0; i < members; ++i) {
    if (i < custCount)
      std::snprintf(text, sizeof(text), ",\"C%08lX\":", static_cast<unsigned long>(names->aulPropTag[i]));
    else
      std::snprintf(text, sizeof(text), ",\"X%08lX\":", static_cast<unsigned long>(i));
    if (!Write(file, text)) return false;
    const MAPINAMEID* name = i < nameCount && nameIds != nullptr ? nameIds[i] : nullptr;
    bool ok;
    if (name == nullptr) {
      ok = Write(file, "null");
    } else if (name->ulKind == MNID_STRING) {
      ok = Write(file, Unicode2JStr(name->Kind.lpwstrName));
    } else if (name->ulKind == MNID_ID) {
      std::snprintf(text, sizeof(text), "\"%04lX\"", static_cast<unsigned long>(static_cast<ULONG>(name->Kind.lID)));
      ok = Write(file, text);
    } else {
      ok = Write(file, "null");
    }
    if (!ok) return false;
  }
  if (!Write(file, ",\"tags\":[")) return false;
  for (ULONG i = 0; tags != nullptr && i < tags->cValues; ++i) {
    std::snprintf(text, sizeof(text), i == 0 ? "%lu" : ",%lu", static_cast<unsigned long>(tags->aulPropTag[i]));
    if (!Write(file, text)) return false;
  }
  return Write(file, "]");
}

// A property get of an object into an IDispatch; the status of the call.
HRESULT GetObject(IDispatch* target, long dispid, IDispatch** out) {
  *out = nullptr;
  Invocation call(target, dispid, nullptr, 0, true, LOCALE_USER_DEFAULT);
  return call.Get(out);
}

}  // namespace

// ---- MapiPullData ----

MapiPullData::~MapiPullData() {
  MAPIFreeBuffer(values);
  MAPIFreeBuffer(tags);
}

HRESULT MapiPullData::Pull(AnsiStr& error, const ULONG* wanted, ULONG wantedCount, IMAPIProp* object) {
  if (object == nullptr) return E_POINTER;
  HRESULT result;
  if (wanted == nullptr || wantedCount == 0) {
    result = object->GetPropList(MAPI_UNICODE, &tags);
    if (FAILED(result)) error = GetMapiErrorDescription(result, object, "Reading property list failed");
    return result;
  }
  void* buffer = nullptr;
  result = MAPIAllocateBuffer(static_cast<ULONG>((static_cast<size_t>(wantedCount) + 1) * sizeof(ULONG)), &buffer);
  if (FAILED(result) || buffer == nullptr) {
    error = GetMapiErrorDescription(result, object, "Allocating property list failed");
    return FAILED(result) ? result : E_OUTOFMEMORY;
  }
  MAPIFreeBuffer(tags);
  tags = static_cast<LPSPropTagArray>(buffer);
  tags->cValues = wantedCount;
  std::memcpy(tags->aulPropTag, wanted, wantedCount * sizeof(ULONG));
  result = object->GetProps(tags, MAPI_UNICODE, &count, &values);
  if (FAILED(result) || values == nullptr) {
    error = GetMapiErrorDescription(result, object, "Reading property values failed");
    count = 0;
  }
  return result;
}

// ---- definition text ----

std::vector<ULONG> OUTL_ReadDefinitionTags(const char* text) {
  std::vector<ULONG> tags;
  if (text == nullptr) return tags;
  const size_t length = std::strlen(text);
  const size_t most = length / 2;
  const char* begin = text;
  const char* end = text + length;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (begin < end && space(*begin)) ++begin;
  while (end > begin && space(end[-1])) --end;
  if (end - begin >= 2 && *begin == '[' && end[-1] == ']') {
    ++begin;
    --end;
  }
  while (begin < end && space(*begin)) ++begin;
  while (end > begin && space(end[-1])) --end;
  while (begin < end && tags.size() < most) {
    const char* comma = static_cast<const char*>(std::memchr(begin, ',', static_cast<size_t>(end - begin)));
    const char* stop = comma != nullptr ? comma : end;
    const AnsiStr piece(begin, static_cast<unsigned>(stop - begin));
    ULONG tag = 0;
    if (QivGuiBase::Str2ULong(piece.GetStr(), nullptr, &tag, false, 10) == 0 && tag != 0) tags.push_back(tag);
    begin = comma != nullptr ? comma + 1 : end;
  }
  return tags;
}

// ---- the item's MAPI object ----

void OUTL_GetMapiProp(LONG& status, AnsiStr& error, IDispatch* item, IMAPIProp** object, bool recipient) {
  error = AnsiStr();
  *object = nullptr;
  IUnknown* raw = nullptr;
  if (status >= 0 && item != nullptr) {
    if (recipient) {
      IDispatch* entry = nullptr;
      if (SUCCEEDED(GetObject(item, kAddressEntry, &entry)) && entry != nullptr) {
        Invocation call(entry, kMapiObject, nullptr, 0, true, LOCALE_USER_DEFAULT);
        call.Get(&raw);
      }
      Release(entry);
    } else {
      Invocation call(item, kMapiObject, nullptr, 0, true, LOCALE_USER_DEFAULT);
      call.Get(&raw);
    }
  }
  if (raw == nullptr) {
    // An unresolved recipient has no address entry: the caller goes on as with an empty object.
    error = "Unable to get raw MAPI object";
    return;
  }
  HRESULT result = raw->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(object));
  raw->Release();
  if (FAILED(result) || *object == nullptr) {
    if (SUCCEEDED(result)) result = OLE_E_BLANK;
    *object = nullptr;
    error = "Unable to get MAPI property interface";
    status = result;
  }
}

// ---- property files ----

void OUTL_WriteItemProperties(LONG& status, AnsiStr& error, IDispatch* item, const QivGuiBase::File& definitions,
                              const QivGuiBase::File& valuesFile, bool recipients, bool, const char* definition) {
  QivGuiBase::DiskFile file;
  if (!file.Create(definition != nullptr ? valuesFile : definitions)) {
    AssignErrorInformation(&status, &error, GetLastError(), "Property file creation failed");
    return;
  }
  IMAPIProp* object = nullptr;
  OUTL_GetMapiProp(status, error, item, &object, recipients);
  MapiPullData pulled;
  MapiPullData list;
  LPSPropTagArray names = nullptr;
  LPMAPINAMEID* nameIds = nullptr;
  ULONG nameCount = 0;
  if (object != nullptr) {
    if (definition != nullptr) {
      const std::vector<ULONG> tags = OUTL_ReadDefinitionTags(definition);
      if (tags.empty()) {
        AnsiStr line("|OUTL|           | no definitions from |");
        line += definition;
        line += "|";
        Trace(2, line.GetStr());
      } else {
        status = pulled.Pull(error, tags.data(), static_cast<ULONG>(tags.size()), object);
      }
    } else {
      const HRESULT result = object->GetNamesFromIDs(&names, nullptr, 0, &nameCount, &nameIds);
      status = result;
      if (FAILED(result)) {
        error = GetMapiErrorDescription(result, object, "Reading named property list failed");
        MAPIFreeBuffer(names);
        MAPIFreeBuffer(nameIds);
        names = nullptr;
        nameIds = nullptr;
        nameCount = 0;
      } else {
        AnsiStr listError;
        if (FAILED(list.Pull(listError, nullptr, 0, object))) error = listError;
      }
    }
  }
  bool ok = Write(file, "{");
  char line[96];
  if (definition != nullptr) {
    std::snprintf(line, sizeof(line), "|OUTL|           | %lu values from %lu definitions",
                  static_cast<unsigned long>(pulled.count),
                  static_cast<unsigned long>(pulled.tags != nullptr ? pulled.tags->cValues : 0));
    Trace(2, line);
    for (ULONG i = 0; ok && i < pulled.count; ++i) ok = (i == 0 || Write(file, ",")) && WriteValue(file, pulled.values[i]);
    if (!ok) {
      error = WithWindowsError("Writing property values failed");
      status = E_FAIL;
    }
  } else {
    std::snprintf(line, sizeof(line), "|OUTL|           | %lu names", static_cast<unsigned long>(nameCount));
    Trace(2, line);
    const ULONG propCount = list.tags != nullptr ? list.tags->cValues : 0;
    ok = ok && WriteDefinitions(file, propCount, names, nameCount, nameIds, list.tags);
    if (!ok) {
      error = WithWindowsError("Writing property definitions failed");
      status = E_FAIL;
    }
  }
  Write(file, "}");
  file.Close();
  MAPIFreeBuffer(nameIds);
  MAPIFreeBuffer(names);
  Release(object);
}

// ---- context ----

void OUTL_ResolveContext(LONG& status, AnsiStr& error, IUnknown* context, IDispatch** collection, IDispatch** single,
                         bool recipients, bool attachments) {
  *collection = nullptr;
  *single = nullptr;
  if (context == nullptr) {
    status = E_UNEXPECTED;
    return;
  }
  enum Kind { Collection, Explorer, Inspector, Item };
  struct Entry {
    IID iid;
    Kind kind;
  };
  static const Entry kKinds[] = {{OutlookIid(0x00063087u), Collection}, {OutlookIid(0x000630F9u), Collection},
                                 {OutlookIid(0x00063003u), Explorer},   {OutlookIid(0x00063005u), Inspector},
                                 {OutlookIid(0x00063021u), Item},       {OutlookIid(0x00063033u), Item},
                                 {OutlookIid(0x00063034u), Item},       {OutlookIid(0x00063035u), Item}};
  for (const Entry& entry : kKinds) {
    IDispatch* object = nullptr;
    const HRESULT result = context->QueryInterface(entry.iid, reinterpret_cast<void**>(&object));
    if (FAILED(result)) {
      status = result;
      continue;
    }
    if (object == nullptr) {
      status = OLE_E_BLANK;
      return;
    }
    switch (entry.kind) {
      case Collection:
        *collection = object;
        return;
      case Explorer:
        status = (recipients || attachments) ? GetObject(object, kActiveInlineResponse, single)
                                             : GetObject(object, kSelection, collection);
        break;
      case Inspector:
        status = GetObject(object, kCurrentItem, single);
        break;
      case Item:
        // The failed queries before this one are no failure of the context.
        *single = object;
        object = nullptr;
        status = S_OK;
        break;
    }
    Release(object);
    if (*single != nullptr && (recipients || attachments)) {
      IDispatch* item = *single;
      *single = nullptr;
      status = GetObject(item, recipients ? kRecipients : kAttachments, collection);
      item->Release();
    }
    return;
  }
  error = "unexpected context";
}

// ---- items ----

void OUTL_Items(LONG& status, AnsiStr& error, IUnknown* context, const QivGuiBase::Directory& target, bool recipients,
                bool attachments, LONG index, const char* definition, bool classic, IDispatch* cleanupFolder,
                LONG* itemCount, AnsiStr* itemName, LONG* encryptedCount, AnsiStr* encryptedName, LONG* bodyFormat) {
  if (itemCount != nullptr) *itemCount = 0;
  if (itemName != nullptr) *itemName = AnsiStr();
  if (encryptedCount != nullptr) *encryptedCount = 0;
  if (encryptedName != nullptr) *encryptedName = AnsiStr();
  if (bodyFormat != nullptr) *bodyFormat = 0;
  if (context == nullptr) return;
  const bool query = itemCount != nullptr || itemName != nullptr || encryptedCount != nullptr || encryptedName != nullptr;
  const bool security = encryptedCount != nullptr || encryptedName != nullptr;
  IDispatch* collection = nullptr;
  IDispatch* single = nullptr;
  OUTL_ResolveContext(status, error, context, &collection, &single, recipients, attachments);
  auto fileName = [&](long n, const char* suffix) {
    char name[48];
    std::snprintf(name, sizeof(name), "[%03ld].%s", n, suffix);
    return QivGuiBase::File(target, AnsiStr(name));
  };
  const QivGuiBase::Directory classicDir(target, AnsiStr("classic"));
  auto openClassic = [&] {
    if (!classic || classicDir.Exists()) return;
    if (!classicDir.Create(true, false))
      AssignErrorInformation(&status, &error, GetLastError(), "Classic import directory creation failed");
  };
  // A failed classic export leaves no content behind, only the reason for the desktop client.
  auto closeClassic = [&] {
    if (!classic || status >= 0) return;
    classicDir.Remove(true, true);
    PersistErrorInformation(QivGuiBase::File(target, AnsiStr("errors.txt")), error);
  };
  auto exportItem = [&](IDispatch* item, long n) {
    if (cleanupFolder == nullptr)
      OUTL_WriteItemProperties(status, error, item, fileName(n, "defs.json"), fileName(n, "vals.json"), recipients,
                               attachments, definition);
    if (classic && status >= 0) OUTL_WriteItemContent(status, error, item, classicDir, recipients, attachments, cleanupFolder);
  };
  if (single != nullptr) {
    if (!recipients && !attachments) {
      if (query) {
        if (itemCount != nullptr) *itemCount = 1;
        if (itemName != nullptr) {
          OUTL_GetItemNames(status, error, single, false, false, itemName, nullptr);
          status = 0;
          error = AnsiStr();
        }
        if (security) {
          LONG flags = 0;
          if (OUTL_GetSecurityFlags(status, error, single, flags) && (flags & 1) != 0) {
            if (encryptedCount != nullptr) *encryptedCount = 1;
            if (encryptedName != nullptr) OUTL_GetItemNames(status, error, single, false, false, encryptedName, nullptr);
          }
          if (encryptedCount != nullptr) {
            status = 0;
            error = AnsiStr();
          }
        }
      } else {
        openClassic();
        if (status >= 0) exportItem(single, 0);
        closeClassic();
      }
    }
    if (bodyFormat != nullptr) {
      long format = 0;
      Invocation call(single, kBodyFormat, nullptr, 0, true, LOCALE_USER_DEFAULT);
      if (SUCCEEDED(static_cast<long>(call.Get(format))) && format > 0) *bodyFormat = static_cast<LONG>(format);
    }
    Release(single);
  }
  if (collection != nullptr) {
    LONG count = 0;
    {
      long read = 0;
      Invocation call(collection, kCount, nullptr, 0, true, LOCALE_USER_DEFAULT);
      if (SUCCEEDED(static_cast<long>(call.Get(read))) && read > 0 && read <= 0x7FFFFFFFL) count = static_cast<LONG>(read);
    }
    char line[96];
    std::snprintf(line, sizeof(line), "|OUTL|           | %s count = %ld",
                  recipients ? "recipient" : attachments ? "attachment" : "selection", static_cast<long>(count));
    Trace(2, line);
    const LONG first = index >= 0 ? index + 1 : 1;
    auto itemAt = [&](LONG i) {
      IDispatch* item = nullptr;
      Invocation call(collection, kItem, nullptr, 1, true, LOCALE_USER_DEFAULT);
      call.Arg(1, static_cast<long>(i)).Call().Res(&item);
      return item;
    };
    if (!query) {
      openClassic();
      for (LONG i = first; status >= 0 && i <= count; ++i) {
        IDispatch* item = itemAt(i);
        if (item != nullptr) {
          exportItem(item, i - 1);
          Release(item);
        }
        if (index >= 0) break;
      }
      closeClassic();
    } else if (count > 0) {
      if (itemCount != nullptr) *itemCount = count;
      LONG encrypted = 0;
      for (LONG i = first; security && i <= count; ++i) {
        IDispatch* item = itemAt(i);
        if (item != nullptr) {
          LONG flags = 0;
          if (!OUTL_GetSecurityFlags(status, error, item, flags)) {
            status = 0;
            error = AnsiStr();
          } else if ((flags & 1) != 0) {
            ++encrypted;
            if (encryptedCount != nullptr) *encryptedCount = encrypted;
            if (encryptedName != nullptr && encryptedName->GetLen() == 0)
              OUTL_GetItemNames(status, error, item, recipients, attachments, encryptedName, nullptr);
            if (encryptedCount != nullptr) {
              status = 0;
              error = AnsiStr();
            }
          }
          Release(item);
        }
        if (index >= 0) break;
        // Enough is known once an encrypted item (and its name, when asked for) has been found: a long
        // selection is not walked to its end.
        const LONG rest = count - i;
        if (encrypted > 0 && (encryptedName == nullptr || encryptedName->GetLen() != 0) && rest > 2048) {
          std::snprintf(line, sizeof(line), "|OUTL|   security|encryption found, skip checking %ld more items|",
                        static_cast<long>(rest));
          Trace(2, line);
          break;
        }
      }
    }
    Release(collection);
  }
}

}  // namespace QivTP
