// "GetMailClientInfo": the four detection values of the user's mail client, each read on its own under
// the mail lock (usercontext.h).
#include <cstring>

#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/context/nativedispatch.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::Val;

AnsiStr QrnUserContext::GetMailClientInfoValue(const AnsiStr& key) {
  CxLockHold hold(mailLock_);
  const char* text = key.GetStr() != nullptr ? key.GetStr() : "";
  if (std::strstr(text, "supportsutf8mailto") != nullptr) return AnsiStr(mail_.utf8Mailto ? "1" : "0");
  if (std::strstr(text, "mailclient") != nullptr) return mail_.clientName;
  if (std::strstr(text, "mailversion") != nullptr) return mail_.clientVersion;
  if (std::strstr(text, "nomapi") != nullptr) return AnsiStr(mail_.detected ? "" : "yes");
  return AnsiStr("");
}

void QrnUserContext::MsgSend_GetMailClientInfo(NativeArgs& args) {
  QivGuiBase::KVMap answer;
  answer.SetEntry(AnsiStr("supportsutf8mailto"), Val(GetMailClientInfoValue(AnsiStr("supportsutf8mailto")) == "1"));
  answer.SetEntry(AnsiStr("mailclient"), Val(GetMailClientInfoValue(AnsiStr("mailclient"))));
  answer.SetEntry(AnsiStr("mailversion"), Val(GetMailClientInfoValue(AnsiStr("mailversion"))));
  answer.SetEntry(AnsiStr("nomapi"), Val(std::strcmp(GetMailClientInfoValue(AnsiStr("nomapi")).GetStr(), "yes") == 0));
  args.outdata = Val(answer);
}

}  // namespace CX
