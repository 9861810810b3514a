// Comparison and modification of item properties: see propmodify.h.
#include "qiv/etc/tp/source/tpoutlook/propmodify.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/etc/tp/source/tpmapi/mapivalues.h"
#include "qiv/etc/tp/source/tpoutlook/errorinfo.h"
#include "qiv/etc/tp/source/tpoutlook/itemexport.h"
#include "qiv/etc/tp/source/tpoutlook/propcompare.h"
#include "qiv/etc/tp/source/tpoutlook/propjson.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/val.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

void ModifyTrace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

AnsiStr Printed(const char* format, unsigned long a, unsigned long long b = 0) {
  char text[128];
  std::snprintf(text, sizeof(text), format, a, b);
  return AnsiStr(text);
}

// The table member, empty when it is missing; a member of another kind is reported by the base
// library and counts as missing.
Array<Val> ModifyTable(const KVMap& wanted, const char* name) {
  const Val* member = wanted.GetPtr(AnsiStr(name));
  return member != nullptr ? member->GetVec() : Array<Val>();
}

bool IsZeroTime(const SPropValue& value) {
  return PROP_TYPE(value.ulPropTag) == PT_SYSTIME && value.Value.ft.dwLowDateTime == 0 &&
         value.Value.ft.dwHighDateTime == 0;
}

bool IsAbsent(const SPropValue& value) {
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_ERROR:
      return value.Value.err == MAPI_E_NOT_FOUND;
    case PT_APPTIME:
      return value.Value.at == 0.0;
    case PT_SYSTIME:
      return IsZeroTime(value);
    default:
      return false;
  }
}

// The value converted to the tag's type into value; false (with the error recorded) for a type
// without a conversion.
bool ConvertWanted(QivTP::MapiValueData& data, const Val& given, ULONG tag, SPropValue& value) {
  value = SPropValue{};
  value.ulPropTag = tag;
  _PV& v = value.Value;
  const ULONG type = PROP_TYPE(tag);
  switch (type) {
    case PT_I2: v.i = static_cast<short>(data.GetInteger(given, -32768, 32767)); return true;
    case PT_LONG: v.l = static_cast<LONG>(data.GetInteger(given, INT32_MIN, INT32_MAX)); return true;
    case PT_R4: v.flt = static_cast<float>(data.GetFloat(given)); return true;
    case PT_DOUBLE: v.dbl = data.GetFloat(given); return true;
    case PT_CURRENCY: v.cur.int64 = data.GetInteger(given, LLONG_MIN, LLONG_MAX); return true;
    case PT_BOOLEAN: v.b = data.GetBoolean(given) ? 1 : 0; return true;
    case PT_I8: v.li.QuadPart = data.GetInteger(given, LLONG_MIN, LLONG_MAX); return true;
    case PT_STRING8: v.lpszA = data.StoreAnsi(given); return true;
    case PT_UNICODE: v.lpszW = data.StoreWide(given); return true;
    case PT_SYSTIME: v.ft = data.GetFiletime(given); return true;
    case PT_CLSID: v.lpguid = data.StoreGuid(given); return true;
    case PT_BINARY: v.bin.lpb = data.StoreBlob(given, v.bin.cb); return true;
    case PT_MV_I2: v.MVi.cValues = data.StoreInt2Values(v.MVi.lpi, given); return true;
    case PT_MV_LONG: v.MVl.cValues = data.StoreInt4Values(v.MVl.lpl, given); return true;
    case PT_MV_R4: v.MVflt.cValues = data.StoreFlt4Values(v.MVflt.lpflt, given); return true;
    case PT_MV_DOUBLE: v.MVdbl.cValues = data.StoreFlt8Values(v.MVdbl.lpdbl, given); return true;
    case PT_MV_CURRENCY: v.MVcur.cValues = data.StoreCurrValues(v.MVcur.lpcur, given); return true;
    case PT_MV_I8: v.MVli.cValues = data.StoreInt8Values(v.MVli.lpli, given); return true;
    case PT_MV_STRING8: v.MVszA.cValues = data.StoreAnsiValues(v.MVszA.lppszA, given); return true;
    case PT_MV_UNICODE: v.MVszW.cValues = data.StoreWideValues(v.MVszW.lppszW, given); return true;
    case PT_MV_SYSTIME: v.MVft.cValues = data.StoreTimeValues(v.MVft.lpft, given); return true;
    case PT_MV_CLSID: v.MVguid.cValues = data.StoreGuidValues(v.MVguid.lpguid, given); return true;
    case PT_MV_BINARY: v.MVbin.cValues = data.StoreBlobValues(v.MVbin.lpbin, given); return true;
    default:
      data.Error(GetMapiTypeName(type).Append(" from |Val|?"));
      return false;
  }
}

