// One monitoring context of the process agent, named after one user of one monitored application,
// and the registration object of a monitored application.
#pragma once

#include <cstdint>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/monitoring/export.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/values/kvmap.h"

namespace Monitoring {

using QivGuiBase::AnsiStr;

class MONITORING_API MonTransaction {
 public:
  // A parent text (a forked context from another process or server) attaches the new context to it.
  MonTransaction(uint32_t application, const KroBase::WsContext& context, const char* parent);
  ~MonTransaction();
  MonTransaction(const MonTransaction&) = delete;
  MonTransaction& operator=(const MonTransaction&) = delete;

  // Flags: 1 and 2 the direction markers, 4 the first marker, 8 a trace line at level 1, 16 a trace
  // message at level 4. Each form gives its text argument back.
  const AnsiStr& Fire(uint32_t module, uint64_t event, uint8_t level, uint8_t flags, const AnsiStr& text) const;
  const AnsiStr& Fire(uint32_t module, uint64_t event, const AnsiStr& text, const AnsiStr& detail) const;
  const AnsiStr& Fire(uint32_t module, uint64_t event, const AnsiStr& text) const;
  // The context token as 24 Base64 characters; empty without context or when the agent refuses.
  AnsiStr Fork() const;
  bool Join(const AnsiStr& mark) const;
  void Report(uint32_t application, const AnsiStr& text1, const AnsiStr& key, const AnsiStr& text3,
              const QivGuiBase::KVMap& values) const;
  void Support(uint32_t application, const AnsiStr& text1, const AnsiStr& key, const AnsiStr& text3,
               const AnsiStr& name, const AnsiStr& email, const AnsiStr& team, const AnsiStr& additional) const;
  // Registers the "KRO Global" module and its events once per process.
  static void Init();
  static uint32_t GetGlobalModule();

  uint64_t GetContextId() const { return context_; }

 private:
  static uint64_t Create(uint32_t application, const AnsiStr& name);
  static uint64_t Attach(uint32_t application, uint64_t context, const AnsiStr& text);
  static bool Decode(const AnsiStr& text, void* buffer, uint64_t size);

  uint64_t context_ = 0;
};

class MONITORING_API MonApplication {
 public:
  MonApplication(uint32_t persistence, const AnsiStr& t1, const AnsiStr& t2, const AnsiStr& t3, const AnsiStr& t4);
  ~MonApplication();
  MonApplication(const MonApplication&) = delete;
  MonApplication& operator=(const MonApplication&) = delete;
  uint32_t GetId() const { return id_; }

 private:
  uint32_t id_;
};

}  // namespace Monitoring
