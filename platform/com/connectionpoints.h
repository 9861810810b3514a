// The connection points of an object with outgoing interfaces: one point per interface, sinks advised
// with cookies that are never 0 and never reused by the container, and the sinks of an interface for
// whoever fires its events. Shared by the layer's own objects and by its stand-in servers; header
// only, so that a library beside the layer uses the same code.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "com/unknown_internal.h"
#include "plat/com.h"

namespace QivPlatInternal {

// Keeps the sinks advised on an object and hands out COM connection points and enumerators over
// them. The list of connections lives in a State that this object shares by shared_ptr with every
// Point and PointList it makes, so those stay usable after it is gone. Advise turns a sink into a
// counted entry with a cookie, Unadvise takes that entry out again, and Sinks gives the firing
// side a snapshot it can call without the lock. The mutex guards the connection list and the
// cookie counter, and it is free whenever the owner is called or a sink is queried or released.
class ConnectionPoints {
 public:
  // What the owner adds to advising: a failure refuses the sink (it is then not kept).
  class Owner {
   public:
    // Runs before the connection is listed, so Sinks does not return this sink yet. The reference
    // behind sink belongs to Advise, and an owner that keeps the pointer beyond the connection
    // needs its own. After a failure no Unadvised follows for the cookie.
    virtual HRESULT Advised(const IID& iid, IUnknown* sink, DWORD cookie) {
      (void)iid;
      (void)sink;
      (void)cookie;
      return S_OK;
    }
    // Runs when the entry has left the list but before its reference is dropped. Clear does not
    // call it.
    virtual void Unadvised(const IID& iid, DWORD cookie) {
      (void)iid;
      (void)cookie;
    }

   protected:
    // Protected and not virtual: the points only borrow the owner and nobody can delete it through
    // an Owner pointer.
    ~Owner() = default;
  };

  // container: the object the points belong to; each point holds a reference to it. owner may be null.
  ConnectionPoints(IConnectionPointContainer* container, std::vector<IID> iids, Owner* owner = nullptr)
      : state_(std::make_shared<State>()) {
    // Stored without a reference. Only Point and PointList count the container; a reference taken
    // here would keep a container that owns this object alive for good.
    state_->container = container;
    state_->owner = owner;
    state_->iids = std::move(iids);
  }
  // Lets every sink go; the owner hears of none of them any more.
  ~ConnectionPoints() { Clear(); }
  // A copy would share the same State, and the destructor of either one would release the sinks of
  // both.
  ConnectionPoints(const ConnectionPoints&) = delete;
  ConnectionPoints& operator=(const ConnectionPoints&) = delete;

  // The entries are swapped out under the lock and released after it. A sink's last Release may
  // run code that comes back here, and the mutex is not recursive.
  void Clear() {
    std::vector<Connection> left;
    {
      std::lock_guard<std::mutex> hold(state_->lock);
      left.swap(state_->connections);
    }
    for (Connection& c : left) c.sink->Release();
  }

  // Each call makes a new Point, so two calls for one interface give different objects. Both work
  // on the same State, so a cookie from one can be unadvised through the other. The iids are fixed
  // at construction and need no lock.
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    if (std::find(state_->iids.begin(), state_->iids.end(), riid) == state_->iids.end()) return CONNECT_E_NOCONNECTION;
    *point = new (std::nothrow) Point(state_, riid);
    return *point != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (points == nullptr) return E_POINTER;
    *points = new (std::nothrow) PointList(state_, 0);
    return *points != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // The sinks advised for iid, in the order of their advice, each with a reference for the caller.
  std::vector<IUnknown*> Sinks(const IID& iid) const {
    std::vector<IUnknown*> out;
    std::lock_guard<std::mutex> hold(state_->lock);
    for (const Connection& c : state_->connections) {
      if (c.iid != iid) continue;
      // Taken while the lock is held, so that an Unadvise on another thread cannot drop the last
      // reference before the caller has its own. The caller must release each returned pointer.
      c.sink->AddRef();
      out.push_back(c.sink);
    }
    return out;
  }

  size_t Count() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->connections.size();
  }

 private:
  struct Connection {
    IID iid;
    DWORD cookie;
    IUnknown* sink;  // the sink as the interface, with a reference
  };
  // Everything that must outlive the ConnectionPoints object for the sake of points still held by
  // clients. Only connections and nextCookie change after construction.
  struct State {
    std::mutex lock;
    IConnectionPointContainer* container = nullptr;
    Owner* owner = nullptr;
    std::vector<IID> iids;
    std::vector<Connection> connections;
    DWORD nextCookie = 1;
  };

