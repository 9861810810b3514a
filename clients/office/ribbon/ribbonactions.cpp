// Ribbon actions: see ribbonactions.h and CustomUI::RunAction in customui.h.
#include "clients/office/ribbon/ribbonactions.h"

#include <cstring>
#include <strings.h>

#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/office/calls/clientcalls.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/ribbon/customui.h"
#include "qiv/etc/tp/source/combind/serveruris.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace OxAddIn {

namespace {

using QivGuiBase::FmtArgs;
using QivTP::UriArgTransfer;

constexpr uint32_t kQuestionArgumentLimit = 80;
// Must equal the number of entries in the records table: more entries would not compile, and fewer
// would pass default-constructed ones to GetBindUri.
constexpr uint32_t kActionArguments = 19;

// The cast makes the argument match %llu on platforms where uint64_t is a different type, since a
// variable argument list converts nothing by itself.
AnsiStr ActionDecimal(uint64_t value) { return FmtArgs("%llu", static_cast<unsigned long long>(value)); }

AnsiStr ActionIdentifier(int64_t value) { return FmtArgs("%lld", static_cast<long long>(value)); }

}  // namespace

// Settles on a server context, then on an address, either the application itself or one built from
// the model's state, and passes both to LoadVirtualApplication. A refused application address
// gives E_INVALIDARG and an empty result E_UNEXPECTED, in both cases before anything is loaded.
HRESULT CustomUI::RunAction(const std::vector<int64_t>& typeIds, const std::vector<int64_t>& posIds, const char* id,
                            const AnsiStr& tag, const AnsiStr& app, int64_t appmode, const AnsiStr& seltags,
                            const AnsiStr& selobjects, uint32_t selcount, uint32_t selenc, uint32_t seldec,
                            uint32_t reccount, uint32_t attcount, uint32_t bodyformat, const AnsiStr& parent,
                            const AnsiStr& argument) {
  // Takes one context as a whole: if either the address or the user is missing, both come from the
  // external context, so a user is not paired with the other context's server.
  const bool toplevelKnown =
      toplevelContext.GetDomainHref().GetLen() != 0 && toplevelContext.GetUserId().GetLen() != 0;
  const KroBase::WsContext& chosen = toplevelKnown ? toplevelContext : externalContext;
  AnsiStr address;
  if (app.GetLen() > 4 && app.GetStr()[4] == ':') {
    // An application that is itself an address is opened by the client UI process as it stands, so
    // only the scheme of the server's pages may come this way; a file or any other scheme from a
    // configuration would have the client open what the server never checked.
    if (strncasecmp(app.GetStr(), "http:", 5) != 0) {
      OxTraceFailure(FmtArgs("| OX |     action|application address refused|%s|", app.GetStr()));
      return E_INVALIDARG;
    }
    address = app;
  } else {
    AnsiStr objectFamilyId;
    AnsiStr externalFamilyId;
    uint32_t index = 0;
    bool objectFamily = false;
    // This identifier is tested before the general case for a leading B, since it stands for the
    // first object type. Other identifiers with B are not parsed and keep index 0 with the
    // position family.
    if (id != nullptr && std::strcmp(id, "Bopenbrowse") == 0) {
      objectFamily = true;
    } else if (id == nullptr || id[0] != 'B') {
      bool openSlot = false;
      ParseControlId(id, index, objectFamily, openSlot);
    }
    // The index has to lie within both the model's count and the list passed in, as the two come
    // from different places. Outside either, the identifier stays empty and is sent so.
    if (objectFamily && index < typeCount && index < typeIds.size()) objectFamilyId = ActionIdentifier(typeIds[index]);
    if (!objectFamily && index < posCount && index < posIds.size()) {
      externalFamilyId = ActionIdentifier(posIds[index]);
      // Word's external configuration stands for its object configuration as well.
      if (posIds[index] == 2011) objectFamilyId = AnsiStr("11");
    }
    const QivGuiBase::UriReference base(url.GetLen() != 0 ? url : chosen.GetDomainHref());
    // Named objects override the counter: with selobjects filled and selcount 5, the server is
    // told 1.
    const AnsiStr count = ActionDecimal(selobjects.GetLen() != 0 ? 1u : selcount);
    // Set entries carry their value in the third member. The Rename entry instead names a new
    // argument, so OBJ from the base address goes on as venv_object.
    UriArgTransfer records[kActionArguments] = {
        {UriArgTransfer::Set, AnsiStr("ax"), AnsiStr(kActionObjectAddress)},
        {UriArgTransfer::Set, AnsiStr("venv_tag"), tag},
        {UriArgTransfer::Set, AnsiStr("venv_app"), app},
        {UriArgTransfer::Rename, AnsiStr("OBJ"), AnsiStr("venv_object")},
        {UriArgTransfer::Set, AnsiStr("venv_objname"), AnsiStr(name)},
        {UriArgTransfer::Set, AnsiStr("venv_locktoken"), lockToken},
        {UriArgTransfer::Set, AnsiStr("venv_cleanpoint"), serverModifiedAt},
        {UriArgTransfer::Set, AnsiStr("venv_tpco"), objectFamilyId},
        {UriArgTransfer::Set, AnsiStr("venv_tpce"), externalFamilyId},
        {UriArgTransfer::Set, AnsiStr("venv_tpc"), objectFamilyId},
        {UriArgTransfer::Set, AnsiStr("venv_is"), externalFamilyId},
        {UriArgTransfer::Set, AnsiStr("venv_seltags"), seltags},
        {UriArgTransfer::Set, AnsiStr("venv_selobjects"), selobjects},
        {UriArgTransfer::Set, AnsiStr("venv_selcount"), count},
        {UriArgTransfer::Set, AnsiStr("venv_selenc"), ActionDecimal(selenc)},
        {UriArgTransfer::Set, AnsiStr("venv_seldec"), ActionDecimal(seldec)},
        {UriArgTransfer::Set, AnsiStr("venv_reccount"), ActionDecimal(reccount)},
        {UriArgTransfer::Set, AnsiStr("venv_attcount"), ActionDecimal(attcount)},
        {UriArgTransfer::Set, AnsiStr("venv_bodyformat"), ActionDecimal(bodyformat)},
    };
    address = QivTP::GetBindUri(base, records, kActionArguments);
  }
  if (address.GetLen() == 0) return E_UNEXPECTED;
  // These values travel beside the address, so they also reach an application opened directly by
  // its address, for which the table above is not built.
  VirtualApplicationArguments more;
  more.number = appmode;
  more.texts[0] = parent;
  more.texts[1] = file;
  more.texts[2] = extension;
  more.texts[3] = argument;
  more.second = seldec;
  return LoadVirtualApplication(address, chosen.GetDomainHref(), chosen.GetUserId(), more);
}

