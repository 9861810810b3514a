// The stand-in hosts' dispatch kit: objects that answer late-bound calls by DISPID only, as Office's
// object models do without their type libraries, the record every call goes into, the failures a
// test asks for, live collections and their enumerators.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/office.h"
#include "plat/variant.h"

namespace QivPlat::Office::Kit {

std::string Utf8(const char16_t* text, size_t n);
inline std::string Utf8(const std::u16string& text) { return Utf8(text.data(), text.size()); }
std::u16string Utf16(const std::string& text);
// A call's argument or result as the record shows it (see AutomationCall).
std::string Describe(const VARIANT& given);

// One injected failure: the next calls of dispid on objects of a kind (any kind when empty) fail with
// hr and the description, or are refused "retry later" by the host's message filter while times lasts.
struct Fault {
  std::string object;
  DISPID dispid = 0;
  HRESULT hr = S_OK;
  std::u16string description;
  bool hasDescription = false;
  bool retry = false;
  unsigned times = 0;  // retry: the refusals left; a failure: the calls left when limited
  bool limited = false;
  WORD kinds = 0;  // the kinds of call that fail (DISPATCH_PROPERTYPUT, ...); 0: every kind
};

// What every object of one set of hosts shares: the record, the failures and the count of objects
// alive. Used from the hosts' thread and the test's, hence the lock.
class Session {
 public:
  void Record(AutomationCall call);
  std::vector<AutomationCall> Calls() const;
  void ClearCalls();
  void AddFault(Fault fault);
  void ClearFaults();
  // The failure for a call, if any (a copy); a limited one is used up by it.
  bool FailureFor(const std::string& object, DISPID dispid, Fault& out, WORD flags = 0);
  // Takes one refusal for the call; false when none is due.
  bool TakeRetry(const std::string& object, DISPID dispid);
  // Work a test has run before calls of dispid on objects of a kind (any kind when empty) are
  // served, times more calls (0: every one).
  void AddHook(const std::string& object, DISPID dispid, std::function<void()> work, unsigned times);
  // The work due for a call (copies), a limited one used up by it.
  std::vector<std::function<void()>> HooksFor(const std::string& object, DISPID dispid);
  unsigned RetriesLeft() const;
  std::atomic<long> live{0};

 private:
  mutable std::mutex lock_;
  std::vector<AutomationCall> calls_;
  std::vector<Fault> faults_;
  struct Hook {
    std::string object;
    DISPID dispid;
    std::function<void()> work;
    unsigned times;
  };
  std::vector<Hook> hooks_;
};

// A member: its DISPID, the kinds of call it takes (DISPATCH_METHOD, _PROPERTYGET, _PROPERTYPUT,
// _PROPERTYPUTREF) and the number of parameters it declares (a put's value not counted).
struct Member {
  DISPID id;
  WORD kinds;
  unsigned declared;
};
constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;
constexpr WORD kGetPut = DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT;
constexpr WORD kMethod = DISPATCH_METHOD;
// A method that is also read as a property (Item, Count of some collections).
constexpr WORD kMethodGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// The call as the member sees it: parameters by position from 1, the put's value apart.
class Call {
 public:
  Call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argError);
  DISPID Id() const { return id_; }
  bool IsPut() const { return (flags_ & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }
  bool IsGet() const { return !IsPut() && (flags_ & DISPATCH_PROPERTYGET) != 0; }
  unsigned Count() const { return positional_; }
  // The n-th parameter, null when it was omitted (left out or VT_ERROR DISP_E_PARAMNOTFOUND).
  const VARIANT* At(unsigned n) const;
  bool Has(unsigned n) const { return At(n) != nullptr; }
  // Typed parameters: DISP_E_PARAMNOTFOUND when omitted and required, DISP_E_TYPEMISMATCH when it
  // does not convert; both name the argument's index in the array. An omitted optional one keeps
  // the default given.
  HRESULT Text(unsigned n, std::u16string& out, bool required = true);
  HRESULT Long(unsigned n, LONG& out, bool required = true);
  HRESULT Bool(unsigned n, bool& out, bool required = true);
  // The put's value (the named DISPID_PROPERTYPUT argument).
  const VARIANT* PutValue() const { return putIndex_ < 0 ? nullptr : &params_->rgvarg[putIndex_]; }
  HRESULT PutText(std::u16string& out);
  HRESULT PutLong(LONG& out);
  HRESULT PutBool(bool& out);
  // An item's index or name (Item(1), Item("name")).
  HRESULT Key(unsigned n, LONG& index, std::u16string& name, bool& byName);

  // Results. Text fails with E_OUTOFMEMORY when the string cannot be allocated.
  HRESULT Return(const std::u16string& text);
  HRESULT Return(LONG value);
  HRESULT ReturnBool(bool value);
  HRESULT Return(IDispatch* object);  // takes over the reference; null is Nothing
  HRESULT ReturnUnknown(IUnknown* object);  // as VT_UNKNOWN; takes over the reference
  VARIANT* Result() { return result_; }
  // A failure the application explains: Invoke answers DISP_E_EXCEPTION with hr and the text.
  HRESULT Raise(HRESULT hr, std::u16string text) {
    raised_ = hr;
    raisedText_ = std::move(text);
    return hr;
  }
  HRESULT Raised() const { return raised_; }
  const std::u16string& RaisedText() const { return raisedText_; }

 private:
  HRESULT raised_ = S_OK;
  std::u16string raisedText_;
  HRESULT Convert(const VARIANT* v, VARTYPE type, VARIANT& out, UINT index);
  UINT IndexOf(unsigned n) const;
  DISPID id_;
  WORD flags_;
  DISPPARAMS* params_;
  VARIANT* result_;
  VARIANT scratch_;
  UINT* argError_;
  unsigned positional_ = 0;
  int putIndex_ = -1;
};

// The base of every stand-in object. Members are served by Serve, after the kit has recorded the
// call, checked the member, its kind of call and its count, and applied the failures asked for.
class Object : public IDispatch, public IOleWindow, public IConnectionPointContainer {
 public:
  Object(std::shared_ptr<Session> session, const char* kind, std::vector<IID> iids, std::vector<Member> members);
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argError) override;
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  const std::string& Kind() const { return kind_; }
  // The kit's own identity, for finding the object behind an interface pointer.
  static Object* From(IUnknown* unknown);
  // Fires event dispid at every sink advised for iid; arguments in parameter order (the kit reverses
  // them). By-reference arguments come back as the sinks left them.
  void Fire(const IID& iid, DISPID dispid, std::vector<VARIANT*> arguments);
  // The same for every outgoing interface of the object, in the order they were set.
  void FireAll(DISPID dispid, const std::vector<VARIANT*>& arguments);

