// Content lists over a data object whose file descriptors (wide or 8-bit) and drop lists come from
// the input: descriptor blocks too short for their count are refused whole, every entry has a file
// path, folders never climb or name a drive, and nothing is left in the temporary directory by
// virtual files whose contents cannot be had (they become folder entries). Object descriptors label
// an embeddable object, whose file the target removes again.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "platform/testing/dataobject.h"
#include "qiv/etc/tp/QivTP.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QivTP::RegisteredFormats& f = QivTP::Formats();
  const uint8_t mode = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  plattest::Offer offer;
  offer.format = (mode & 3) == 0 ? f.fileGroupDescriptorW : (mode & 3) == 1 ? f.fileGroupDescriptor
                 : (mode & 3) == 2 ? CF_HDROP : f.objectDescriptor;
  offer.bytes = bytes;
  std::vector<plattest::Offer> offers{offer};
  if ((mode & 3) == 2) {
    plattest::Offer names;
    names.format = f.fileNameMapW;
    names.bytes = bytes.substr(bytes.size() / 2);
    offers.push_back(names);
  }
  if ((mode & 3) == 3) {  // an embeddable object labelled by the descriptor
    plattest::Offer embedded;
    embedded.format = f.embedSource;
    embedded.bytes = "x";
    offers.push_back(embedded);
  }
  auto* object = new plattest::TestDataObject(offers);
  QivTP::TransferData transfer;
  transfer.SetBase(object);
  QivTP::ContentList list;
  QivGuiBase::Store<AnsiStr> errors;
  const uint32_t kind = (mode & 3) <= 1 ? f.fileContents : (mode & 3) == 2 ? CF_HDROP : 0;
  transfer.Read(errors, list, QivTP::DataKind(kind));
  for (unsigned i = 0; i < list.GetCount(); ++i) {
    const QivTP::ContentNames& entry = list.Get(i);
    FUZZ_CHECK(entry.file.GetLen() > 0);
    const std::string folder = "\\" + std::string(entry.folder.GetStr(), entry.folder.GetLen());
    FUZZ_CHECK(folder.find(':') == std::string::npos && folder.find("\\..\\") == std::string::npos);
    if ((mode & 3) <= 1) FUZZ_CHECK(!QivGuiBase::File(entry.file).Exists());  // no contents: folders only
    if ((mode & 3) == 3) QivGuiBase::File(entry.file).Remove(true);
  }
  transfer.SetBase(nullptr);
  object->Release();
  return 0;
}