  class Point final : public Unknown<IConnectionPoint> {
   public:
    // The container stays alive as long as a client holds the point; the destructor gives this
    // reference back.
    Point(std::shared_ptr<State> state, const IID& iid) : state_(std::move(state)), iid_(iid) {
      state_->container->AddRef();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
      return Answer(riid, object, {IID_IUnknown, IID_IConnectionPoint});
    }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
      if (iid == nullptr) return E_POINTER;
      *iid = iid_;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override {
      if (container == nullptr) return E_POINTER;
      state_->container->AddRef();
      *container = state_->container;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
      if (cookie == nullptr) return E_POINTER;
      *cookie = 0;
      if (sink == nullptr) return E_POINTER;
      IUnknown* typed = nullptr;
      // The pointer kept is the one the sink returned for iid_, so whoever gets it from Sinks can
      // use it as that interface. The reference that came with it becomes the connection's own.
      if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&typed))) || typed == nullptr)
        return CONNECT_E_CANNOTCONNECT;
      DWORD given;
      {
        std::lock_guard<std::mutex> hold(state_->lock);
        given = state_->nextCookie++;
        // 0 means no connection. After 0xFFFFFFFF has been given the counter wraps to 0 and is
        // moved on to 1.
        if (state_->nextCookie == 0) state_->nextCookie = 1;
      }
      if (state_->owner != nullptr) {
        // The number is already used up at this point: a refused sink leaves a gap in the cookies,
        // and the caller's cookie stays 0.
        const HRESULT hr = state_->owner->Advised(iid_, typed, given);
        if (FAILED(hr)) {
          typed->Release();
          return hr;
        }
      }
      {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->connections.push_back(Connection{iid_, given, typed});
      }
      *cookie = given;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
      IUnknown* sink = nullptr;
      {
        std::lock_guard<std::mutex> hold(state_->lock);
        auto& all = state_->connections;
        for (auto it = all.begin(); it != all.end(); ++it) {
          // Both must match. A cookie given out by the point of another interface is answered with
          // CONNECT_E_NOCONNECTION and its connection stays.
          if (it->cookie != cookie || it->iid != iid_) continue;
          sink = it->sink;
          all.erase(it);
          break;
        }
      }
      if (sink == nullptr) return CONNECT_E_NOCONNECTION;
      if (state_->owner != nullptr) state_->owner->Unadvised(iid_, cookie);
      sink->Release();
      return S_OK;
    }
    // The enumerator works on a copy made here, so later advising and unadvising does not change
    // what it returns.
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override {
      if (connections == nullptr) return E_POINTER;
      std::vector<CONNECTDATA> list;
      {
        std::lock_guard<std::mutex> hold(state_->lock);
        for (const Connection& c : state_->connections) {
          if (c.iid != iid_) continue;
          c.sink->AddRef();
          list.push_back(CONNECTDATA{c.sink, c.cookie});
        }
      }
      *connections = new (std::nothrow) ConnectionList(std::move(list));
      return *connections != nullptr ? S_OK : E_OUTOFMEMORY;
    }

   private:
    ~Point() override { state_->container->Release(); }
    std::shared_ptr<State> state_;
    IID iid_;
  };

  class ConnectionList final : public Unknown<IEnumConnections> {
   public:
    explicit ConnectionList(std::vector<CONNECTDATA> list) : list_(std::move(list)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
      return Answer(riid, object, {IID_IUnknown, IID_IEnumConnections});
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA* items, ULONG* fetched) override {
      if (items == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
      ULONG n = 0;
      // Every item handed out gets a reference of its own; the list keeps its own until it is
      // destroyed. With three entries and at_ at 2, Next(2) returns one item and S_FALSE.
      for (; n < count && at_ < list_.size(); ++n, ++at_) {
        items[n] = list_[at_];
        items[n].pUnk->AddRef();
      }
      if (fetched != nullptr) *fetched = n;
      return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
      const size_t left = list_.size() - at_;
      // Clamped so that at_ never passes the end, which would make the subtraction above wrap. At
      // 1 of 3, Skip(5) moves to 3 and returns S_FALSE.
      at_ += std::min<size_t>(count, left);
      return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
      at_ = 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** copy) override {
      if (copy == nullptr) return E_POINTER;
      std::vector<CONNECTDATA> list = list_;
      for (CONNECTDATA& c : list) c.pUnk->AddRef();
      auto* made = new (std::nothrow) ConnectionList(std::move(list));
      // The copy goes on from the same position, and from then on the two move independently.
      if (made != nullptr) made->at_ = at_;
      *copy = made;
      return made != nullptr ? S_OK : E_OUTOFMEMORY;
    }

   private:
    ~ConnectionList() override {
      for (CONNECTDATA& c : list_) c.pUnk->Release();
    }
    std::vector<CONNECTDATA> list_;
    size_t at_ = 0;
  };

  class PointList final : public Unknown<IEnumConnectionPoints> {
   public:
    PointList(std::shared_ptr<State> state, size_t at) : state_(std::move(state)), at_(at) {
      state_->container->AddRef();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
      return Answer(riid, object, {IID_IUnknown, IID_IEnumConnectionPoints});
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** items, ULONG* fetched) override {
      if (items == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
      ULONG n = 0;
      for (; n < count && at_ < state_->iids.size(); ++at_) {
        IConnectionPoint* point = new (std::nothrow) Point(state_, state_->iids[at_]);
        // Leaving the loop here skips the advance of at_, so the next call tries the same
        // interface again.
        if (point == nullptr) break;
        items[n++] = point;
      }
      if (fetched != nullptr) *fetched = n;
      return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
      const size_t left = state_->iids.size() - at_;
      at_ += std::min<size_t>(count, left);
      return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
      at_ = 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) override {
      if (copy == nullptr) return E_POINTER;
      *copy = new (std::nothrow) PointList(state_, at_);
      return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
    }

   private:
    ~PointList() override { state_->container->Release(); }
    std::shared_ptr<State> state_;
    size_t at_;
  };

  std::shared_ptr<State> state_;
};

}  // namespace QivPlatInternal
