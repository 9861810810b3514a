// The local server of "Outlook.Application" and its bitness: see outlookclass.h.
#include "clients/online/wincx/base/outlookclass.h"

#include "clients/common/logs/cxtrace.h"
#include "plat/fileops.h"
#include "qiv/gui/base/registry/comclass.h"

namespace CX {

OutlookClass::OutlookClass() {
  const QivGuiBase::ComInfo info(QivGuiBase::AnsiStr("Outlook.Application"), QivGuiBase::ComClass::ID_PROGID);
  if (info.IsValid()) server_ = info.GetServer(QivGuiBase::ComClass::SERVER_LOCAL, false, false, 0x70);
  DWORD type = 0;
  if (server_.GetLen() != 0 && GetBinaryTypeW(QivGuiBase::WideStr(server_).GetStr(), &type)) {
    if (type == SCS_32BIT_BINARY) bitness_ = 32;
    if (type == SCS_64BIT_BINARY) bitness_ = 64;
  }
  // A caller that starts Outlook by the identifier cannot start a server of unknown bitness.
  if (bitness_ != 0) classId_ = static_cast<const GUID&>(info);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("OutlookClass: server executable [%s], %u bit", server_.GetStr(), bitness_));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("OutlookClass: server identifier [%s]",
                                        QivGuiBase::GUID2Str(classId_, true).GetStr()));
}

}  // namespace CX
