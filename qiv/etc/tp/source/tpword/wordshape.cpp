// Shape embedding: see wordshape.h.
#include "qiv/etc/tp/source/tpword/wordshape.h"

#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/values/uri.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

// Places an AutoShape at the selection through late-bound Word calls and then dresses it from the
// parts of the parsed address. WORD_EmbedShape runs the steps in order: read the position, pick
// the shape collection, add the shape, then set label, alternative text and hyperlink. An address
// without a scheme ends the work after the adding. Interface pointers fetched on the way are
// dropped in the function that asked for them.
constexpr unsigned long kWordShapeLocale = 0x400;

void WordShapeTrace(const char* part, const AnsiStr& value) {
  QivGuiTrace::TraceStr(0x1000, 2, "QIVTP", __FILE__, __LINE__,
                        QivGuiBase::FmtArgs("|WORD|      shape|%s|%s|", part, value.GetStr()).GetStr());
}

long WordShapeInformation(IDispatch* selection, long code) {
  long value = 0;
  Invocation(selection, 401, nullptr, 1, false, kWordShapeLocale).Arg(1, code).Get(value);
  return value;
}

// The caller owns the result and has to Drop it. The result stays null if the call stores nothing,
// so callers test it before going one object further.
IDispatch* WordShapeGet(IDispatch* target, long dispid, AnsiStr* error) {
  IDispatch* out = nullptr;
  Invocation call(target, dispid, nullptr, 0, false, kWordShapeLocale);
  call.Get(&out);
  if (error != nullptr) call.Msg(*error);
  return out;
}

// Splits the query at '&' and '=' before unescaping, so an escaped separator stays inside its
// value: label=a%26b gives the label "a&b".
void WordShapeLabel(IDispatch* shape, const AnsiStr& query) {
  AnsiStr label;
  const char* s = query.GetStr();
  const unsigned n = query.GetLen();
  unsigned from = 0;
  // With "a=1&label=Hi" (n = 12) the pieces are 0 to 3 and 4 to 12; from then becomes 13 and the
  // loop ends. An empty query gives one empty piece, and s is not read.
  while (from <= n) {
    unsigned to = from;
    while (to < n && s[to] != '&') ++to;
    unsigned equals = from;
    while (equals < to && s[equals] != '=') ++equals;
    const AnsiStr name = QivGuiBase::UnEscapeURL(AnsiStr(s + from, equals - from));
    // A piece without '=' is all name and has an empty value. Empty values are passed over below,
    // so "label=A&label=" keeps A.
    const AnsiStr value =
        equals < to ? QivGuiBase::UnEscapeURL(AnsiStr(s + equals + 1, to - equals - 1)) : AnsiStr();
    // A later "label" wins.
    if (name == AnsiStr("label") && value.GetLen() > 0) label = value;
    from = to + 1;
  }
  if (label.GetLen() == 0) return;
  IDispatch* frame = WordShapeGet(shape, 121, nullptr);
  IDispatch* text = frame != nullptr ? WordShapeGet(frame, 1001, nullptr) : nullptr;
  if (text != nullptr) Invocation(text, 0, nullptr, 1, false, kWordShapeLocale).Put(label);
  QivGuiBase::Drop(text);
  QivGuiBase::Drop(frame);
}

}  // namespace

void WORD_EmbedShape(AnsiStr& error, IDispatch* document, IDispatch* selection, const AnsiStr& address,
                     long shapeType, unsigned width, unsigned height) {
  if (selection == nullptr) return;
  const long left = WordShapeInformation(selection, 5);
  const long top = WordShapeInformation(selection, 6);
  bool inHeader = false;
  Invocation(selection, 401, nullptr, 1, false, kWordShapeLocale).Arg(1, 28L).Get(inHeader);
  IDispatch* shapes = nullptr;
  if (inHeader) {
    IDispatch* header = WordShapeGet(selection, 306, &error);
    if (header != nullptr) shapes = WordShapeGet(header, 7, &error);
    QivGuiBase::Drop(header);
  } else {
    // The document is needed only here; a selection in a header works with a null one.
    if (document == nullptr) return;
    shapes = WordShapeGet(document, 62, &error);
  }
  if (shapes == nullptr) return;
  IDispatch* shape = nullptr;
  {
    // Six parameters are declared and five filled. The block ends the invocation before the
    // collection it was made on is dropped.
    Invocation add(shapes, 17, nullptr, 6, false, kWordShapeLocale);
    add.Arg(1, shapeType).Arg(2, left).Arg(3, top).Arg(4, static_cast<long>(width)).Arg(5, static_cast<long>(height));
    add.Call().Res(&shape).Msg(error);
  }
  QivGuiBase::Drop(shapes);
  if (shape == nullptr) return;
  const QivGuiBase::UriReference uri(address);
  const AnsiStr scheme = uri.GetScheme();
  if (scheme.GetLen() > 0) {
    const AnsiStr authority = uri.GetAuthority(), path = uri.GetPath(), query = uri.GetQuery();
    const AnsiStr fragment = uri.GetFragment();
    WordShapeTrace("   scheme", scheme);
    WordShapeTrace("authority", authority);
    WordShapeTrace("     path", path);
    WordShapeTrace("    query", query);
    WordShapeTrace(" fragment", fragment);
    WordShapeLabel(shape, query);
    // The hyperlink's address is the address without its fragment, which goes into the sub-address.
    AnsiStr rebuilt = scheme;
    rebuilt += ':';
    if (authority.GetLen() > 0) {
      rebuilt += "//";
      rebuilt += authority;
    }
    rebuilt += path;
    if (query.GetLen() > 0) {
      rebuilt += '?';
      rebuilt += query;
    }
    if (fragment.GetLen() > 0)
      Invocation(shape, 131, nullptr, 1, false, kWordShapeLocale).Put(QivGuiBase::UnEscapeURL(fragment));
    IDispatch* anchor = WordShapeGet(shape, 501, nullptr);
    IDispatch* links = anchor != nullptr ? WordShapeGet(anchor, 156, nullptr) : nullptr;
    if (links != nullptr)
      Invocation(links, 101, nullptr, 6, false, kWordShapeLocale).Arg(1, shape).Arg(2, rebuilt).Arg(3, fragment).Call();
    QivGuiBase::Drop(links);
    QivGuiBase::Drop(anchor);
  }
  QivGuiBase::Drop(shape);
}

}  // namespace QivTP
