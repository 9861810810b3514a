// Outlook item content: see itemcontent.h.
#include "qiv/etc/tp/source/tpoutlook/itemcontent.h"

#include <strings.h>

namespace QivTP {

bool OUTL_ItemTypeFromExtension(const QivGuiBase::File& file, LONG& saveType, bool& isItem) {
  struct Format {
    const char* extension;
    LONG type;
  };
  static constexpr Format kFormats[] = {{"msg", 9}, {"vcf", 6}, {"vcs", 7}, {"ics", 8}};
  const QivGuiBase::AnsiStr extension = file.GetExtension();
  const char* text = extension.GetStr();
  if (text[0] == '.') ++text;
  saveType = 0;
  isItem = false;
  for (const Format& format : kFormats) {
    if (strcasecmp(text, format.extension) != 0) continue;
    saveType = format.type;
    isItem = true;
    break;
  }
  return isItem;
}

}  // namespace QivTP
