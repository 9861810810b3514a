// Reading and claiming a queued printout: see trdoc.h.
#include "clients/online/wincx/context/trdoc.h"

#include <atomic>

#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/values/wdic.h"
#include "plat/process.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

std::atomic<unsigned long> g_trackingPid{0};

enum TrDocMember : int { kTrHost = 0, kTrData, kTrVerb, kTrWsid, kTrWsenc, kTrWsenc1, kTrWsname };

const KroBase::DictionaryMemberDesc kTrDocMembers[] = {
    {"host", KroBase::MEMBER_OPTIONAL, QivGuiBase::VAL_INT},
    {"data", 0, QivGuiBase::VAL_STR},
    {"verb", KroBase::MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
    {"wsid", 0, QivGuiBase::VAL_STR},
    {"wsenc", KroBase::MEMBER_OPTIONAL, QivGuiBase::VAL_BOOL},
    {"wsenc1", KroBase::MEMBER_OPTIONAL, QivGuiBase::VAL_BOOL},
    {"wsname", 0, QivGuiBase::VAL_STR},
    {nullptr, 0, QivGuiBase::VAL_NIL},
};

AnsiStr TrDocText(KroBase::WellknownDic& dic, int member) {
  const QivGuiBase::Val value = dic.values.Get(member);
  return value.GetType() == QivGuiBase::VAL_STR ? value.GetStr() : AnsiStr();
}

bool TrDocFlag(KroBase::WellknownDic& dic, int member) {
  const QivGuiBase::Val value = dic.values.Get(member);
  return value.GetType() == QivGuiBase::VAL_BOOL && value.GetBool();
}

}  // namespace

void SetTrackingProcessIdForTest(unsigned long id) { g_trackingPid.store(id); }

unsigned long GetTrackingProcessId() {
  const unsigned long id = g_trackingPid.load();
  return id != 0 ? id : static_cast<unsigned long>(GetCurrentProcessId());
}

bool IsPlainFileName(const AnsiStr& name) {
  if (name.GetLen() == 0 || name == AnsiStr(".") || name == AnsiStr("..")) return false;
  for (unsigned i = 0; i < name.GetLen(); ++i) {
    const char c = name.GetStr()[i];
    if (c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

TrDoc::TrDoc(const QivGuiBase::Directory& folder, const char* name, bool claimedHere) {
  const QivGuiBase::File metaFile(folder, AnsiStr(name));
  // 1
  const KroBase::StrSource source(folder, name, true);
  const KroBase::ValSource parsed(source);
  KroBase::WellknownDic dic(parsed, kTrDocMembers);
  for (unsigned i = 0; i < dic.errors.GetCount(); ++i) reasons.Append(dic.errors.Get(static_cast<int>(i)));
  if (reasons.GetCount() == 0) {
    // 2: the data file lies beside the description; a name that leaves the folder counts as missing.
    const AnsiStr dataName = TrDocText(dic, kTrData);
    const QivGuiBase::File dataFile =
        IsPlainFileName(dataName) ? QivGuiBase::File(folder, dataName, QivGuiBase::OutsideName) : QivGuiBase::File();
    const unsigned long self = GetTrackingProcessId();
    const QivGuiBase::Val host = dic.values.Get(kTrHost);
    if (!dataFile.IsValid() || !dataFile.ExistsAsFile()) {
      reasons.Append(AnsiStr("file missing"));
    } else if (claimedHere && host.GetType() == QivGuiBase::VAL_INT && host.GetInt() == static_cast<long long>(self)) {
      // 3
      meta = metaFile.GetName();
      data = dataFile.GetName();
      claimed = true;
    } else {
      // 4
      dic.dictionary.Set(AnsiStr("host"), QivGuiBase::Val(static_cast<long long>(self)));
      AnsiStr error;
      if (!KroBase::ValPersist(error, QivGuiBase::Val(dic.dictionary), metaFile)) {
        reasons.Append(error.GetLen() != 0 ? error : AnsiStr("the description could not be written"));
      } else {
        // 5
        meta = metaFile.GetName();
        data = dataFile.GetName();
        verb = TrDocText(dic, kTrVerb);
        wsid = TrDocText(dic, kTrWsid);
        wsenc = TrDocFlag(dic, kTrWsenc);
        wsenc1 = TrDocFlag(dic, kTrWsenc1);
        wsname = TrDocText(dic, kTrWsname);
      }
    }
  }
  // 6
  if (!IsValid()) CXCommon::RemoveFileOrDefer(metaFile);
}

}  // namespace CX