// A current value as the caller reads it back.
Val SingleAsVal(const SPropValue& value) {
  const _PV& v = value.Value;
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_I2: return Val(static_cast<int>(v.i));
    case PT_LONG: return Val(static_cast<int>(v.l));
    case PT_I8: return Val(static_cast<long long>(v.li.QuadPart));
    case PT_CURRENCY: return Val(static_cast<long long>(v.cur.int64));
    case PT_R4: return Val().SetFloat(static_cast<double>(v.flt));
    case PT_DOUBLE: return Val().SetFloat(v.dbl);
    case PT_BOOLEAN: return Val(v.b != 0);
    case PT_STRING8: return Val(AnsiStr(true, CP_UTF8, CP_ACP, v.lpszA != nullptr ? v.lpszA : ""));
    case PT_UNICODE: return Val(AnsiStr(reinterpret_cast<const char16_t*>(v.lpszW != nullptr ? v.lpszW : u"")));
    case PT_SYSTIME: return Val(FileTime2Str(v.ft));
    case PT_CLSID: return Val(GuidPtr2Str(v.lpguid));
    case PT_BINARY: return Val(SBinary2Str(v.bin));
    default: return Val();
  }
}

Val CurrentAsVal(const SPropValue& value) {
  if ((PROP_TYPE(value.ulPropTag) & MV_FLAG) == 0) return SingleAsVal(value);
  Array<Val> elements;
  const ULONG count = OUTL_GetValueCount(value);
  const ULONG elementType = PROP_TYPE(value.ulPropTag) & ~MV_FLAG;
  for (ULONG i = 0; i < count; ++i) {
    SPropValue element{};
    element.ulPropTag = PROP_TAG(elementType, PROP_ID(value.ulPropTag));
    const _PV& v = value.Value;
    switch (PROP_TYPE(value.ulPropTag)) {
      case PT_MV_I2: element.Value.i = v.MVi.lpi[i]; break;
      case PT_MV_LONG: element.Value.l = v.MVl.lpl[i]; break;
      case PT_MV_R4: element.Value.flt = v.MVflt.lpflt[i]; break;
      case PT_MV_DOUBLE: element.Value.dbl = v.MVdbl.lpdbl[i]; break;
      case PT_MV_CURRENCY: element.Value.cur = v.MVcur.lpcur[i]; break;
      case PT_MV_APPTIME: element.Value.at = v.MVat.lpat[i]; break;
      case PT_MV_SYSTIME: element.Value.ft = v.MVft.lpft[i]; break;
      case PT_MV_STRING8: element.Value.lpszA = v.MVszA.lppszA[i]; break;
      case PT_MV_UNICODE: element.Value.lpszW = v.MVszW.lppszW[i]; break;
      case PT_MV_BINARY: element.Value.bin = v.MVbin.lpbin[i]; break;
      case PT_MV_CLSID: element.Value.lpguid = &v.MVguid.lpguid[i]; break;
      case PT_MV_I8: element.Value.li = v.MVli.lpli[i]; break;
      default: break;
    }
    elements.Append(SingleAsVal(element));
  }
  return Val(elements);
}

