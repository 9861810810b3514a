// The mail steps of an import source item: what a mail message file becomes (an iCalendar or vCard
// file with the mail as a child, a MIME message child, a metadata child, or nothing derived).
#include "clients/base/documents/pdfoptions.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/online/wincx/import/importitem.h"
#include "clients/online/wincx/import/sourcepeers.h"
#include "plat/winuser.h"
#include "qiv/gui/base/values/json.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// "CV-MapiToMime".
constexpr ULONG_PTR kMapiToMimeCode = 201;

AnsiStr MailValueText(const QivGuiBase::KVMap& map, const char* key) {
  const QivGuiBase::Val* value = map.GetPtr(AnsiStr(key));
  if (value == nullptr || value->GetType() == QivGuiBase::VAL_NIL) return AnsiStr("");
  if (value->GetType() == QivGuiBase::VAL_STR) return value->GetStr();
  return QivGuiBase::Val2JSONStr(*value, true);
}

// A converted file that is missing or empty is no conversion.
bool IsUsableFile(const AnsiStr& produced) {
  return produced.GetLen() != 0 && QivGuiBase::File(produced).GetSize() > 0;
}

AnsiStr SystemText(HRESULT result) { return QivGuiBase::GetErrorMessage(static_cast<DWORD>(result)); }

// The relative path with its ".msg" ending (any case) in place of the new one.
AnsiStr WithEnding(const AnsiStr& relative, const char* extension) {
  const unsigned length = relative.GetLen();
  if (length < 4 || !AnsiStr(relative.GetStr() + length - 4).IsEqual(".msg", true)) return relative;
  return AnsiStr(relative.GetStr(), length - 4) + "." + extension;
}

}  // namespace

HRESULT ImportSourceItem::TakeConvertedMail(Monitoring::MonTransaction& transaction, const AnsiStr& produced,
                                            const char* extension, bool owned, IDispatch*& outlook, AnsiStr& error) {
  HRESULT result = S_OK;
  auto* mail = new ImportSourceItem(importer, ownerKey);
  mail->SetMethodPath(AnsiStr("importcontent"));
  result = mail->PrepareImport(transaction, path, AnsiStr(""), owned, outlook, error);
  path = produced;
  relativePath = WithEnding(relativePath, extension);
  // The converted file and its folder go with the item.
  CXCommon::FileOwnerKey::UpdateOwnership(true, CXCommon::FileOwnerKey(ownerKey),
                                          QivGuiBase::File(produced).GetDirectory().GetName(), false);
  if (!owned) SetRemoveOnRelease(true);
  AddChild(mail);
  return result;
}

