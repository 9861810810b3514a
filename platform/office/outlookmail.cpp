// Outlook's side of mail filing: the default item type of its folders, and items saved as message
// files ("SaveAs" olMSG 3 and olMSGUnicode 9) in the compound-file layout that outside readers
// (msgconvert) take: one stream per text property named "__substg1.0_" and its tag, the root's
// property stream and an empty named-property mapping.
#include <cstdio>
#include <string>

#include "office/hoststate.h"
#include "plat/storage.h"

namespace QivPlat::Office {

namespace {

// The default folders whose items are no mails: the calendar, the contacts, the journal, the notes
// and the tasks.
const char16_t* MailFolderClass(LONG type) {
  switch (type) {
    case 9: return u"IPM.Appointment";
    case 10: return u"IPM.Contact";
    case 11: return u"IPM.Activity";
    case 12: return u"IPM.StickyNote";
    case 13: return u"IPM.Task";
    default: return u"IPM.Note";
  }
}

std::u16string MailStreamName(uint32_t tag) {
  char text[32];
  std::snprintf(text, sizeof text, "__substg1.0_%08X", static_cast<unsigned>(tag));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

bool MailPutStream(IStorage* storage, const std::u16string& name, const std::string& bytes) {
  IStream* stream = nullptr;
  if (FAILED(storage->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream)))
    return false;
  ULONG wrote = 0;
  const bool ok = bytes.empty() ||
                  (SUCCEEDED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &wrote)) && wrote == bytes.size());
  stream->Release();
  return ok;
}

// A text property in the file's form: UTF-16 little-endian (001F) or the 8-bit bytes (001E).
bool MailPutText(IStorage* storage, uint16_t id, const std::u16string& text, bool unicode) {
  std::string bytes;
  if (unicode) {
    for (char16_t c : text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
  } else {
    bytes = Kit::Utf8(text);
  }
  return MailPutStream(storage, MailStreamName((static_cast<uint32_t>(id) << 16) | (unicode ? 0x001Fu : 0x001Eu)), bytes);
}

bool MailGetText(IStorage* storage, uint16_t id, std::u16string& text) {
  for (const bool unicode : {true, false}) {
    IStream* stream = nullptr;
    const std::u16string name = MailStreamName((static_cast<uint32_t>(id) << 16) | (unicode ? 0x001Fu : 0x001Eu));
    if (FAILED(storage->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream))) continue;
    std::string bytes;
    char buffer[4096];
    ULONG read = 0;
    // Item texts are short; a bound keeps a damaged file from growing the text without end.
    while (bytes.size() < (1u << 20) && SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read != 0)
      bytes.append(buffer, read);
    stream->Release();
    if (unicode) {
      text.clear();
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    } else {
      text = Kit::Utf16(bytes);
    }
    return true;
  }
  return false;
}

}  // namespace

std::u16string OutlookDefaultMessageClass(HostsState* hosts, LONG folder) {
  // A made folder takes the type it was made with, else that of the default folder it lies in.
  for (int depth = 0; depth < 64; ++depth) {
    const StoreFolder* made = nullptr;
    for (const StoreFolder& f : hosts->folders)
      if (f.number == folder && !f.deleted) made = &f;
    if (made == nullptr) return MailFolderClass(folder);
    if (made->type != 0) return MailFolderClass(made->type);
    folder = made->parent;
  }
  return MailFolderClass(0);
}

bool OutlookWriteMessageFile(const std::string& hostPath, const std::u16string& subject,
                             const std::u16string& messageClass, const std::u16string& body, LONG type) {
  static constexpr CLSID kMessageClass = {0x00020D0Bu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  const bool unicode = type == 9;
  const std::u16string path = Kit::Utf16(hostPath);
  IStorage* root = nullptr;
  if (FAILED(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root))) return false;
  WriteClassStg(root, kMessageClass);
  bool ok = MailPutText(root, 0x001A, messageClass, unicode) && MailPutText(root, 0x0037, subject, unicode) &&
            MailPutText(root, 0x0E1D, subject, unicode) && MailPutText(root, 0x1000, body, unicode);
  // The root's property stream: its 32-byte header (no recipients, no attachments) and the message
  // flags, read.
  std::string properties(32, '\0');
  const uint32_t record[4] = {0x0E070003u, 0x6u, 0x1u, 0x0u};
  for (uint32_t word : record)
    for (int i = 0; i < 4; ++i) properties.push_back(static_cast<char>(word >> (8 * i)));
  ok = ok && MailPutStream(root, u"__properties_version1.0", properties);
  IStorage* names = nullptr;
  if (ok && SUCCEEDED(root->CreateStorage(u"__nameid_version1.0", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                          0, 0, &names))) {
    ok = MailPutStream(names, MailStreamName(0x00020102), "") && MailPutStream(names, MailStreamName(0x00030102), "") &&
         MailPutStream(names, MailStreamName(0x00040102), "") && SUCCEEDED(names->Commit(STGC_DEFAULT));
    names->Release();
  } else {
    ok = false;
  }
  ok = ok && SUCCEEDED(root->Commit(STGC_DEFAULT));
  root->Release();
  return ok;
}

bool OutlookReadMessageFile(const std::string& hostPath, std::u16string& subject, std::u16string& messageClass) {
  const std::u16string path = Kit::Utf16(hostPath);
  if (StgIsStorageFile(path.c_str()) != S_OK) return false;
  IStorage* root = nullptr;
  if (FAILED(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root))) return false;
  const bool seen = MailGetText(root, 0x0037, subject);
  if (!MailGetText(root, 0x001A, messageClass)) messageClass = u"IPM.Note";
  root->Release();
  return seen;
}

LONG Hosts::AddMailFolder(LONG parent, const std::u16string& name) {
  LONG number = 0;
  Run([&] {
    HostsState* hosts = state_.get();
    if (name.empty() || hosts->nextFolder > 0xFF) return;
    StoreFolder made;
    made.number = hosts->nextFolder++;
    made.parent = parent;
    made.name = name;
    made.type = 6;  // olFolderInbox: a folder of mails
    hosts->folders.push_back(made);
    number = made.number;
    VARIANT added;
    VariantInit(&added);
    added.vt = VT_DISPATCH;
    added.pdispVal = NewOutlookFolder(hosts, number);
    OutlookRaise(hosts, OutlookKey("folders", parent), 0xF001, {&added}, false);
    VariantClear(&added);
  });
  return number;
}

void Hosts::WriteMessageFiles(bool on) {
  Run([&] { state_->messageFiles = on; });
}

}  // namespace QivPlat::Office