// The tag of a named property of the key, or 0 with the reasons in the key's errors.
ULONG NamedTag(LONG& status, QivTP::MapiValueData& data, IMAPIProp* object, const OutlookPropertyKey& key,
               const Array<Val>& sets, const Array<Val>& ids, const Array<Val>& names) {
  const ULONG type = PROP_TYPE(key.parts[0]);
  const ULONG set = key.parts[1];
  const ULONG which = key.parts[2];
  Array<Val> setTable(sets), idTable(ids), nameTable(names);
  if (set >= setTable.GetCount()) {
    data.Error(Printed("Property set %lu is undefined", set));
    return 0;
  }
  const Val& setValue = setTable[static_cast<int>(set)];
  if (setValue.GetType() != QivGuiBase::VAL_STR) {
    data.Error(AnsiStr(Printed("Property set %lu has ", set)).Append(AnsiStr(QivGuiBase::ValType2Str(setValue.GetType()))));
    return 0;
  }
  const unsigned before = data.GetErrors().GetCount();
  GUID* guid = data.StoreGuid(setValue);
  if (guid == nullptr || data.GetErrors().GetCount() != before) return 0;
  MAPINAMEID name{guid, MNID_ID, {}};
  QivGuiBase::WideStr wide;
  if (key.letter == 'L') {
    if (which >= idTable.GetCount()) {
      data.Error(Printed("Property id %lu is undefined", which));
      return 0;
    }
    const Val& id = idTable[static_cast<int>(which)];
    if (id.GetType() != QivGuiBase::VAL_INT) {
      data.Error(AnsiStr(Printed("Property id %lu has ", which)).Append(AnsiStr(QivGuiBase::ValType2Str(id.GetType()))));
      return 0;
    }
    const long long number = id.GetInt();
    if (number < INT32_MIN || number > INT32_MAX) {
      data.Error(Printed("Property id %lu = %lld", which, static_cast<unsigned long long>(number)));
      return 0;
    }
    name.Kind.lID = static_cast<LONG>(number);
  } else {
    if (which >= nameTable.GetCount()) {
      data.Error(Printed("Property id %lu is undefined", which));
      return 0;
    }
    const Val& text = nameTable[static_cast<int>(which)];
    if (text.GetType() != QivGuiBase::VAL_STR) {
      data.Error(AnsiStr(Printed("Property id %lu has ", which)).Append(AnsiStr(QivGuiBase::ValType2Str(text.GetType()))));
      return 0;
    }
    if (text.GetStr().GetLen() == 0) {
      data.Error(Printed("Property id %lu is empty", which));
      return 0;
    }
    name.ulKind = MNID_STRING;
    wide = QivGuiBase::WideStr(text.GetStr());
    name.Kind.lpwstrName = const_cast<LPWSTR>(reinterpret_cast<const WCHAR*>(wide.GetStr()));
  }
  LPMAPINAMEID list[] = {&name};
  LPSPropTagArray tags = nullptr;
  const HRESULT result = object->GetIDsFromNames(1, list, MAPI_CREATE, &tags);
  status = result;
  ULONG tag = 0;
  if (FAILED(result)) {
    data.Error(GetMapiErrorDescription(result, object, "Property identification failed"));
    status = 1;
  } else if (tags == nullptr || tags->cValues == 0 || tags->aulPropTag[0] == 0) {
    data.Error(AnsiStr("Property identification result is empty"));
  } else if (PROP_TYPE(tags->aulPropTag[0]) != 0) {
    data.Error(Printed("Property tag %08lX unexpected", tags->aulPropTag[0]));
  } else {
    tag = PROP_TAG(type, PROP_ID(tags->aulPropTag[0]));
  }
  MAPIFreeBuffer(tags);
  return tag;
}

Val ErrorList(const QivTP::MapiValueData& data) {
  Array<Val> texts;
  const auto& errors = data.GetErrors();
  for (unsigned i = 1; i <= errors.GetCount(); ++i) texts.Append(Val(errors.GetValue(i)));
  return Val(texts);
}

