// The JSON text writer, byte for byte, and what a JSON reader makes of its texts.
#include "clients/common/json/jsonwriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

using QivGuiBase::AnsiStr;
using namespace CXCommon;

// Builds one answer that goes through every writer function, nested objects and an array included.
// One test compares it byte for byte, which pins separators and escapes; the other lets Python
// parse it, which shows that the same bytes mean the intended values. Each test builds its own
// copy, so a change here must be carried into both expectations.
AnsiStr Fixture() {
  AnsiStr text;
  JsonObjectBegin(text, true, nullptr, "CB");
  AddJsonMember(text, "msg", AnsiStr("say \"hi\"\\\r\n\t\x01 \xc3\xa4"));
  AddJsonMember(text, "size", uint64_t{18446744073709551615u});
  AddJsonMember(text, "count", uint32_t{7});
  AddJsonMember(text, "final", true);
  // This and the zero below must leave no trace, not even a separator: "set" follows "final"
  // directly in the expected text.
  AddJsonMemberIfSet(text, "empty", AnsiStr());
  AddJsonMemberIfSet(text, "zero", uint32_t{0});
  AddJsonMemberIfSet(text, "set", uint32_t{3});
  JsonArrayBegin(text, false, "list");
  JsonObjectBegin(text, true, nullptr, "Entry");
  AddJsonMember(text, "name", "a");
  JsonObjectEnd(text);
  JsonObjectBegin(text, false, nullptr, "Entry");
  AddJsonMember(text, "ok", false);
  JsonObjectEnd(text);
  JsonArrayEnd(text);
  JsonObjectBegin(text, false, "inner", "Prg");
  JsonObjectEnd(text);
  AddJsonRaw(text, false, "raw", AnsiStr("[1,2]"));
  // With an empty name the value brings its own, so this still yields a proper member, "bare":0.
  AddJsonRaw(text, false, "", AnsiStr("\"bare\":0"));
  JsonObjectEnd(text);
  return text;
}

TEST(JsonWriter, AnAnswerObjectByteForByte) {
  const char* expected =
      "{ \"_\":\"CB\",\r\n"
      " \"msg\":\"say \\\"hi\\\"\\\\\\r\\n\\t\\u0001 \\u00e4\",\r\n"
      " \"size\":18446744073709551615,\r\n"
      " \"count\":7,\r\n"
      " \"final\":true,\r\n"
      " \"set\":3,\r\n"
      " \"list\":[{ \"_\":\"Entry\",\r\n"
      " \"name\":\"a\"},\r\n"
      " { \"_\":\"Entry\",\r\n"
      " \"ok\":false}],\r\n"
      " \"inner\":{ \"_\":\"Prg\"},\r\n"
      " \"raw\":[1,2],\r\n"
      " \"bare\":0}";
  EXPECT_STREQ(Fixture().GetStr(), expected);
}

TEST(JsonWriter, PythonReadsTheTextAsTheSameValues) {
  // A writable array, because mkstemp replaces the six X characters in place.
  char path[] = "/tmp/jsonwriter_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const AnsiStr text = Fixture();
  ASSERT_EQ(write(fd, text.GetStr(), text.GetLen()), static_cast<ssize_t>(text.GetLen()));
  close(fd);
  // The script is unescaped three times, by C++, by the shell's double quotes and by Python: the
  // message's single backslash takes eight here, then four, two and one.
  const std::string command = std::string("python3 -c \"import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8')); "
                                          "assert d['msg']=='say \\\"hi\\\"\\\\\\\\\\r\\n\\t\\x01 \\u00e4', d['msg']; "
                                          "assert d['size']==2**64-1 and d['list'][1]['ok'] is False and 'empty' not in d; "
                                          "assert d['raw']==[1,2] and d['bare']==0 and d['inner']=={'_':'Prg'}\" ") + path;
  // A failed assert makes Python exit with a status other than 0. EXPECT rather than ASSERT lets
  // the file still be removed afterwards.
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::remove(path);
}

}  // namespace
