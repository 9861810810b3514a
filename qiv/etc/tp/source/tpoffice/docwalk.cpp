// The add-in server's walks over the edited document's content controls and links,
// the unlocking of a range's controls and the fragment links put at the selection.
#include <type_traits>

#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/etc/tp/source/tpoutlook/outlwindow.h"
#include "qiv/etc/tp/source/tpword/wordinsert.h"
#include "qiv/etc/tp/source/tpword/wordrange.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP::ComAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

constexpr unsigned long kWalkLocale = LOCALE_USER_DEFAULT;
constexpr long kWalkControls = 424;
// The links of a range: its hyperlinks collection.
constexpr long kWalkLinks = 156;

static_assert(std::is_same_v<Visitor, QivTP::WordVisitor>);
static_assert(std::is_same_v<Visitor2, QivTP::WordVisitor2>);

}  // namespace

void Server::WalkControls(AnsiStr& error, IDispatch* document, Visitor visitor, void* context, bool atSelection) {
  if (hostType_ != kHostWord || visitor == nullptr) return;
  unsigned count = 0;
  if (!atSelection) {
    if (document != nullptr) QivTP::WORD_WalkStories(document, kWalkControls, visitor, context, count);
    return;
  }
  IDispatch* selection = nullptr;
  if (!CheckSelection(error, document, selection)) return;
  IDispatch* range = nullptr;
  Invocation get(selection, 400, "Range", 0, false, kWalkLocale);
  get.Get(&range).Msg(error);
  if (range != nullptr) {
    const bool completed = QivTP::WORD_WalkRange(range, kWalkControls, visitor, context, count);
    if (completed && count == 0) {
      // A caret inside a control: the control around the range is the one meant.
      IDispatch* around = nullptr;
      Invocation(range, 501, "ParentContentControl", 0, true, kWalkLocale).Get(&around);
      if (around != nullptr) {
        ++count;
        visitor(around, nullptr, context);
        around->Release();
      }
    }
    range->Release();
  }
  selection->Release();
}

void Server::WalkControls(AnsiStr& error, IDispatch* document, Visitor2 visitor, void* context, bool atSelection) {
  if (visitor == nullptr) return;
  QivTP::VisitorAdaptor adaptor(visitor, context);
  WalkControls(error, document, &QivTP::VisitorAdaptor::Forward, &adaptor, atSelection);
}

void Server::WalkControls(IDispatch* range, Visitor visitor, void* context) {
  if (hostType_ != kHostWord || range == nullptr || visitor == nullptr) return;
  unsigned count = 0;
  QivTP::WORD_WalkRange(range, kWalkControls, visitor, context, count);
}

void Server::WalkControls(IDispatch* range, Visitor2 visitor, void* context) {
  if (visitor == nullptr) return;
  QivTP::VisitorAdaptor adaptor(visitor, context);
  WalkControls(range, &QivTP::VisitorAdaptor::Forward, &adaptor);
}

void Server::WalkLinks(AnsiStr& error, IDispatch* document, Visitor2 visitor, void* context, bool atSelection) {
  if (!ServesContent() || visitor == nullptr) return;
  if (!atSelection) {
    if (document != nullptr) QivTP::WORD_WalkStories(document, kWalkLinks, visitor, context);
    return;
  }
  IDispatch* selection = nullptr;
  if (!CheckSelection(error, document, selection)) return;
  IDispatch* range = nullptr;
  Invocation get(selection, 400, "Range", 0, false, kWalkLocale);
  get.Get(&range).Msg(error);
  if (range != nullptr) {
    QivTP::WORD_WalkRange(range, kWalkLinks, visitor, context);
    range->Release();
  }
  selection->Release();
}

void Server::WalkLinks(IDispatch* range, Visitor2 visitor, void* context) {
  if (!ServesContent() || range == nullptr || visitor == nullptr) return;
  QivTP::WORD_WalkRange(range, kWalkLinks, visitor, context);
}

void Server::WalkHyperlinks(IDispatch* document, AnsiStr& error, Visitor2 visitor, void* context) {
  if (visitor == nullptr) return;
  if (hostType_ == kHostWord) {
    QivTP::WORD_WalkHyperlinks(document, visitor, context);
    return;
  }
  if (hostType_ != kHostOutlook) return;
  IDispatch* editor = nullptr;
  QivTP::OUTL_GetCurrentItem(error, document, &editor);
  if (editor == nullptr) {
    QivGuiTrace::TraceStr(0x1000, 1, "QIVTP", __FILE__, __LINE__,
                          QivGuiBase::FmtArgs("WalkHyperlinks: %s", error.GetStr()).GetStr());
    return;
  }
  {
    QivGuiBase::AutomationObject item(editor);
    QivGuiBase::CollectionObject links(item, 61);
    QivGuiBase::AutomationObject link;
    while (links.BindNext(link)) {
      const bool more = visitor(link, context);
      link.Exit();
      if (!more) break;
    }
  }
  editor->Release();
}

bool Server::UnprotectRange(AnsiStr& error, IDispatch* range) {
  if (hostType_ != kHostWord || range == nullptr) return true;
  error = "";
  unsigned count = 0;
  QivTP::WORD_WalkRange(range, kWalkControls, &QivTP::WORD_UnlockControl, &error, count);
  return error.GetLen() == 0;
}

void Server::LinkFragment(AnsiStr& error, IDispatch* document, const AnsiStr& text, bool asProperty) {
  if (hostType_ != kHostWord) return;
  if (document != nullptr) {
    QivTP::WORD_LinkFragment(error, document, text, asProperty);
    return;
  }
  IDispatch* active = nullptr;
  if (!GetActiveDocument(&active)) return;
  QivTP::WORD_LinkFragment(error, active, text, asProperty);
  active->Release();
}

}  // namespace QivTP::ComAddIn