void WriteReport(const QivGuiBase::Directory& target, LONG index, const KVMap& report) {
  char name[48];
  std::snprintf(name, sizeof(name), "[%03ld].errors.json", static_cast<long>(index - 1));
  const QivGuiBase::File file(target, AnsiStr(name));
  AnsiStr json, reason;
  bool written = false;
  if (QivGuiBase::Val2JSON(Val(report), json, reason, true)) {
    static const unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
    QivGuiBase::DiskFile disk;
    written = disk.Create(file, static_cast<long long>(json.GetLen()) + 3) && disk.Write(kBom, 3) &&
              disk.Write(json.GetStr(), json.GetLen());
    disk.Close();
  }
  if (written) {
    ModifyTrace(1, AnsiStr("|OUTL|           |").Append(file.GetName()).Append("|written|"));
    return;
  }
  LONG ignored = 0;
  AnsiStr text;
  AssignErrorInformation(&ignored, &text, GetLastError(), AnsiStr("Error report creation failed"));
  ModifyTrace(4, AnsiStr("|OUTL|           |").Append(text).Append("|"));
}

}  // namespace

OutlookPropertyKey OUTL_ParsePropertyKey(const char* key) {
  OutlookPropertyKey parsed;
  if (key == nullptr || (key[0] != 'L' && key[0] != 'M' && key[0] != 'N')) return parsed;
  parsed.letter = key[0];
  unsigned part = 0;
  unsigned digits = 0;
  for (const char* c = key + 1; *c != 0; ++c) {
    if (*c == '_') {
      if (parsed.letter == 'M' || part == 2) {
        parsed.error = "Too many key parts";
        return parsed;
      }
      ++part;
      digits = 0;
      continue;
    }
    ULONG digit;
    if (*c >= '0' && *c <= '9')
      digit = static_cast<ULONG>(*c - '0');
    else if (*c >= 'A' && *c <= 'F')
      digit = static_cast<ULONG>(*c - 'A' + 10);
    else if (*c >= 'a' && *c <= 'f')
      digit = static_cast<ULONG>(*c - 'a' + 10);
    else
      digit = 16;
    // More than eight digits would not fit a tag: such a part is as invalid as a wrong character.
    if (digit > 15 || (++digits > 8 && parsed.parts[part] > 0x0FFFFFFFu)) {
      parsed.error = "Invalid key part";
      return parsed;
    }
    parsed.parts[part] = parsed.parts[part] << 4 | digit;
  }
  return parsed;
}

