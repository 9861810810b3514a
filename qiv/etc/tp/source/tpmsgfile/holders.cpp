/*
 * Holds a single COM reference, either a stream or a MAPI message, together with the result of the
 * last operation on it. Every Init drops what was held before, and Exit drops it for good and
 * records the status it is given. The VARIANT form of Init only unwraps its value and passes the
 * object on to the IUnknown form, which does the real search for IMessage.
 */
#include "qiv/etc/tp/source/tpmsgfile/holders.h"

#include "plat/commctrl.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {
namespace {

constexpr long kMapiObject = 0xF100;  // an Outlook item's MAPI object
constexpr unsigned long kDefaultLocale = 0x400;
// Sixteen references are followed; if the value is still a reference after that, it is treated as
// having no usable type.
constexpr int kVariantDepth = 16;

}  // namespace

// ---- GlobalStream ----

HRESULT GlobalStream::Init(IStream* held) {
  if (stream != nullptr) stream->Release();
  stream = nullptr;
  if (held == nullptr) return status = E_POINTER;
  held->AddRef();
  stream = held;
  return status = S_OK;
}

HRESULT GlobalStream::Init(HGLOBAL global) {
  // The old stream goes first, and the status set here is replaced by the result of the creation
  // below.
  Exit(CO_E_RELEASED);
  IStream* made = nullptr;
  status = CreateStreamOnHGlobal(global, global == nullptr ? TRUE : FALSE, &made);
  if (FAILED(status)) return status;
  stream = made;
  return Seek(0);
}

HRESULT GlobalStream::Seek(unsigned int position) {
  if (stream == nullptr) return status = E_POINTER;
  LARGE_INTEGER at{};
  at.QuadPart = position;
  return status = stream->Seek(at, STREAM_SEEK_SET, nullptr);
}

HRESULT GlobalStream::Append(const GUID& classId) {
  if (stream == nullptr) return status;
  return status = WriteClassStm(stream, classId);
}

HRESULT GlobalStream::Save(IPersistStream* object) {
  if (stream == nullptr) return status;
  return status = OleSaveToStream(object, stream);
}

HGLOBAL GlobalStream::GetHandle() {
  if (stream == nullptr) return nullptr;
  HGLOBAL block = nullptr;
  // This works only for a stream built on global memory, so a stream of another kind taken over by
  // Init gives null. The block still belongs with the stream, and the caller must not free it.
  status = GetHGlobalFromStream(stream, &block);
  return SUCCEEDED(status) ? block : nullptr;
}

uint32_t GlobalStream::GetSize() {
  if (stream == nullptr) return 0;
  STATSTG stat{};
  // Stat is asked first because it knows the stream's exact length, while the block may have been
  // rounded up to a larger size.
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart < (1ull << 32)) {
    return static_cast<uint32_t>(stat.cbSize.QuadPart);
  }
  HGLOBAL block = nullptr;
  if (FAILED(GetHGlobalFromStream(stream, &block)) || block == nullptr) return 0;
  const SIZE_T size = GlobalSize(block);
  // A block of 4 GiB or more does not fit the return type and is reported as the largest value
  // instead of wrapping round.
  return size < (SIZE_T{1} << 32) ? static_cast<uint32_t>(size) : 0xFFFFFFFFu;
}

// The pointer is cleared after the release, so a second call releases nothing and only changes the
// status.
HRESULT GlobalStream::Exit(long result) {
  status = static_cast<HRESULT>(result);
  if (stream != nullptr) stream->Release();
  stream = nullptr;
  return status;
}

// ---- MapiMessageObject ----

HRESULT MapiMessageObject::Init(IUnknown* object) {
  Exit(E_POINTER);
  if (object == nullptr) return E_POINTER;
  IUnknown* source = nullptr;
  IDispatch* automation = nullptr;
  const HRESULT asked = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&automation));
  if (SUCCEEDED(asked) && automation != nullptr) {
    QivGuiBase::Invocation call(automation, kMapiObject, nullptr, 0, false, kDefaultLocale);
    call.Get(&source);
    status = static_cast<HRESULT>(static_cast<long>(call));
    automation->Release();
  } else if (SUCCEEDED(asked)) {
    status = OLE_E_BLANK;
  }
  if (source == nullptr) {
    // No automation object, or its MAPI object could not be had: the object itself may be one.
    object->AddRef();
    // The extra reference taken on the object lets both paths end in the same single release of
    // source.
    source = object;
    status = S_OK;
  }
  IMessage* held = nullptr;
  status = source->QueryInterface(IID_IMessage, reinterpret_cast<void**>(&held));
  // A query that succeeds but hands back nothing counts as a failure, so a success status means
  // that message is set.
  if (SUCCEEDED(status) && held == nullptr) status = OLE_E_BLANK;
  if (SUCCEEDED(status)) message = held;
  source->Release();
  return status;
}

HRESULT MapiMessageObject::Init(VARIANT* value) {
  // A chain of references is followed, but not round a loop.
  for (int depth = 0; value != nullptr && value->vt == (VT_BYREF | VT_VARIANT); ++depth) {
    // A null here ends the loop and leads to the type mismatch below.
    value = depth < kVariantDepth ? value->pvarVal : nullptr;
  }
  if (value != nullptr) {
    switch (value->vt) {
      // The variant keeps its own reference, since the object form of Init takes a separate one on
      // the message.
      case VT_DISPATCH: return Init(static_cast<IUnknown*>(value->pdispVal));
      case VT_UNKNOWN: return Init(value->punkVal);
      case VT_BYREF | VT_DISPATCH:
        if (value->ppdispVal != nullptr) return Init(static_cast<IUnknown*>(*value->ppdispVal));
        break;
      case VT_BYREF | VT_UNKNOWN:
        if (value->ppunkVal != nullptr) return Init(*value->ppunkVal);
        break;
      default: break;
    }
  }
  return Exit(DISP_E_TYPEMISMATCH);
}

HRESULT MapiMessageObject::Exit(long result) {
  status = static_cast<HRESULT>(result);
  if (message != nullptr) message->Release();
  message = nullptr;
  return status;
}

}  // namespace QivTP
