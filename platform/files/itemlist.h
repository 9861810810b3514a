// The layer's item id lists, for the areas that hand out items of their own (the explorer browser's
// printers): each item is its UTF-16 text after the 16-bit size, the list ends with a size of 0.
#pragma once

#include <string>
#include <vector>

#include "plat/shellitem.h"

namespace QivPlat {

// The texts of a list's items; false for a list that is not one of ours (or null).
bool ItemTextsOfList(PCUIDLIST_RELATIVE list, std::vector<std::u16string>& items);
// A new list of the items (freed with ILFree); E_INVALIDARG for an item too long for its size field.
HRESULT ItemListOfTexts(const std::vector<std::u16string>& items, ITEMIDLIST** list);
// Whether the list is the printers folder that SHParseDisplayName makes of its parsing name.
bool IsPrintersFolderList(PCUIDLIST_RELATIVE list);

}  // namespace QivPlat
