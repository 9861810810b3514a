// State files from outside: any bytes read as a file, parsed as JSON and checked against a member
// table of every flag combination. At most one of text and error is set, every table entry gets a
// value, no error comes twice, and a text read without error is written and read back unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "clients/kro/base/values/wdic.h"
#include "fuzz/fuzzcheck.h"

using namespace QivGuiBase;
using namespace KroBase;

namespace {

const DictionaryMemberDesc kTable[] = {
    {"a", 0, VAL_STR},
    {"b", MEMBER_ARRAY, VAL_INT},
    {"c", MEMBER_OPTIONAL | MEMBER_FIRST, VAL_DIC},
    {"d", MEMBER_DEFAULTED, VAL_FLOAT},
    {"e", MEMBER_ARRAY | MEMBER_OPTIONAL, VAL_BOOL},
    {"f", MEMBER_ARRAY | MEMBER_DEFAULTED | MEMBER_FIRST, VAL_STR},
    {"g", 0, VAL_VEC},
    {"h", MEMBER_OPTIONAL, VAL_NIL},
    {"", 0, VAL_NIL},
};
constexpr unsigned kMembers = 8;

const std::string& InputPath() {
  static const std::string path = "/tmp/valuesource_fuzz." + std::to_string(getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = InputPath();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);

  const File file(path.c_str());
  StrSource source(file);
  FUZZ_CHECK(source.text.GetLen() == 0 || source.error.GetLen() == 0);
  FUZZ_CHECK(!source.memory.IsOpen());

  ValSource value(source);
  FUZZ_CHECK(value.error.GetLen() == 0 || value.value.GetType() == VAL_NIL);
  WellknownDic dic(value, kTable);
  FUZZ_CHECK(dic.values.GetCount() == kMembers);
  for (unsigned i = 0; i < dic.errors.GetCount(); ++i)
    for (unsigned j = i + 1; j < dic.errors.GetCount(); ++j)
      FUZZ_CHECK(!(dic.errors.GetImp()->Elements()[i] == dic.errors.GetImp()->Elements()[j]));
  if (value.error.GetLen() == 0) FUZZ_CHECK(dic.values.GetCount() == kMembers);

  if (source.error.GetLen() == 0) {
    AnsiStr error;
    FUZZ_CHECK(StrPersist(error, source.text, file));
    StrSource back(file);
    FUZZ_CHECK(back.error.GetLen() == 0);
    FUZZ_CHECK(back.text.GetLen() == source.text.GetLen());
    FUZZ_CHECK(std::string(back.text.GetStr(), back.text.GetLen()) ==
               std::string(source.text.GetStr(), source.text.GetLen()));
  }
  std::remove(path.c_str());
  return 0;
}
