// The mail conversions: the converter process path and, where the add-in cannot be used, the
// in-process paths.
#include "clients/online/wincx/import/mailconversion.h"

#include <algorithm>
#include <cstdio>

#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/clicktorun.h"
#include "clients/online/wincx/base/outlookclass.h"
#include "clients/online/wincx/import/converterprocess.h"
#include "clients/online/wincx/import/convertersession.h"
#include "qiv/etc/tp/source/olestg/storagecopy.h"
#include "qiv/etc/tp/source/tpmsgfile/holders.h"
#include "clients/online/wincx/doccalls/securetoken.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "plat/com.h"
#include "clients/kro/base/KroBase.h"
#include "plat/mapi.h"
#include "plat/module.h"
#include "plat/resource.h"
#include "plat/storage.h"
#include "plat/systime.h"

// An empty message path.
#ifndef OLE_E_BLANK
#define OLE_E_BLANK static_cast<HRESULT>(0x80040007L)
#endif

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// The Office add-in's COM class.
constexpr const char* kMailAddInClass = "{2045E326-3CDD-4DDB-91B3-74955693A1B0}";
// Outlook's MIME converter.
constexpr GUID kConverterSessionClass = {0x4E3A7680, 0xB77A, 0x11D0, {0x9D, 0xA5, 0x00, 0xC0, 0x4F, 0xD6, 0x56, 0x85}};

// Whether the call goes to the converter process; the flag says afterwards which path was taken.
bool UseMailConverter(bool& converter, ConverterProcess& process) {
  if (converter && InitializeConversion(process.addInFile, process.outlook64)) return true;
  converter = false;
  return false;
}