// Only a count of exactly 1 names the item; with 3 the first argument is the text "3", and 0 takes
// the plural wording as well.
AnsiStr DecryptionQuestion(const AnsiStr& itemName, uint32_t count, const AnsiStr& command) {
  QivGuiBase::Array<AnsiStr> arguments;
  arguments.Append(count == 1 ? itemName : ActionDecimal(count));
  arguments.Append(command);
  const AnsiStr text =
      count == 1 ? CX::GetText(744, AnsiStr("\"%1$s\" is encrypted.\n\nHowever, you have the option to apply the "
                                            "command \"%2$s\" to the unencrypted content."))
                 : CX::GetText(751, AnsiStr("The current selection contains %1$s encrypted contents.\n\nTo the command "
                                            "\"%2$s\", however, the whole selection can be provided unencrypted."));
  // Filling and cutting come before escaping, so markup characters in the item name or command are
  // escaped too, and the cut cannot split an escape sequence.
  return CX::EscapeContentMarkup(CX::FillTextCut(text, arguments, kQuestionArgumentLimit));
}

// Yes and No set decrypt and leave cancel alone; Cancel sets cancel and leaves decrypt alone. The
// caller must therefore initialise both flags.
void AskForDecryption(const AnsiStr& caption, const AnsiStr& itemName, uint32_t count, const AnsiStr& command,
                      bool& decrypt, bool& cancel) {
  QivGuiGui::MessBox box(caption, command, DecryptionQuestion(itemName, count, command), QivGuiGui::YesNoCancel,
                         QivGuiGui::StdIconInformation);
  // The button texts split on the same count as the question, so singular and plural agree within
  // one box.
  box.SetCustomText(QivGuiGui::StdReply::Yes, count == 1 ? CX::GetText(752, AnsiStr("Use Decrypted Copy"))
                                                         : CX::GetText(745, AnsiStr("Use Decrypted Copies")));
  box.SetCustomText(QivGuiGui::StdReply::No, count == 1 ? CX::GetText(753, AnsiStr("Use Encrypted Original"))
                                                        : CX::GetText(746, AnsiStr("Use Encrypted Originals")));
  const QivGuiGui::StdReply reply = box.Show();
  if (reply == QivGuiGui::StdReply::Cancel) {
    cancel = true;
    return;
  }
  decrypt = reply == QivGuiGui::StdReply::Yes;
}

}  // namespace OxAddIn
