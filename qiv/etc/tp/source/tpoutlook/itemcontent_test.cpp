#include "qiv/etc/tp/source/tpoutlook/itemcontent.h"

#include <gtest/gtest.h>

namespace {

TEST(ItemTypeFromExtension, OutlooksFormatsInAnyCase) {
  struct Case {
    const char* name;
    LONG type;
  };
  const Case cases[] = {{"/x/Mail.msg", 9}, {"/x/Card.VCF", 6}, {"a.vcs", 7}, {"b.IcS", 8},
                        {"/x/report.docx", 0}, {"/x/noextension", 0}, {"/x/msg", 0}, {"/x/a.msg.txt", 0}};
  for (const Case& c : cases) {
    LONG type = -1;
    bool isItem = true;
    EXPECT_EQ(QivTP::OUTL_ItemTypeFromExtension(QivGuiBase::File(c.name), type, isItem), c.type != 0) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(isItem, c.type != 0) << c.name;
  }
}

}  // namespace
