// Test helper: the user context's main interface for tests of the document code that needs one.
// `UserContextMainStub` answers every call with nothing (E_NOTIMPL, false, null; references are not
// counted); a test derives from it and overrides what it watches. `BulletinRecorder` notes the
// bulletin's note and meter as "note POSITION TEXT" and "meter POSITION VALUE".
#pragma once

#include <string>
#include <vector>

#include "clients/online/wincx/context/cxinterfaces.h"

namespace cxtest {

// Gives tests an object that satisfies the whole main interface without doing any work, so a test
// writes just the overrides it cares about. Calls that return an HRESULT fail, void calls do
// nothing, and out arguments other than QueryInterface's stay as the caller set them. The recorder
// below builds on this: its two overrides turn a call into a line of text and append it to one
// shared list, which the test reads afterwards. Lifetime belongs to the test, since the reference
// calls never free anything.
class UserContextMainStub : public CX::IUserContextMain {
 public:
  // Refuses every interface id, IUnknown included, and clears the pointer first, so a caller that
  // ignores the result finds null. The object argument itself must not be null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  // The constant 1 means a Release never destroys the object, so it can live on the stack or as a
  // member; it must outlive all code that still holds a pointer to it.
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Encrypt(const Monitoring::MonTransaction&, QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&,
                                    const QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&, bool&) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Decrypt(const Monitoring::MonTransaction&, QivGuiBase::AnsiStr&, QivGuiBase::AnsiStr&,
                                    const QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&,
                                    const QivGuiBase::AnsiStr&) override {
    return E_NOTIMPL;
  }
  // Hands out a reference to the member, valid only while this stub lives; the context is
  // default-constructed.
  const KroBase::WsContext& STDMETHODCALLTYPE GetWsContext() override { return context_; }
  HRESULT STDMETHODCALLTYPE ExecJSAddress(const QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecJS(const QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&,
                                   const QivGuiBase::AnsiStr&) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ChoosePrintVerb(const QivGuiBase::AnsiStr&, QivGuiBase::AnsiStr&) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Unused() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE StartToolThread(CX::ToolThread*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndToolThread(CX::ToolThread*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE WakeTracking() override {}
  void STDMETHODCALLTYPE DeclareBulletin(unsigned&, const QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&,
                                         const QivGuiBase::AnsiStr&, uint32_t, uint32_t, const QivGuiBase::AnsiStr&,
                                         const QivGuiBase::AnsiStr&) override {}
  void STDMETHODCALLTYPE UpdateBulletinNote(int, const QivGuiBase::AnsiStr&) override {}
  void STDMETHODCALLTYPE UpdateBulletinMeter(int, int64_t, int64_t, bool, bool) override {}
  void STDMETHODCALLTYPE FeedBulletin(int, LONG, const QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&,
                                      const QivGuiBase::AnsiStr&) override {}
  void STDMETHODCALLTYPE FeedBulletinLast(int, LONG, const QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&,
                                          const QivGuiBase::AnsiStr&) override {}
  void STDMETHODCALLTYPE MarkBulletinOverwritten(int, const QivGuiBase::AnsiStr&) override {}
  void STDMETHODCALLTYPE OfferConflictResolution(int, const QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&) override {}
  void STDMETHODCALLTYPE HideBulletinProgress(int) override {}
  void STDMETHODCALLTYPE HideBulletinDetailsAction(int) override {}
  void STDMETHODCALLTYPE FeedBulletinText(int, LONG, const QivGuiBase::AnsiStr&) override {}
  bool STDMETHODCALLTYPE TestBulletinMark(int) override { return false; }
  void STDMETHODCALLTYPE RemoveImport(CX::CommonImport*) override {}
  bool STDMETHODCALLTYPE AskBrowserIsValid(const QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&) override {
    return false;
  }
  CX::IHttpSync* STDMETHODCALLTYPE GetHttpSync() override { return nullptr; }

 protected:
  // Protected, so outside code cannot delete through a pointer to this class; the derived object
  // is destroyed as its own type.
  ~UserContextMainStub() = default;

 private:
  KroBase::WsContext context_;
};

class BulletinRecorder final : public UserContextMainStub {
 public:
  void STDMETHODCALLTYPE UpdateBulletinNote(int position, const QivGuiBase::AnsiStr& note) override {
    calls.push_back("note " + std::to_string(position) + " " + std::string(note.GetStr(), note.GetLen()));
  }
  // The meter as the list computes it.
  void STDMETHODCALLTYPE UpdateBulletinMeter(int position, int64_t total, int64_t done, bool, bool) override {
    // Meter in ten-thousandths, rounded down: 1 of 3 gives 3333, 50 of 200 gives 2500. A negative
    // total or done gives -1, and a total of 0 counts as full, 10000, which also avoids dividing
    // by zero. A done above total is not capped.
    const int64_t meter = total < 0 || done < 0 ? -1 : total > 0 ? done * 10000 / total : 10000;
    calls.push_back("meter " + std::to_string(position) + " " + std::to_string(meter));
  }

  // Notes and meters share this list in call order, so a test can check how they interleave. No
  // lock guards it.
  std::vector<std::string> calls;
};

}  // namespace cxtest
