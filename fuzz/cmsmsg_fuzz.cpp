// CMS messages as a file or a key server delivers them, read by the streaming BER reader from memory
// and from a file: both readings agree, and whatever the bytes, every call on the message answers
// without a crash, a leak or more memory than its frame.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/memory/blob.h"
#include "qiv/oss/sec/cms/cmsmsg.h"

using QivGuiBase::AnsiStr;
using QivOssSec::CMSMsg;

namespace {

struct Reading {
  bool loaded = false;
  int type = 0;
  bool content = false;
  std::string bytes;
};

Reading Read(CMSMsg& message, bool loaded) {
  Reading reading;
  reading.loaded = loaded;
  if (!loaded) return reading;
  reading.type = message.GetType();
  message.GetTypeStr();
  QivGuiBase::PtrContainerQueue<QivOssSec::CMSKeyTransRecipient> recipients;
  message.GetRecipients(recipients);
  QivGuiBase::PtrContainerQueue<QivOssSec::CMSSigner> signers;
  message.GetSigners(signers);
  message.Verify();
  if (reading.type == 3) {
    // A content key of the right length for AES-256 opens nothing, but runs the decryption.
    message.SetContentKey(AnsiStr("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="));
  }
  QivGuiBase::Blob content;
  reading.content = message.GetContent(content);
  if (reading.content) reading.bytes.assign(reinterpret_cast<const char*>(content.GetData()), content.GetLen());
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  // The text form of a binary message is its bytes (a text that begins with a SEQUENCE is DER).
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bytes.insert(bytes.begin(), '\x30');
  CMSMsg fromText;
  const Reading text =
      Read(fromText, fromText.Load(AnsiStr(QivGuiBase::AnsiSubStr(bytes.data(), static_cast<unsigned>(bytes.size())))));

  static const std::string path = "cmsmsg_fuzz." + std::to_string(getpid());
  FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  std::fclose(file);
  CMSMsg fromFile;
  const Reading disk = Read(fromFile, fromFile.Load(QivGuiBase::File(AnsiStr(path.c_str()))));
  std::remove(path.c_str());

  FUZZ_CHECK(text.loaded == disk.loaded);
  FUZZ_CHECK(text.type == disk.type);
  FUZZ_CHECK(text.content == disk.content);
  FUZZ_CHECK(text.bytes == disk.bytes);
  return 0;
}
