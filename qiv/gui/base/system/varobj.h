// Late-bound automation: one IDispatch call with numbered arguments and typed results, the goals that
// turn outcomes into readable sentences, held automation objects and collections walked through their
// enumerator. Nothing here throws; every outcome stays in the object's status.
#pragma once

#include "plat/variant.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

// One IDispatch::Invoke. Arguments are numbered from 1 in the member's parameter order; argument n
// of a call with count c lives in slot c - n (last parameter first). Index 0, an index above the
// count, or a missing array select the result instead: the value is then not passed. Slots start
// as omitted arguments (a single one as VT_EMPTY). Every failed call that is not quiet is reported
// as event 1000 and described in the message, which accumulates over calls joined by " / ".
class QIVGUI_API Invocation {
 public:
  Invocation(IDispatch* target, long dispid, const char* member, unsigned count, bool quiet, unsigned long locale);
  Invocation(IDispatch* target, const char* object, const char* member, long dispid, unsigned count, bool quiet,
             unsigned long locale);
  ~Invocation();
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;

  Invocation& Arg(unsigned n, const AnsiStr& text);
  Invocation& Arg(unsigned n, long value);
  Invocation& Arg(unsigned n, IDispatch* object);
  Invocation& Arg(unsigned n, IUnknown* object);
  Invocation& Arg(unsigned n, bool value);
  // The slot itself, for other types: the caller fills it (clearing what it held).
  VARIANT& Arg(unsigned n);

  // The call; the result of an earlier call is cleared first. DISPATCH_PROPERTYPUT passes the last
  // argument as the one named DISPID_PROPERTYPUT.
  Invocation& Invoke(unsigned short flags);
  Invocation& Call() { return Invoke(DISPATCH_METHOD); }
  Invocation& Get() { return Invoke(DISPATCH_PROPERTYGET); }
  Invocation& Get(long& value) { return Get().Res(value); }
  Invocation& Get(AnsiStr& value) { return Get().Res(value); }
  Invocation& Get(bool& value) { return Get().Res(value); }
  Invocation& Get(IDispatch** value) { return Get().Res(value); }
  Invocation& Get(IUnknown** value) { return Get().Res(value); }
  Invocation& Put() { return Invoke(DISPATCH_PROPERTYPUT); }
  Invocation& Put(const AnsiStr& value) { return Arg(1, value).Put(); }
  Invocation& Put(long value) { return Arg(1, value).Put(); }
  Invocation& Put(bool value) { return Arg(1, value).Put(); }

  // Typed results: the result is converted in place (the status takes the conversion's outcome); a
  // failed status gives 0, empty, false or null. The object forms hand out a new reference.
  Invocation& Res(long& value);
  Invocation& Res(AnsiStr& value);
  Invocation& Res(bool& value);
  Invocation& Res(IDispatch** value);
  Invocation& Res(IUnknown** value);
  VARIANT& Res() { return result_; }
  Invocation& Msg(AnsiStr& message);
  operator long() const { return status_; }

 protected:
  void Init(IDispatch* target, const char* object, const char* member, long dispid, unsigned count, bool quiet,
            unsigned long locale);
  void Exit();

 private:
  VARIANT& Slot(unsigned n);
  void Report(const AnsiStr& reason, unsigned short flags, UINT argError);

  const char* object_ = nullptr;
  const char* member_ = nullptr;
  DISPID dispid_ = 0;
  unsigned count_ = 0;
  VARIANT* args_ = nullptr;
  VARIANT single_;
  IDispatch* target_ = nullptr;
  HRESULT status_ = S_FALSE;
  VARIANT result_;
  bool quiet_ = false;
  AnsiStr message_;
  LCID locale_ = 0x400;
};

// What a piece of automation work tries to achieve ("open the document"): failed until a successful
// outcome is set; its text is the quoted sentence "Failed to <goal>." followed by the quoted reason.
class QIVGUI_API InvocationGoal {
 public:
  explicit InvocationGoal(const char* goal) : goal_(goal) {}
  explicit operator bool() const { return status_ >= 0; }
  void Set(Invocation& call);
  void Set(long status, const AnsiStr& detail);
  AnsiStr& Detail() { return detail_; }

