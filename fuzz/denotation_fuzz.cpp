// Object denotations over any text: the denotation covers no more than the text, its normal form
// is no longer than what it was read from, and an address is written as one; paths of references
// over short texts read with a taker that accepts by a hash of the candidate, whose accepted names
// and entered segments are never undone more often than they were done.
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/QivTP.h"

using QivGuiBase::AnsiStr;

namespace {

class HashTaker : public QivTP::QuirkyReference {
 public:
  HashTaker(const std::string& text, char separator, unsigned salt)
      : QuirkyReference(AnsiStr(text.c_str()), separator), salt_(salt) {}
  int accepted = 0;
  int entered = 0;

 protected:
  bool AcceptReference(const AnsiStr& reference) override {
    FUZZ_CHECK(strchr(reference.GetStr(), '@') != nullptr && strchr(reference.GetStr(), ':') != nullptr);
    if (((reference.GetHash() ^ salt_) & 3) == 0) return false;
    ++accepted;
    return true;
  }
  void RejectReference() override {
    FUZZ_CHECK(accepted > 0);
    --accepted;
  }
  void EnterConfigPath(int64_t) override { ++entered; }
  void LeaveConfigPath() override {
    FUZZ_CHECK(entered > 0);
    --entered;
  }

 private:
  unsigned salt_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  const uint8_t mode = in.Byte();
  const std::string text = in.Rest();
  QivTP::ObjectDenotation d(text.c_str());
  FUZZ_CHECK(d.length <= text.size());
  FUZZ_CHECK(d.denotation.GetLen() <= d.length);
  FUZZ_CHECK((d.length == 0) == d.denotation.IsInvalid());
  if (d.address) FUZZ_CHECK(strncmp(d.denotation.GetStr(), "QOZ.", 4) == 0);
  if (!d.address) FUZZ_CHECK(d.date.year == 0 && d.date.month == 0 && d.date.day == 0);

  // The parse tries every split: exponential in the separators, so only short paths.
  if (text.size() <= 24) {
    const char separator = "._/:"[mode & 3];
    HashTaker taker(text, separator, mode);
    const uint32_t n = static_cast<uint32_t>(text.size());
    if (mode & 4)
      taker.ConfigPath(0, n);
    else
      taker.ObjectPath(0, n);
    FUZZ_CHECK(taker.accepted >= 0 && taker.entered >= 0);
  }
  return 0;
}
