// Notifications of tracked starts and the tracking key.
#include "qiv/gui/gui/native/nattrack.h"

#include <cstdint>
#include <new>

#include "plat/variant.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/valtext.h"
#include "qiv/gui/gui/native/native.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

namespace QivGuiGui {

NatNotify::NatNotify(IOleCommandTarget* target) : target_(target) {
  if (target_ != nullptr) target_->AddRef();
}

NatNotify::NatNotify(const NatNotify& other)
    : step_(other.step_),
      rounds_(other.rounds_),
      mainRounds_(other.mainRounds_),
      secureRounds_(other.secureRounds_),
      position_(other.position_),
      limit_(other.limit_),
      maximum_(other.maximum_),
      target_(other.target_),
      lastResult_(other.lastResult_) {
  if (target_ != nullptr) target_->AddRef();
}

NatNotify::~NatNotify() {
  if (value_ != nullptr) {
    VariantClear(value_);
    delete value_;
  }
  if (target_ != nullptr) target_->Release();
}

void NatNotify::ReadParameters(unsigned long& processId, HWND__*& window, const AnsiStr& configId) {
  const Registry key = Registry(QivGuiBase::RegistryCompany, "Process Parameters").Append(configId);
  if (configId.GetLen() != 0 && key.IsKey()) {
    rounds_ = NatInternal::ReadProcessCount(configId, "WaitCount", rounds_);
    mainRounds_ = NatInternal::ReadProcessCount(configId, "MainWaitCount", mainRounds_);
    secureRounds_ = NatInternal::ReadProcessCount(configId, "SecureWaitCount", secureRounds_);
  }
  const unsigned long long maximum = static_cast<unsigned long long>(rounds_) * step_ * 2 + mainRounds_;
  maximum_ = maximum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(maximum);
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_UI4;
  in.ulVal = maximum_;
  AnsiStr trackingKey;
  if (Notify(kNatCommandMaximum, &in, trackingKey)) NatReadTrackingKey(trackingKey, processId, window);
}

bool NatNotify::Notify(DWORD command, const VARIANT* in, AnsiStr& answer) {
  answer = AnsiStr();
  if (target_ == nullptr) return false;
  if (value_ == nullptr) {
    value_ = new (std::nothrow) VARIANT;
    if (value_ == nullptr) return false;
    VariantInit(value_);
  }
  VariantClear(value_);
  if (in != nullptr && VariantCopy(value_, in) != S_OK) return false;
  BSTR text = nullptr;
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_BYREF | VT_BSTR;
  out.pbstrVal = &text;
  lastResult_ = target_->Exec(nullptr, command, OLECMDEXECOPT_DODEFAULT, in != nullptr ? value_ : nullptr, &out);
  const bool ok = SUCCEEDED(lastResult_);
  if (ok) answer = AnsiStr(QivGuiBase::GetTextFromValue(&out));
  SysFreeString(text);
  VariantClear(value_);
  return ok;
}

bool NatNotify::Progress() {
  if (target_ != nullptr && limit_ >= position_ && !IsCanceled()) {
    VARIANT in;
    VariantInit(&in);
    in.vt = VT_UI4;
    in.ulVal = position_;
    AnsiStr ignored;
    Notify(kNatCommandProgress, &in, ignored);
  }
  return position_ < limit_ && !IsCanceled();
}

void NatReadTrackingKey(const AnsiStr& key, unsigned long& processId, HWND__*& window) {
  if (processId != 0 || window != nullptr || key.GetLen() == 0) return;
  const Registry tracking(key);
  processId = static_cast<unsigned long>(tracking.Read(AnsiStr(), "[pid]", 0ull, true));
  window = reinterpret_cast<HWND__*>(static_cast<uintptr_t>(tracking.Read(AnsiStr(), "[win]", 0ull, true)));
}

void NatWriteTrackingKey(const AnsiStr& key, unsigned long processId, HWND__* window) {
  if (key.GetLen() == 0 || (processId == 0 && window == nullptr)) return;
  const Registry tracking(key);
  tracking.Write(AnsiStr(), "[pid]", static_cast<unsigned long long>(processId), true);
  tracking.Write(AnsiStr(), "[win]", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)), true);
}

void NatDeleteTrackingKey(const AnsiStr& key) {
  if (key.GetLen() == 0) return;
  const Registry tracking(key);
  tracking.Delete(AnsiStr(), "[pid]");
  tracking.Delete(AnsiStr(), "[win]");
}

}  // namespace QivGuiGui
