// What a click on a configured control becomes: the virtual application of its tag, opened by the
// client UI process for the chosen context behind the server's login binding (CustomUI::RunAction,
// customui.h), and the question whether encrypted items go to such an action decrypted.
#pragma once

#include <cstdint>

#include "clients/office/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace OxAddIn {

// The application address of every action.
inline constexpr const char* kActionObjectAddress = "QOZ.1.1001.1.439303";

// Yes sets decrypt, No leaves it false, Cancel or closing the box sets cancel; the caller puts both
// to false first. One item is named, more are counted; every argument is cut to 80 characters.
OXADDIN_API void AskForDecryption(const QivGuiBase::AnsiStr& caption, const QivGuiBase::AnsiStr& itemName,
                                  uint32_t count, const QivGuiBase::AnsiStr& command, bool& decrypt, bool& cancel);
// The box's content: text 744 or 751 with the two arguments, in the content markup.
OXADDIN_API QivGuiBase::AnsiStr DecryptionQuestion(const QivGuiBase::AnsiStr& itemName, uint32_t count,
                                                   const QivGuiBase::AnsiStr& command);

}  // namespace OxAddIn