// "YYYY-MM-DDTHH:MM:SS"; the zero time when the text is no such time.
datetime MailIsoTime(const AnsiStr& text) {
  datetime when{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (text.GetStr() != nullptr &&
      std::sscanf(text.GetStr(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) == 6 &&
      month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60)
    when = datetime{year, month, day, hour, minute, second};
  return when;
}

uint32_t MailCount(const AnsiStr& text) {
  const char* p = text.GetStr() != nullptr ? text.GetStr() : "";
  if (*p < '0' || *p > '9') return 0;
  unsigned long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  return *p == 0 ? static_cast<uint32_t>(value) : 0;
}

// A tag array of N tags, laid out as SPropTagArray.
template <ULONG N>
struct MailTags {
  ULONG cValues;
  ULONG aulPropTag[N];
};

// MAPI32's entry points as a MAPI client imports them, by ordinal.
struct MailMapi {
  LPMAPIINITIALIZE initialize = nullptr;
  LPMAPIUNINITIALIZE uninitialize = nullptr;
  LPMAPIGETDEFAULTMALLOC defaultMalloc = nullptr;
  LPOPENIMSGONISTG openMessage = nullptr;
  LPMAPIALLOCATEBUFFER allocate = nullptr;
  LPMAPIALLOCATEMORE more = nullptr;
  LPMAPIFREEBUFFER free = nullptr;
  LPHRQUERYALLROWS queryAllRows = nullptr;
  LPFREEPROWS freeRows = nullptr;
  LPMAPILOGONEX logon = nullptr;

  template <class T>
  static bool Take(HMODULE module, WORD ordinal, T& entry) {
    entry = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
    return entry != nullptr;
  }
  bool Load() {
    HMODULE module = LoadLibraryW(u"mapi32.dll");
    return module != nullptr && Take(module, 21, initialize) && Take(module, 23, uninitialize) &&
           Take(module, 59, defaultMalloc) && Take(module, 198, openMessage) && Take(module, 13, allocate) &&
           Take(module, 15, more) && Take(module, 17, free) && Take(module, 75, queryAllRows) &&
           Take(module, 140, freeRows) && Take(module, 11, logon);
  }
};

AnsiStr MailWideText(const WCHAR* text) { return text != nullptr ? AnsiStr(QivGuiBase::WideStr(text)) : AnsiStr(); }

// The attachment's name when it counts: neither hidden nor an OLE object.
bool MailCountedAttachment(IAttach* attachment, AnsiStr& name) {
  name = AnsiStr();
  MailTags<4> tags{4, {0x7FFE000Bu, 0x37050003u, 0x3707001Fu, 0x3001001Fu}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  if (FAILED(attachment->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values)) || values == nullptr ||
      count != 4) {
    MAPIFreeBuffer(values);
    return true;
  }
  const bool hidden = values[0].ulPropTag == 0x7FFE000Bu && values[0].Value.b != 0;
  const bool ole = values[1].ulPropTag == 0x37050003u && values[1].Value.l == 6;
  if (values[2].ulPropTag == 0x3707001Fu) name = MailWideText(values[2].Value.lpszW);
  if (name.GetLen() == 0 && values[3].ulPropTag == 0x3001001Fu) name = MailWideText(values[3].Value.lpszW);
  MAPIFreeBuffer(values);
  return !hidden && !ole;
}

// The facts of the mail read through MAPI, without Outlook.
HRESULT GetMailInfoByMapi(const AnsiStr& message, MailFacts& info) {
  MailMapi mapi;
  if (!mapi.Load()) return KroBase::HrFromSystem();
  // 1: multithreaded notifications, no COM initialisation.
  struct {
    ULONG version;
    ULONG flags;
  } init{0, 9};
  HRESULT result = mapi.initialize(&init);
  if (FAILED(result)) return result;
  LPMALLOC malloc = mapi.defaultMalloc();
  IStorage* storage = nullptr;
  IMessage* mail = nullptr;
  if (message.GetLen() == 0) {
    result = OLE_E_BLANK;
  } else {
    const QivGuiBase::WideStr path(message);
    result = StgOpenStorage(path.GetStr(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &storage);
  }
  if (SUCCEEDED(result))
    result = mapi.openMessage(nullptr, mapi.allocate, mapi.more, mapi.free, malloc, nullptr, storage, nullptr, 0, 0,
                              &mail);
  // 2, 3
  bool hasAttachments = false;
  if (SUCCEEDED(result)) {
    MailTags<5> tags{5, {0x001A001Eu, 0x0E1B000Bu, 0x0037001Fu, 0x0E060040u, 0x0E080003u}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    const HRESULT read = mail->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
    if (SUCCEEDED(read) && values != nullptr && count == 5) {
      if (values[0].ulPropTag == 0x001A001Eu && values[0].Value.lpszA != nullptr)
        info.messageClass = AnsiStr(values[0].Value.lpszA);
      if (values[2].ulPropTag == 0x0037001Fu) info.subject = MailWideText(values[2].Value.lpszW);
      if (values[3].ulPropTag == 0x0E060040u) {
        FILETIME local{};
        SYSTEMTIME when{};
        if (FileTimeToLocalFileTime(&values[3].Value.ft, &local) && FileTimeToSystemTime(&local, &when))
          info.receivedAt = datetime{when.wYear, when.wMonth, when.wDay, when.wHour, when.wMinute, when.wSecond};
      }
      hasAttachments = values[1].ulPropTag == 0x0E1B000Bu && values[1].Value.b != 0;
    }
    MAPIFreeBuffer(values);
  }
  // 4, 5
  if (SUCCEEDED(result) && hasAttachments) {
    IMAPITable* table = nullptr;
    LPSRowSet rows = nullptr;
    MailTags<5> columns{5, {0x0E210003u, 0x7FFE000Bu, 0x37050003u, 0x3707001Fu, 0x3001001Fu}};
    if (SUCCEEDED(mail->GetAttachmentTable(0, &table)) && table != nullptr &&
        SUCCEEDED(mapi.queryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows)) &&
        rows != nullptr) {
      for (ULONG i = 0; i < rows->cRows; ++i) {
        const SRow& row = rows->aRow[i];
        if (row.cValues < 1 || row.lpProps == nullptr || row.lpProps[0].ulPropTag != 0x0E210003u) continue;
        IAttach* attachment = nullptr;
        if (FAILED(mail->OpenAttach(static_cast<ULONG>(row.lpProps[0].Value.l), nullptr, MAPI_BEST_ACCESS,
                                    &attachment)) ||
            attachment == nullptr)
          continue;
        AnsiStr name;
        if (MailCountedAttachment(attachment, name)) {
          ++info.attachmentCount;
          if (info.firstAttachment.GetLen() == 0 && name.GetLen() != 0) info.firstAttachment = name;
        }
        attachment->Release();
      }
    }
    if (rows != nullptr) mapi.freeRows(rows);
    if (table != nullptr) table->Release();
  }
  // 6
  if (mail != nullptr) mail->Release();
  if (storage != nullptr) storage->Release();
  if (malloc != nullptr) malloc->Release();
  mapi.uninitialize();
  return result;
}

// The caller's Outlook, made on first need as a local server.
HRESULT MailOutlook(IDispatch*& outlook) {
  if (outlook != nullptr) return S_OK;
  const OutlookClass registered;
  CLSID classId = registered.GetClassId();
  if (classId == GUID{} && FAILED(CLSIDFromProgID(u"Outlook.Application", &classId))) return REGDB_E_CLASSNOTREG;
  const HRESULT made =
      CoCreateInstance(classId, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&outlook));
  if (FAILED(made)) {
    outlook = nullptr;
    return made;
  }
  CoAllowSetForegroundWindow(outlook, nullptr);
  return S_OK;
}

// The message file opened as an Outlook item, after the MAPI namespace's logon.
HRESULT MailOpenItem(IDispatch*& outlook, const AnsiStr& message, IDispatch** item) {
  *item = nullptr;
  HRESULT result = MailOutlook(outlook);
  if (FAILED(result)) return result;
  IDispatch* space = nullptr;
  {
    QivGuiBase::Invocation get(outlook, 0x110, "GetNamespace", 1, false, 0x400);
    result = get.Arg(1, AnsiStr("MAPI")).Call().Res(&space);
  }
  if (FAILED(result) || space == nullptr) return FAILED(result) ? result : E_NOINTERFACE;
  {
    QivGuiBase::Invocation logon(space, 0x2105, "Logon", 0, false, 0x400);
    result = logon.Call();
  }
  if (SUCCEEDED(result)) {
    QivGuiBase::Invocation open(space, 0xFBF7, "OpenSharedItem", 1, false, 0x400);
    result = open.Arg(1, message).Call().Res(item);
    if (SUCCEEDED(result) && *item == nullptr) result = E_NOINTERFACE;
  }
  space->Release();
  return result;
}

// A new work folder "plg..." in the user's scratch folder "quendrix.plugin".
HRESULT MailWorkFolder(QivGuiBase::Directory& folder) {
  HRESULT result = KroBase::CreateScratchDirectory(folder, AnsiStr("quendrix.plugin"));
  if (SUCCEEDED(result) && !folder.AppendUnique(AnsiStr("plg"), AnsiStr(), true)) result = KroBase::HrFromSystem();
  return result;
}

// The item saved through Outlook as an iCalendar (8) or vCard (6) file named after the message file.
HRESULT ConvertMailByOutlook(const AnsiStr& message, IDispatch*& outlook, LONG type, const char* extension,
                             AnsiStr& produced) {
  produced = AnsiStr();
  IDispatch* item = nullptr;
  HRESULT result = MailOpenItem(outlook, message, &item);
  QivGuiBase::Directory folder;
  if (SUCCEEDED(result)) result = MailWorkFolder(folder);
  if (SUCCEEDED(result)) {
    produced = folder.GetName();
    if (!produced.HasSuffix('\\')) produced += AnsiStr("\\");
    produced += QivGuiBase::File(message).GetBasename() + AnsiStr(".") + AnsiStr(extension);
    QivGuiBase::Invocation save(item, 0xF051, "SaveAs", 2, false, 0x400);
    result = save.Arg(1, produced).Arg(2, static_cast<long>(type)).Call();
  }
  if (item != nullptr) item->Release();
  return result;
}

bool MailWritesBody(uint32_t mode) { return mode >= 2 && mode <= 5; }
bool MailWritesAttachments(uint32_t mode) { return mode == 2 || mode == 3 || mode == 6 || mode == 7; }

AnsiStr MailPathIn(const QivGuiBase::Directory& folder, const char* name) {
  AnsiStr path = folder.GetName();
  if (!path.HasSuffix('\\')) path += AnsiStr("\\");
  return path + AnsiStr(name);
}

// The folder made (when missing) and used; the system error when it cannot be.
HRESULT MailMadeFolder(const QivGuiBase::Directory& folder) {
  if (folder.Exists() || folder.Create(true, false)) return S_OK;
  return KroBase::HrFromSystem();
}

// The mail turned into a MIME file by Outlook's MIME converter over the message read through MAPI.
HRESULT ConvertMailByMimeConverter(const AnsiStr& message, const AnsiStr& library, AnsiStr& produced, AnsiStr& error) {
  // 1
  HRESULT result = S_OK;
  ConverterSession session(result, library);
  IConverterSession* converter = session.Get();
  if (converter == nullptr) {
    if (SUCCEEDED(result)) result = E_NOINTERFACE;
    error = KroBase::GetCleanErrorMessage(result, '.');
    return result;
  }
  // 2
  QivTP::GlobalStream stream;
  result = stream.Init(static_cast<HGLOBAL>(nullptr));
  if (FAILED(result)) return result;
  // 3
  MailMapi mapi;
  if (!mapi.Load()) return KroBase::HrFromSystem();
  struct {
    ULONG version;
    ULONG flags;
  } init{0, 9};
  result = mapi.initialize(&init);
  if (FAILED(result)) return result;
  LPMALLOC malloc = mapi.defaultMalloc();
  // 4
  IStorage* storage = nullptr;
  IMessage* mail = nullptr;
  if (message.GetLen() == 0) {
    result = OLE_E_BLANK;
  } else {
    const QivGuiBase::WideStr path(message);
    result = StgOpenStorage(path.GetStr(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &storage);
  }
  if (SUCCEEDED(result))
    result = mapi.openMessage(nullptr, mapi.allocate, mapi.more, mapi.free, malloc, nullptr, storage, nullptr, 0, 0,
                              &mail);
  // 5: without a profile the conversion goes on without an address book.
  IMAPISession* logon = nullptr;
  if (SUCCEEDED(result) && FAILED(mapi.logon(0, nullptr, nullptr, 0x108068, &logon))) logon = nullptr;
  // 6
  if (SUCCEEDED(result)) {
    converter->SetAdrBook(nullptr);
    converter->SetEncoding(1);
    converter->SetSaveFormat(1);
    converter->SetTextWrapping(TRUE, 76);
    result = converter->MAPIToMIMEStm(mail, stream.stream, kCcsfSmtp | kCcsfIncludeBcc | kCcsfUseRtf);
    if (FAILED(result)) {
      stream.Seek(0);
      result = converter->MAPIToMIMEStm(mail, stream.stream, kCcsfSmtp | kCcsfIncludeBcc | kCcsfPlainText);
    }
    // 7
    converter->SetAdrBook(nullptr);
  }
  if (mail != nullptr) mail->Release();
  if (logon != nullptr) reinterpret_cast<IUnknown*>(logon)->Release();
  if (storage != nullptr) storage->Release();
  if (malloc != nullptr) malloc->Release();
  mapi.uninitialize();
  // 8
  if (SUCCEEDED(result)) {
    stream.Seek(0);
    AnsiStr path, fileError;
    result = KroBase::CreateNatFile(fileError, path, QivGuiBase::File(message).GetBasename(), AnsiStr("eml"),
                                    AnsiStr("Convert"));
    if (SUCCEEDED(result)) {
      if (QivTP::FlatCopy(stream.stream, QivGuiBase::File(path)))
        produced = path;
      else
        QivGuiBase::File(path).Remove(true);
    }
  }
  stream.Exit(result);
  return result;
}

HRESULT ConvertMailByVerb(const char* verb, const AnsiStr& message, bool& converter, AnsiStr& produced) {
  produced = AnsiStr();
  ConverterProcess process;
  if (!UseMailConverter(converter, process)) return S_FALSE;
  process.verb = AnsiStr(verb);
  process.arguments.push_back(message);
  const HRESULT result = process.Call();
  if (SUCCEEDED(result)) produced = process.ReadStatusLine();
  return result;
}

}  // namespace

bool InitializeConversion(AnsiStr& addInFile, bool& outlook64) {
  addInFile = AnsiStr();
  const OutlookClass outlook;
  outlook64 = outlook.GetBitness() == 64;
  AnsiStr server;
  if (outlook64) {
    const QivGuiBase::ComInfo info(AnsiStr(kMailAddInClass), QivGuiBase::ComClass::ID_CLSID);
    server = info.GetServer(QivGuiBase::ComClass::SERVER_INPROC, false, false, 0x30);
  } else {
    const QivGuiBase::ComClass info(AnsiStr(kMailAddInClass), QivGuiBase::ComClass::ID_CLSID, KEY_READ | KEY_WOW64_32KEY);
    server = info.GetServer(QivGuiBase::ComClass::SERVER_INPROC, false, false, 0x30);
  }
  if (server.GetLen() == 0) {
    Trace(kTraceInfo, "InitializeConversion: COM server for browser plugin class not registered");
    return false;
  }
  unsigned length = 0;
  AnsiStr shortName;
  const AnsiStr file = QivGuiBase::File::GetShortNameInfo(server, length, &shortName) ? shortName : server;
  if (!QivGuiBase::File(file).ExistsAsFile()) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("InitializeConversion: COM server [%s] not found", server.GetStr()));
    return false;
  }
  addInFile = file;
  return true;
}