 protected:
  virtual ~Object();
  virtual HRESULT Serve(Call& call) = 0;
  // Where members this object does not have go instead (null: nowhere, DISP_E_MEMBERNOTFOUND).
  virtual IDispatch* Delegate() { return nullptr; }
  // Source of the exception information of failures ("Microsoft Word", ...).
  virtual const char16_t* Source() const { return u"Stand-in"; }
  // A window for IOleWindow: only objects that have one answer for it.
  void SetWindow(HWND window) { window_ = window; }
  // Outgoing interfaces: connection points for them, the container answered for.
  void SetEvents(std::vector<IID> iids);
  std::shared_ptr<Session> session_;

 private:
  std::atomic<ULONG> refs_{1};
  std::string kind_;
  std::vector<IID> iids_;
  std::vector<Member> members_;
  HWND window_ = nullptr;
  struct Points;
  std::unique_ptr<Points> points_;
  std::vector<IID> events_;
};

// A live 1-based collection: Count, Item by index (or by name when the owner names its items) and
// _NewEnum, over a list the owner keeps (an entry may be a hole: Item answers Nothing for it and the
// enumerator passes it by). The list is read at each call, so deleting an element shifts those after it.
class Collection final : public Object {
 public:
  using List = std::function<std::vector<IDispatch*>()>;         // references for the collection
  using Name = std::function<std::u16string(IDispatch* item)>;  // the item's name for Item("...")
  Collection(std::shared_ptr<Session> session, const char* kind, std::vector<IID> iids, DISPID count, DISPID item,
             List list, Name name = nullptr, std::vector<Member> more = {},
             std::function<HRESULT(Call&)> serveMore = nullptr, std::function<HRESULT()> gone = nullptr);
  // Outgoing interfaces of the collection (Outlook's window collection has its own events).
  void Outgoing(std::vector<IID> iids) { SetEvents(std::move(iids)); }

 protected:
  HRESULT Serve(Call& call) override;

 private:
  DISPID count_;
  DISPID item_;
  List list_;
  Name name_;
  std::function<HRESULT(Call&)> more_;
  std::function<HRESULT()> gone_;  // a failure for every call once the owner's server has gone
};

// An IEnumVARIANT over objects (holes left out), each handed out with a reference.
IEnumVARIANT* NewEnumerator(std::vector<IDispatch*> items);

// Releases a list of references.
void ReleaseAll(std::vector<IDispatch*>& items);

}  // namespace QivPlat::Office::Kit