unsigned OUTL_ItemProperties(LONG& status, AnsiStr& error, IDispatch* item, const QivGuiBase::Directory& target,
                             bool recipient, bool, LONG index, const KVMap& wanted, KVMap* output) {
  IMAPIProp* object = nullptr;
  OUTL_GetMapiProp(status, error, item, &object, recipient);
  if (object == nullptr) return 0;
  const bool comparing = output != nullptr;
  const Array<Val> sets = ModifyTable(wanted, "propsets");
  const Array<Val> ids = ModifyTable(wanted, "proplids");
  const Array<Val> names = ModifyTable(wanted, "propnams");
  KVMap report;
  unsigned looked = 0, differences = 0, written = 0;
  bool anyL = false, anyN = false;
  const Array<AnsiStr> keys(wanted.GetKeys());
  const Array<Val> values(wanted.GetValues());
  Array<AnsiStr> keyList(keys);
  Array<Val> valueList(values);
  for (unsigned k = 0; k < keyList.GetCount(); ++k) {
    const AnsiStr key = keyList[static_cast<int>(k)];
    const OutlookPropertyKey parsed = OUTL_ParsePropertyKey(key.GetStr());
    if (parsed.letter == 0) continue;
    ++looked;
    QivTP::MapiValueData data;
    AnsiStr writeFailure;
    if (parsed.error != nullptr) data.Error(AnsiStr(parsed.error));
    ULONG tag = parsed.letter == 'M' ? parsed.parts[0] : 0;
    if (parsed.error == nullptr && parsed.letter != 'M') tag = NamedTag(status, data, object, parsed, sets, ids, names);
    SPropValue value{};
    if (data.GetErrors().GetCount() == 0) ConvertWanted(data, valueList[static_cast<int>(k)], tag, value);
    if (data.GetErrors().GetCount() == 0) {
      MapiPullData current;
      current.Pull(error, &tag, 1, object);
      const bool read = current.count == 1 && current.values != nullptr;
      if (!read || !OUTL_IsEqualValue(current.values[0], value, !comparing)) {
        if (error.GetLen() > 0) {
          ModifyTrace(4, AnsiStr("|OUTL|           |failed to read|").Append(key).Append("|").Append(error).Append("|"));
          if (comparing) data.Error(error);
          error = AnsiStr();
        }
        if (!comparing) {
          if (IsZeroTime(value)) {
            if (!read || !IsAbsent(current.values[0])) {
              if (read) OUTL_Log(current.values[0], "deleting");
              SPropTagArray doomed{1, {tag}};
              const HRESULT result = object->DeleteProps(&doomed, nullptr);
              status = result;
              if (SUCCEEDED(result)) {
                ++written;
              } else {
                writeFailure = GetMapiErrorDescription(result, object, "Property deletion failed");
                status = 1;
              }
            }
          } else {
            const HRESULT result = object->SetProps(1, &value, nullptr);
            status = result;
            if (SUCCEEDED(result)) {
              ++written;
            } else {
              writeFailure = GetMapiErrorDescription(result, object, "Property assignment failed");
              status = 1;
            }
          }
        } else if (read && data.GetErrors().GetCount() == 0) {
          output->Set(key, CurrentAsVal(current.values[0]));
          ++differences;
          anyL = anyL || parsed.letter == 'L';
          anyN = anyN || parsed.letter == 'N';
        }
      }
    }
    if (writeFailure.GetLen() > 0)
      report.Set(key, Val(writeFailure));
    else if (data.GetErrors().GetCount() > 0)
      report.Set(key, ErrorList(data));
  }
  char line[96];
  if (differences > 0) {
    if (anyL || anyN) output->Set(AnsiStr("propsets"), Val(sets));
    if (anyL) output->Set(AnsiStr("proplids"), Val(ids));
    if (anyN) output->Set(AnsiStr("propnams"), Val(names));
    std::snprintf(line, sizeof(line), "|OUTL|           | %u of %u properties read", differences, looked);
    ModifyTrace(1, AnsiStr(line));
  }
  if (written > 0) {
    const HRESULT result = object->SaveChanges(KEEP_OPEN_READWRITE);
    status = result;
    if (FAILED(result)) {
      error = GetMapiErrorDescription(result, object, "Saving properties failed");
    } else {
      std::snprintf(line, sizeof(line), "|OUTL|           | %u of %u properties saved", written, looked);
      ModifyTrace(1, AnsiStr(line));
    }
  }
  if (report.IsValid()) WriteReport(target, index, report);
  object->Release();
  return differences + written;
}

unsigned OUTL_ModifyItems(LONG& status, AnsiStr& error, IUnknown* context, const QivGuiBase::Directory& target,
                          bool recipients, bool attachments, LONG index, const KVMap& wanted) {
  if (context == nullptr) return 0;
  IDispatch* collection = nullptr;
  IDispatch* single = nullptr;
  OUTL_ResolveContext(status, error, context, &collection, &single, recipients, attachments);
  unsigned sum = 0;
  if (single != nullptr) {
    if (!recipients && !attachments) sum = OUTL_ItemProperties(status, error, single, target, false, false, 1, wanted, nullptr);
    single->Release();
  }
  if (collection == nullptr) return sum;
  long count = 0;
  {
    QivGuiBase::Invocation get(collection, 0x50, nullptr, 0, false, LOCALE_USER_DEFAULT);
    get.Get(count);
  }
  char line[96];
  std::snprintf(line, sizeof(line), "|OUTL|           | %s count = %ld",
                recipients ? "recipient" : (attachments ? "attachment" : "selection"), count);
  ModifyTrace(1, AnsiStr(line));
  for (long i = index < 0 ? 1 : index + 1; i <= count; ++i) {
    IDispatch* element = nullptr;
    {
      QivGuiBase::Invocation get(collection, 0x51, nullptr, 1, false, LOCALE_USER_DEFAULT);
      get.Arg(1, i).Invoke(DISPATCH_METHOD | DISPATCH_PROPERTYGET).Res(&element);
    }
    if (element != nullptr) {
      sum += OUTL_ItemProperties(status, error, element, target, recipients, attachments, static_cast<LONG>(i), wanted,
                                 nullptr);
      element->Release();
    }
    if (status < 0 || index >= 0) break;
  }
  collection->Release();
  return sum;
}

}  // namespace QivTP
