// The base of a DDE server: registers a service, keeps numbered topics (topic 0 is always "System"),
// answers connects and wildcard connects for them, records the conversations of each topic and hands
// execute commands to the derived class. A process holds at most four servers; a fifth stays inert.
// A server belongs to the thread that made it: its callback runs there while the thread dispatches
// messages. Service and topic names are 8-bit text (UTF-8 on this platform) with CP_WINANSI.
#pragma once

#include "plat/ddeml.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {
typedef unsigned ID;
}

namespace QivGuiGui {

class DdeServerImp;

class QIVGUI_API DdeServer {
 public:
  DdeServer(const DdeServer&) = delete;
  DdeServer& operator=(const DdeServer&) = delete;

  // False for an empty name or an identifier in use (0 is "System"'s).
  bool AddTopic(const QivGuiBase::ID& id, const QivGuiBase::AnsiStr& name);
  // Ends every conversation of the topic.
  bool DeleteTopic(const QivGuiBase::ID& id);
  bool AdviseTopic(const QivGuiBase::ID& id);
  // The identifier of the topic of that name, letter case aside; 0 when there is none.
  QivGuiBase::ID FindTopic(const QivGuiBase::AnsiStr& name) const;
  // The largest identifier in use plus 1.
  QivGuiBase::ID GetNextID() const;
  // While locked, transactions wait; nested locks need as many unlocks.
  void Lock();
  void Unlock();
  bool IsLocked() const;

 protected:
  explicit DdeServer(const QivGuiBase::AnsiStr& service);
  // Each answers 0 for success; the defaults answer 1.
  virtual unsigned ConnectConfirm(HCONV conversation, const QivGuiBase::ID& topic);
  virtual unsigned Reserved1(HCONV conversation, const QivGuiBase::ID& topic);
  virtual unsigned Reserved2(HCONV conversation, const QivGuiBase::ID& topic);
  // Not called for "System". 0 accepts the command.
  virtual unsigned Execute(HCONV conversation, const QivGuiBase::ID& topic, QivGuiBase::AnsiStr& command);
  virtual unsigned Disconnect(HCONV conversation, const QivGuiBase::ID& topic);
  virtual ~DdeServer();

 private:
  friend class DdeServerImp;
  DdeServerImp* imp_;
};

}  // namespace QivGuiGui
