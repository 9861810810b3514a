#include "clients/office/calls/configreaders.h"

#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/office/calls/oxtrace.h"
#include "plat/icon.h"
#include "plat/module.h"
#include "qiv/etc/tp/source/tpmetadata/denotation.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/intparse.h"

namespace OxAddIn {

namespace {

using QivGuiBase::AnsiStr;

constexpr const char* kRicLabelName = "QRNVAPP@1.1001:thirdpartybranding.QRNNATIVECLIENT@1.1001:riclabel";
constexpr const char* kSelectionPathFormat =
    "QRNVAPP@1.1001:objectselectionconfigs[QRNVAPP@1.1001:objectselectioncontext == %lld].QRNVAPP@1.1001:osvapp";
constexpr uint32_t kDefaultSuitePicture = kSuitePictureBase + kDefaultSuite;
constexpr int kReaderModuleAnchor = 0;

HINSTANCE ReaderModule() { return reinterpret_cast<HINSTANCE>(QivPlat::ModuleFromAddress(&kReaderModuleAnchor)); }

// A picture of the module as a DIB section of its own size; null for a number no resource can have.
HBITMAP LoadSuitePicture(HINSTANCE module, uint32_t number) {
  if (number > 0xFFFF) return nullptr;
  return static_cast<HBITMAP>(LoadImageA(module, MAKEINTRESOURCEA(number), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

}  // namespace

AnsiStr RegGetSuiteConfig() { return CX::GetProductDisplayName(); }

AnsiStr RegGetRicLabel(const KroBase::WsContext& context) {
  const AnsiStr label = context.GetKey().Read(AnsiStr("config"), AnsiStr(kRicLabelName), AnsiStr(""));
  return label.GetLen() != 0 ? label : RegGetSuiteConfig();
}

uint32_t RegGetSuiteValue() {
  const AnsiStr text = CX::GetText(AnsiStr("suiteval"), AnsiStr(""));
  unsigned value = 0;
  const char* end = nullptr;
  if (text.GetLen() == 0 || QivGuiBase::Str2UInt(text.GetStr(), &end, &value, false, 10) != 0 || *end != 0)
    return kDefaultSuite;
  return value;
}

HBITMAP RegGetSuitePict(const AnsiStr& url) { return GetSuitePictOf(ReaderModule(), url); }

HBITMAP GetSuitePictOf(HINSTANCE module, const AnsiStr& url) {
  uint32_t tried = 0;
  if (url.GetLen() != 0) {
    const AnsiStr base = KroBase::ScopedKeySettings().Read(AnsiStr(""), AnsiStr("UrlBase"), AnsiStr(""));
    if (AnsiStr::Compare(url.GetStr(), base.GetStr(), true) == 0) {
      tried = kSuitePictureBase + RegGetSuiteValue();
      HBITMAP suite = LoadSuitePicture(module, tried);
      OxTrace(1, QivGuiBase::FmtArgs("|%s| suite image %d = %p", url.GetStr(), static_cast<int>(tried),
                                     static_cast<void*>(suite)));
      if (suite != nullptr) return suite;
    }
  }
  if (tried == kDefaultSuitePicture) return nullptr;
  HBITMAP scope = LoadSuitePicture(module, kDefaultSuitePicture);
  OxTrace(1, QivGuiBase::FmtArgs("|%s| scope image %d = %p", url.GetStr(), static_cast<int>(kDefaultSuitePicture),
                                 static_cast<void*>(scope)));
  return scope;
}

AnsiStr GetConfigSelectionPath(int64_t context, const AnsiStr& member) {
  return QivGuiBase::FmtArgs(kSelectionPathFormat, static_cast<long long>(context)) + member;
}

AnsiStr RegGetVappWsid(const QivGuiBase::Registry& key, const AnsiStr& name) {
  if (key.GetPath().GetLen() == 0) return AnsiStr();
  const AnsiStr value = key.Read(AnsiStr(""), name, AnsiStr(""));
  if (value.GetLen() == 0) return AnsiStr();
  const QivTP::ObjectDenotation parsed(value.GetStr());
  if (parsed.address && parsed.denotation.GetLen() != 0) return parsed.denotation;
  OxTrace(4, QivGuiBase::FmtArgs("vApp configuration context [%s]", key.GetPath().GetStr()));
  OxTrace(4, QivGuiBase::FmtArgs("[%s]: unsupported value [%s]", name.GetStr(), value.GetStr()));
  return AnsiStr();
}

QivGuiBase::File GetStoredWsidsFile(const QivGuiBase::Directory& directory) {
  return QivGuiBase::File(directory, AnsiStr("[000].wsids.json"));
}

AnsiStr GetImageFile() {
  HINSTANCE module = ReaderModule();
  if (module == nullptr) return AnsiStr();
  char16_t path[261] = {};
  const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(module), path, 261);
  if (length == 0 || length >= 261) return AnsiStr();
  return AnsiStr(QivGuiBase::WideStr(path));
}

}  // namespace OxAddIn