HRESULT ConvertMailIntoICS(const AnsiStr& message, IDispatch*& outlook, bool& converter, AnsiStr& produced) {
  const HRESULT result = ConvertMailByVerb("IntoICS", message, converter, produced);
  return converter ? result : ConvertMailByOutlook(message, outlook, 8, "ics", produced);
}

HRESULT ConvertMailIntoVCF(const AnsiStr& message, IDispatch*& outlook, bool& converter, AnsiStr& produced) {
  const HRESULT result = ConvertMailByVerb("IntoVCF", message, converter, produced);
  return converter ? result : ConvertMailByOutlook(message, outlook, 6, "vcf", produced);
}

HRESULT ConvertMailIntoMime(const AnsiStr& message, bool& converter, AnsiStr& produced, AnsiStr& error,
                            const AnsiStr& library) {
  produced = AnsiStr();
  error = AnsiStr();
  ConverterProcess process;
  if (UseMailConverter(converter, process)) {
    process.verb = AnsiStr("IntoMime");
    process.arguments.push_back(message);
    const QivGuiBase::Registry office(AnsiStr("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Office"));
    process.arguments.push_back(RegGetClickToRunDLL(office, kConverterSessionClass, process.outlook64).GetName());
    const HRESULT result = process.Call();
    if (SUCCEEDED(result)) produced = process.ReadStatusLine();
    else error = process.errorText;
    return result;
  }
  return ConvertMailByMimeConverter(message, library, produced, error);
}