HRESULT ImportSourceItem::PrepareMail(Monitoring::MonTransaction& transaction, bool owned, IDispatch*& outlook,
                                      AnsiStr& error, const QivGuiBase::Registry& workspaceKey) {
  IImportSourcePeers& peers = GetImportSourcePeers();
  HRESULT result = S_OK;
  HRESULT conversion = S_OK;
  AnsiStr conversionError;
  const bool encrypted = importer != nullptr && importer->encryption;
  const bool mailSplit = RegFeatureAdvertised(AnsiStr("mailsplit"), workspaceKey);
  // 1
  sizeText = MailSizeText(size);
  // 2
  GUID outlookClass{};
  const bool withOutlook = peers.IsOutlookInstalled(nullptr, &outlookClass);
  // 3
  QivGuiBase::KVMap read;
  bool readDone = false;
  HRESULT readResult = S_OK;
  bool informed = false;
  if (withOutlook && (!mailSplit || encrypted)) {
    MailInfo info;
    if (SUCCEEDED(peers.GetMailInfo(path, outlook, info))) {
      informed = true;
      messageClass = info.messageClass;
      subject = info.subject;
      receivedAt = info.receivedAt;
      attachmentsText = info.attachments;
      attachmentCount = info.attachmentCount;
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT| CX |MAPI|%s|%u attachments|", messageClass.GetStr(), attachmentCount));
      const uint32_t module = NativeImportModule();
      transaction.Fire(module, 820, QivGuiBase::FmtArgs("message class [%s]", messageClass.GetStr()));
      transaction.Fire(module, 820, QivGuiBase::FmtArgs("message subject [%s]", subject.GetStr()));
      transaction.Fire(module, 820,
                       QivGuiBase::FmtArgs("message received at [%04d-%02d-%02d %02d:%02d:%02d]", receivedAt.year,
                                           receivedAt.month, receivedAt.day, receivedAt.hour, receivedAt.minute,
                                           receivedAt.second));
      transaction.Fire(module, 820,
                       QivGuiBase::FmtArgs("%u message attachments [%s]", attachmentCount, attachmentsText.GetStr()));
    }
  }
  if (!informed) {
    readResult = peers.ReadMailMetadata(path, ownerKey, read);
    readDone = true;
    messageClass = MailValueText(read, "msgclass");
    subject = MailValueText(read, "subject");
  }
  // 4
  const char* target = "eml";
  if (messageClass.IsEqual("IPM.Appointment", true) || messageClass.IsEqual("IPM.Appointment.My WebEx Integration", true))
    target = "ics";
  else if (messageClass.IsEqual("IPM.Contact", true))
    target = "vcf";
  const bool mime = target[0] == 'e';
  if (!mime) {
    subject = AnsiStr();
    receivedAt = datetime{};
    attachmentsText = AnsiStr();
    attachmentCount = 0;
  }
  // 5, 6
  if (withOutlook && !mime) {
    const bool calendar = target[0] == 'i';
    AnsiStr produced;
    conversion = peers.ConvertMail(calendar ? MailTarget::Calendar : MailTarget::Card, path, outlook, produced, conversionError);
    if (SUCCEEDED(conversion)) {
      Trace(kTraceInfo, QivGuiBase::FmtArgs(calendar ? "|IMPORT| CX |MAPI|msg=>ics|%s|" : "|IMPORT| CX |MAPI|msg=>vcf|%s|",
                                            produced.GetStr()));
      if (!IsUsableFile(produced)) {
        if (produced.GetLen() != 0) CXCommon::RemoveFileOrDefer(QivGuiBase::File(produced));
        conversion = E_FAIL;
        conversionError = GetText(750, AnsiStr("The converted file is invaild or empty."));
      } else if (hasChildList) {
        result = TakeConvertedMail(transaction, produced, target, owned, outlook, error);
      }
    }
  }
  // 7
  if (mime && encrypted && RegFeatureAdvertised(AnsiStr("setmailmetadata"), workspaceKey) && hasChildList) {
    auto* metadataItem = new ImportSourceItem(importer, ownerKey);
    if (!readDone) {
      readResult = peers.ReadMailMetadata(path, ownerKey, read);
      readDone = true;
    }
    if (SUCCEEDED(readResult) && read.IsValid()) {
      Trace(kTraceInfo, "|IMPORT| CX |MAPI|msg=>metadata|");
      metadataItem->metadata = read;
      AddChild(metadataItem);
    } else {
      delete metadataItem;
      result = readResult;
      error = QivGuiBase::FmtArgs("%s\n\n%s\n\n%s", GetText(263, AnsiStr("Read access failed")).GetStr(), path.GetStr(),
                                  SystemText(readResult).GetStr());
    }
  }
  // 8
  if (withOutlook && mime && !encrypted && !mailSplit) {
    const AnsiStr windowClass = KroBase::GetMapiConvClassName();
    const QivGuiBase::WideStr wideClass(windowClass);
    HWND window = FindWindowW(wideClass.GetStr(), nullptr);
    if (window == nullptr && outlook == nullptr) {
      void* made = nullptr;
      result = CoCreateInstance(outlookClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &made);
      if (SUCCEEDED(result)) {
        outlook = static_cast<IDispatch*>(made);
        CoAllowSetForegroundWindow(outlook, nullptr);
        window = FindWindowW(wideClass.GetStr(), nullptr);
      }
    }
    AnsiStr produced;
    bool converted = false;
    if (window != nullptr) {
      AnsiStr workError;
      conversion = KroBase::CreateNatFile(workError, produced, QivGuiBase::File(path).GetBasename(), AnsiStr("eml"),
                                          AnsiStr("Convert"));
      if (SUCCEEDED(conversion)) {
        const AnsiStr request = path + "|" + produced;
        COPYDATASTRUCT copy{kMapiToMimeCode, request.GetLen() + 1, const_cast<char*>(request.GetStr())};
        converted = SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)) > 0;
      }
      if (!converted) {
        if (produced.GetLen() != 0) CXCommon::RemoveFileOrDefer(QivGuiBase::File(produced));
        produced = AnsiStr();
        conversion = OLE_E_CANTCONVERT;
        conversionError = SystemText(conversion);
      }
    } else {
      conversionError = QivGuiBase::FmtArgs("No Outlook COM AddIn found (%s)", windowClass.GetStr());
    }
    if (!converted) {
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT| CX |MAPI|msg=>eml|%s|", conversionError.GetStr()));
      AnsiStr converterError;
      conversion = peers.ConvertMail(MailTarget::Mime, path, outlook, produced, converterError);
      if (FAILED(conversion) && converterError.GetLen() != 0) conversionError = converterError;
    }
    if (SUCCEEDED(conversion)) {
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT| CX |MAPI|msg=>eml|%s|", produced.GetStr()));
      if (!IsUsableFile(produced)) {
        if (produced.GetLen() != 0) CXCommon::RemoveFileOrDefer(QivGuiBase::File(produced));
        conversion = E_FAIL;
        conversionError = GetText(750, AnsiStr("The converted file is invaild or empty."));
      } else if (hasChildList) {
        auto* message = new ImportSourceItem(importer, ownerKey);
        message->SetMethodPath(AnsiStr("importmimecontent"));
        result = message->PrepareImport(transaction, produced, AnsiStr(""), false, outlook, error);
        message->SetRemoveOnRelease(false);
        if (QivGuiBase::IsValidDateTime(receivedAt)) {
          message->createdAt = receivedAt;
          message->modifiedAt = receivedAt;
        }
        CXCommon::FileOwnerKey::UpdateOwnership(true, CXCommon::FileOwnerKey(ownerKey), produced, false);
        AddChild(message);
      }
    }
  }
  // 9
  if (SUCCEEDED(result) && FAILED(conversion)) {
    if (error.GetLen() == 0) {
      const AnsiStr why = conversionError.GetLen() != 0 ? conversionError : SystemText(conversion);
      error = FillText(GetText(749, AnsiStr("The conversion from \"%1$s\" to \"%2$s\" failed: %3$s")),
                       {AnsiStr("msg"), AnsiStr(target), why});
    }
    result = conversion;
  }
  return result;
}

}  // namespace CX