 protected:
  AnsiStr Get() const;
  long Status() const { return status_; }

 private:
  const char* goal_;
  HRESULT status_ = E_FAIL;
  AnsiStr detail_;
};

// Writes the goal's text into the caller's string when it ends (empty when it succeeded without
// detail).
class QIVGUI_API InvocationResult : public InvocationGoal {
 public:
  InvocationResult(AnsiStr& target, const char* goal) : InvocationGoal(goal), target_(&target) {}
  ~InvocationResult();
  InvocationResult& operator=(Invocation& call) {
    Set(call);
    return *this;
  }

 private:
  AnsiStr* target_;
};

// Hands its status and, on failure, its whole text to the enclosing goal when it ends.
class QIVGUI_API InvocationSubGoal : public InvocationGoal {
 public:
  InvocationSubGoal(InvocationGoal& parent, const char* goal) : InvocationGoal(goal), parent_(&parent) {}
  ~InvocationSubGoal();
  InvocationSubGoal& operator=(Invocation& call) {
    Set(call);
    return *this;
  }

 private:
  InvocationGoal* parent_;
};

// A held IDispatch with a status (E_UNEXPECTED while empty, S_OK while holding, CO_E_RELEASED once
// released) and the reason of the last failure handed to it.
class QIVGUI_API AutomationObject {
 public:
  enum InitMode : int { InitOrdinary = 0 };
  enum ExitMode : int { ExitOrdinary = 0 };

  AutomationObject() = default;
  explicit AutomationObject(IDispatch* target) { Init(target); }
  virtual ~AutomationObject();
  AutomationObject(const AutomationObject&) = delete;
  AutomationObject& operator=(const AutomationObject&) = delete;

  AutomationObject& Init(IDispatch* target);
  AutomationObject& Init(InitMode mode, IDispatch* target);
  void Exit();
  void Exit(ExitMode mode);
  // True when the other object is usable; otherwise this one takes its status and message.
  bool CanInitFrom(const AutomationObject& other);
  bool IsValid() const { return status_ >= 0; }
  operator IDispatch*() const { return target_; }
  long GetStatus() const { return status_; }
  const AnsiStr& GetMessage() const { return message_; }

 protected:
  // Brings the numeric property to the level; hands back the level seen before (0 when nothing is to
  // be restored). False when it can be neither read nor set; failure then receives the failed call's
  // status when given.
  bool ModifySecurity(long dispid, long& level, long* failure = nullptr) const;

  IDispatch* target_ = nullptr;
  HRESULT status_ = E_UNEXPECTED;
  mutable AnsiStr message_;
};

// An automation collection, walked through the enumerator of its _NewEnum.
class QIVGUI_API CollectionObject : public AutomationObject {
 public:
  CollectionObject(const AutomationObject& parent, long dispid);
  ~CollectionObject() override;

  CollectionObject& InitCollection(IDispatch* parent, long dispid);
  // The next element bound to the item; false at the end (status S_FALSE), on failure, or for an
  // element that is no object.
  bool BindNext(AutomationObject& item);
  CollectionObject& ExitCollection();

 private:
  IEnumVARIANT* enumerator_ = nullptr;
};

// Out-pointer helpers of COM methods: ComError nulls the out pointer and hands back hr (E_POINTER
// without one); ComSuccess hands out the interface with a reference for the caller (E_POINTER
// without an out pointer); Drop releases an interface variable and leaves it null.
template <class T>
HRESULT ComError(HRESULT hr, T** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return hr;
}

template <class T, class U>
HRESULT ComSuccess(T** out, U* object) {
  if (out == nullptr) return E_POINTER;
  if (object != nullptr) object->AddRef();
  *out = object;
  return S_OK;
}

template <class T>
void Drop(T*& object) {
  if (object == nullptr) return;
  T* held = object;
  object = nullptr;
  held->Release();
}

}  // namespace QivGuiBase