HRESULT GetMailInfo(const AnsiStr& message, bool& converter, MailFacts& info) {
  info = MailFacts{};
  ConverterProcess process;
  if (!UseMailConverter(converter, process)) return GetMailInfoByMapi(message, info);
  process.verb = AnsiStr("GetInfo");
  process.arguments.push_back(message);
  const HRESULT result = process.Call();
  if (FAILED(result)) return result;
  info.messageClass = process.ReadStatusLine();
  info.subject = process.ReadStatusLine();
  info.receivedAt = MailIsoTime(process.ReadStatusLine());
  info.firstAttachment = process.ReadStatusLine();
  info.attachmentCount = MailCount(process.ReadStatusLine());
  return result;
}

HRESULT SplitMailItem(const AnsiStr& message, IDispatch* item, const QivGuiBase::Directory& bodyFolder,
                      const QivGuiBase::Directory& attachmentFolder, bool writeBody, bool writeAttachments,
                      bool freshDirectories, AnsiStr& body, std::vector<AnsiStr>& attachments) {
  body = AnsiStr();
  // 1
  IDispatch* list = nullptr;
  HRESULT result = QivGuiBase::Invocation(item, 0xF815, "Attachments", 0, false, 0x400).Get(&list);
  if (FAILED(result) || list == nullptr) return FAILED(result) ? result : E_NOINTERFACE;
  long count = 0;
  result = QivGuiBase::Invocation(list, 0x50, "Count", 0, false, 0x400).Get(count);
  // 2
  QivGuiBase::Directory into = attachmentFolder;
  if (SUCCEEDED(result) && writeAttachments) {
    if (!freshDirectories) into = QivGuiBase::Directory(MailPathIn(attachmentFolder, "mailattachments"));
    result = MailMadeFolder(into);
  }
  // 3: a removed attachment moves the next one to its place.
  const AnsiStr hiddenName = AnsiStr(kMapiProptagNamespace) + AnsiStr("0x7FFE000B");
  for (long index = 1; SUCCEEDED(result) && index <= count; ++index) {
    IDispatch* attachment = nullptr;
    result = QivGuiBase::Invocation(list, 0x51, "Item", 1, false, 0x400).Arg(1, index).Call().Res(&attachment);
    if (FAILED(result) || attachment == nullptr) break;
    bool hidden = false;
    IDispatch* accessor = nullptr;
    if (SUCCEEDED(QivGuiBase::Invocation(attachment, 0xFAFD, "PropertyAccessor", 0, true, 0x400).Get(&accessor)) &&
        accessor != nullptr) {
      // A property it lacks is not set: the attachment is not hidden.
      QivGuiBase::Invocation(accessor, 0xFAFB, "GetProperty", 1, true, 0x400).Arg(1, hiddenName).Call().Res(hidden);
      accessor->Release();
    }
    AnsiStr displayName, fileName;
    QivGuiBase::Invocation(attachment, 0x3001, "DisplayName", 0, true, 0x400).Get(displayName);
    QivGuiBase::Invocation(attachment, 0x3704, "FileName", 0, true, 0x400).Get(fileName);
    if (!hidden && fileName.GetLen() != 0) {
      if (writeAttachments) {
        const QivGuiBase::File file =
            QivTP::CreateUniqueFileIn(into, AnsiStr(QivTP::FSNameRemoveExtension(displayName)), fileName);
        if (file.GetName().GetLen() == 0) {
          result = KroBase::HrFromSystem();
        } else {
          result = QivGuiBase::Invocation(attachment, 0x68, "SaveAsFile", 1, false, 0x400).Arg(1, file.GetName()).Call();
          if (FAILED(result))
            file.Remove(true);
          else
            attachments.push_back(file.GetName());
        }
      }
      if (SUCCEEDED(result)) {
        result = QivGuiBase::Invocation(list, 0x54, "Remove", 1, false, 0x400).Arg(1, index).Call();
        if (SUCCEEDED(result)) {
          --index;
          --count;
        }
      }
    }
    attachment->Release();
  }
  list->Release();
  // 4
  if (FAILED(result) || !writeBody) return result;
  // 5
  QivGuiBase::Directory bodyInto = bodyFolder;
  if (!freshDirectories) {
    bodyInto = QivGuiBase::Directory(MailPathIn(bodyFolder, "mailbody"));
    if (FAILED(MailMadeFolder(bodyInto))) return result;
  }
  // 6
  const QivGuiBase::File file = QivTP::CreateUniqueFileIn(
      bodyInto, AnsiStr(QivTP::FSNameRemoveExtension(QivGuiBase::File(message).GetTail())), message);
  if (file.GetName().GetLen() == 0) return KroBase::HrFromSystem();
  body = file.GetName();
  return QivGuiBase::Invocation(item, 0xF051, "SaveAs", 2, false, 0x400).Arg(1, body).Arg(2, 9L).Call();
}

HRESULT SplitMailFile(const AnsiStr& message, IDispatch*& outlook, uint32_t mode, bool& converter,
                      bool freshDirectories, AnsiStr& body, std::vector<AnsiStr>& attachments) {
  body = AnsiStr();
  ConverterProcess process;
  if (!UseMailConverter(converter, process)) {
    // 2: the folders.
    QivGuiBase::Directory scratch;
    HRESULT result = KroBase::CreateScratchDirectory(scratch, AnsiStr("quendrix.plugin"));
    if (FAILED(result)) return result;
    const bool writeBody = MailWritesBody(mode);
    const bool writeAttachments = MailWritesAttachments(mode);
    QivGuiBase::Directory bodyFolder, attachmentFolder;
    if (freshDirectories) {
      if (writeBody) {
        bodyFolder = scratch;
        if (!bodyFolder.AppendUnique(AnsiStr("plg"), AnsiStr(), true)) return KroBase::HrFromSystem();
      }
      if (writeAttachments) {
        attachmentFolder = scratch;
        if (!attachmentFolder.AppendUnique(AnsiStr("plg"), AnsiStr(), true)) return KroBase::HrFromSystem();
      }
    } else {
      const QivGuiBase::Directory own = QivGuiBase::File(message).GetDirectory();
      if (AnsiStr::Compare(own.GetDirectory().GetName().GetStr(), scratch.GetName().GetStr(), true) == 0) {
        bodyFolder = own;
      } else {
        bodyFolder = scratch;
        if (!bodyFolder.AppendUnique(AnsiStr("plg"), AnsiStr(), true)) return KroBase::HrFromSystem();
      }
      attachmentFolder = bodyFolder;
    }
    // 3
    IDispatch* item = nullptr;
    result = MailOpenItem(outlook, message, &item);
    if (SUCCEEDED(result))
      result = SplitMailItem(message, item, bodyFolder, attachmentFolder, writeBody, writeAttachments, freshDirectories,
                             body, attachments);
    if (item != nullptr) item->Release();
    return result;
  }
  process.verb = AnsiStr("SplitMail");
  process.arguments.push_back(message);
  process.arguments.push_back(QivGuiBase::FmtArgs("%u", mode));
  const HRESULT result = process.Call();
  if (FAILED(result)) return result;
  body = process.ReadStatusLine();
  const size_t first = attachments.size();
  for (AnsiStr line = process.ReadStatusLine(); line.GetLen() != 0; line = process.ReadStatusLine())
    attachments.push_back(line);
  // The caller's list, empty on entry, holds them in the reverse order of the status lines.
  std::reverse(attachments.begin() + static_cast<std::ptrdiff_t>(first), attachments.end());
  return result;
}

}  // namespace CX
