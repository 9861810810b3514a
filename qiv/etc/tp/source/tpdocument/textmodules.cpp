// Text-module locks on WordprocessingML text: every w:sdtPr is examined while the tags are walked;
// the decision falls at its end tag, and the output is built once from the input and the sorted
// replacements.
#include "qiv/etc/tp/source/tpdocument/textmodules.h"

#include <cstring>

#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/gui/base/strings/tagiterator.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/values/uri.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiStrBuilder;
using QivGuiBase::PtrStore;
using QivGuiBase::Store;
using QivGuiBase::TagIterator;
using Info = DocumentLockTextModulesReplaceInfo;
using Declaration = DocumentLockTextModulesNamespaceInfo;

namespace {

constexpr const char kMainNs[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char kLocked[] = "sdtContentLocked";

bool StartsWith(const AnsiStr& text, const AnsiStr& pattern) {
  return text.GetLen() >= pattern.GetLen() && memcmp(text.GetStr(), pattern.GetStr(), pattern.GetLen()) == 0;
}

// The replacements in ascending order of their start.
void Keep(PtrStore<Info>& replacements, Info* info) {
  QivGuiBase::Array<Info*> all;
  for (unsigned n = 1; n <= replacements.GetCount(); ++n) all.Append(replacements.GetValue(n));
  replacements.Clear();
  bool placed = false;
  for (unsigned n = 0; n < all.GetCount(); ++n) {
    Info* held = all.Get(static_cast<int>(n));
    if (!placed && info->start < held->start) {
      replacements.Append(info);
      placed = true;
    }
    replacements.Append(held);
  }
  if (!placed) replacements.Append(info);
}

Info* Top(QivGuiBase::Array<Info*>& stack) {
  return stack.GetCount() > 0 ? stack.Get(static_cast<int>(stack.GetCount() - 1)) : nullptr;
}

Info* Pop(QivGuiBase::Array<Info*>& stack) {
  Info* top = Top(stack);
  if (top != nullptr) stack.Trunc(stack.GetCount() - 1);
  return top;
}

void FreeStack(QivGuiBase::Array<Info*>& stack) {
  for (unsigned n = 0; n < stack.GetCount(); ++n) delete stack.Get(static_cast<int>(n));
  stack.Clear();
}

// The end of an sdtPr: a matched record that is not locked yet becomes a replacement.
void Close(QivGuiBase::Array<Info*>& stack, PtrStore<Info>& replacements, uint32_t lessThan) {
  Info* info = Pop(stack);
  if (info == nullptr) return;
  if (!info->matched || info->action == Info::AlreadyLocked) {
    delete info;
    return;
  }
  if (info->action == Info::AddLock) info->start = info->end = lessThan;
  Keep(replacements, info);
}

// The lock element: which action its first value attribute asks for.
void SeeLock(TagIterator& it, Info* top, bool (*isVal)(const char*, const TagIterator&, unsigned, const void*),
             const void* context, const char* text) {
  const unsigned count = it.GetAttributeCount();
  for (unsigned i = 0; i < count; ++i) {
    if (!isVal(text, it, i, context)) continue;
    const uint32_t start = it.GetAttributeOffset(i, 2);
    const uint32_t end = it.GetAttributeOffset(i, 3);
    if (end - start == 16 && strcmp(it.GetXmlAttributeValue(i).GetStr(), kLocked) == 0) {
      top->action = Info::AlreadyLocked;
    } else {
      top->action = Info::ReplaceValue;
      top->start = start;
      top->end = end;
    }
    return;
  }
  top->action = Info::AddValue;
  top->start = top->end = it.GetTagOffset(1);
}

AnsiStr Build(const AnsiStr& xml, PtrStore<Info>& replacements) {
  AnsiStr out;
  out.Alloc(xml.GetLen() + 1024);
  AnsiStrBuilder builder(out);
  uint32_t from = 0;
  for (unsigned n = 1; n <= replacements.GetCount(); ++n) {
    const Info* info = replacements.GetValue(n);
    if (info->start > from) builder.Append(QivGuiBase::AnsiSubStr(xml.GetStr() + from, info->start - from));
    const AnsiStr p = info->prefix.IsValid() ? info->prefix + ":" : AnsiStr();
    switch (info->action) {
      case Info::ReplaceValue:
        builder.Append(kLocked);
        break;
      case Info::AddValue:
        builder.Append(' ').Append(p).Append("val=\"").Append(kLocked).Append('"');
        break;
      default:
        builder.Append('<').Append(p).Append("lock ").Append(p).Append("val=\"").Append(kLocked).Append("\"/>");
        break;
    }
    from = info->end > from ? info->end : from;
  }
  if (xml.GetLen() > from) builder.Append(QivGuiBase::AnsiSubStr(xml.GetStr() + from, xml.GetLen() - from));
  return builder.GetStr();
}

bool IsName(const TagIterator& it, unsigned attribute, const char* name) {
  return strcmp(it.GetAttributeName(attribute).GetStr(), name) == 0;
}

bool FixedVal(const char*, const TagIterator& it, unsigned i, const void*) { return IsName(it, i, "w:val"); }

bool ValidVal(const char* text, const TagIterator& it, unsigned i, const void* context) {
  auto& mutableIt = const_cast<TagIterator&>(it);
  return IsMatch(text, *static_cast<const Store<AnsiStr>*>(context), mutableIt.GetAttributeOffset(i, 0),
                 mutableIt.GetAttributeOffset(i, 1), "val", 3);
}

}  // namespace

void DocumentGetLockableParts(const QivOssZip::DocPackage& package, Store<AnsiStr>& parts) {
  static const char* const kTypes[] = {
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header",
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer",
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes",
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes",
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments",
  };
  parts.Clear();
  const QivOssZip::DocNode* main = package.GetOfficeDocument();
  if (main == nullptr) return;
  if (main->GetText().IsValid()) parts.Append(main->GetText());
  for (const char* type : kTypes) {
    PtrStore<QivOssZip::DocNode> related;
    package.GetRelated(main, AnsiStr(type), related);
    for (unsigned n = 1; n <= related.GetCount(); ++n) {
      const AnsiStr name = related.GetValue(n)->GetText();
      if (name.IsValid()) parts.Append(name);
    }
  }
}

AnsiStr DocumentLockTextModulesPattern(const AnsiStr& domain) {
  const QivGuiBase::UriReference uri(domain);
  AnsiStr pattern(kModuleTagPrefix);
  pattern += '_';
  pattern += QivGuiBase::UnEscapeURL(uri.Host().Get());
  pattern += '_';
  return pattern;
}

bool IsMatchTentative(const char* text, uint32_t start, uint32_t end, const char* name, uint32_t length) {
  return end >= start && end - start == length && memcmp(text + start, name, length) == 0;
}

bool IsMatch(const char* text, const Store<AnsiStr>& prefixes, uint32_t start, uint32_t end, const char* name,
             uint32_t length) {
  if (end < start) return false;
  const uint32_t n = end - start;
  for (unsigned k = 1; k <= prefixes.GetCount(); ++k) {
    const AnsiStr p = prefixes.GetValue(k);
    const uint32_t pl = p.GetLen();
    if (pl == 0) {
      if (n == length && memcmp(text + start, name, length) == 0) return true;
      continue;
    }
    if (n == pl + 1 + length && memcmp(text + start, p.GetStr(), pl) == 0 && text[start + pl] == ':' &&
        memcmp(text + start + pl + 1, name, length) == 0)
      return true;
  }
  return false;
}

void RebuildValidNamespaces(const PtrStore<Declaration>& declarations, Store<AnsiStr>& prefixes) {
  // The latest binding of each prefix, then those of the main namespace in byte order.
  QivGuiBase::Array<AnsiStr> names;
  QivGuiBase::Array<AnsiStr> uris;
  for (unsigned n = 1; n <= declarations.GetCount(); ++n) {
    const Declaration* d = declarations.GetValue(n);
    bool found = false;
    for (unsigned k = 0; k < names.GetCount(); ++k)
      if (strcmp(names.Get(static_cast<int>(k)).GetStr(), d->prefix.GetStr()) == 0) {
        uris.Get(static_cast<int>(k)) = d->uri;
        found = true;
      }
    if (!found) {
      names.Append(d->prefix);
      uris.Append(d->uri);
    }
  }
  prefixes.Clear();
  QivGuiBase::Array<AnsiStr> valid;
  for (unsigned k = 0; k < names.GetCount(); ++k) {
    if (strcmp(uris.Get(static_cast<int>(k)).GetStr(), kMainNs) != 0) continue;
    const AnsiStr name = names.Get(static_cast<int>(k));
    unsigned at = valid.GetCount();
    for (unsigned v = 0; v < valid.GetCount(); ++v)
      if (strcmp(name.GetStr(), valid.Get(static_cast<int>(v)).GetStr()) < 0) {
        at = v;
        break;
      }
    QivGuiBase::Array<AnsiStr> next;
    for (unsigned v = 0; v < valid.GetCount(); ++v) {
      if (v == at) next.Append(name);
      next.Append(valid.Get(static_cast<int>(v)));
    }
    if (at == valid.GetCount()) next.Append(name);
    valid = next;
  }
  for (unsigned v = 0; v < valid.GetCount(); ++v) prefixes.Append(valid.Get(static_cast<int>(v)));
}

void CleanupLockInfoStore(PtrStore<Info>& store) {
  for (unsigned n = 1; n <= store.GetCount(); ++n) delete store.GetValue(n);
  store.Clear();
}

void CleanupNSInfoStore(PtrStore<Declaration>& store) {
  for (unsigned n = 1; n <= store.GetCount(); ++n) delete store.GetValue(n);
  store.Clear();
}

AnsiStr DocumentLockTextModulesTentative(const AnsiStr& xml, const AnsiStr& domain, bool& changed) {
  changed = false;
  const AnsiStr pattern = DocumentLockTextModulesPattern(domain);
  TagIterator it(AnsiStr(), xml);
  if (!it.ToNext()) return xml;
  if (it.GetTagName().GetStr()[0] == '?' && !it.ToNext()) return xml;
  TagIterator::Tag root;
  it.GetTag(root);
  if (it.GetTagName().GetStr()[0] == '/' || root.closing) return xml;
  bool declared = false;
  for (unsigned i = 0; i < it.GetAttributeCount(); ++i)
    if (IsName(it, i, "xmlns:w") && strcmp(it.GetXmlAttributeValue(i).GetStr(), kMainNs) == 0) declared = true;
  if (!declared) return xml;

  QivGuiBase::Array<Info*> stack;
  PtrStore<Info> replacements;
  while (it.ToNext()) {
    const AnsiStr name = it.GetTagName();
    const char* n = name.GetStr();
    if (n[0] == '?') continue;
    if (n[0] == '/') {
      if (strcmp(n, "/w:sdtPr") == 0 && stack.GetCount() > 0) Close(stack, replacements, it.GetTagOffset(0) - 1);
      continue;
    }
    bool foreign = false;
    for (unsigned i = 0; i < it.GetAttributeCount(); ++i)
      if (IsName(it, i, "xmlns:w") && strcmp(it.GetXmlAttributeValue(i).GetStr(), kMainNs) != 0) foreign = true;
    if (foreign) {
      FreeStack(stack);
      CleanupLockInfoStore(replacements);
      return xml;
    }
    if (strcmp(n, "w:sdtPr") == 0) {
      Info* info = new Info();
      if (info != nullptr) {
        info->prefix = AnsiStr("w");
        stack.Append(info);
      }
    } else if (strcmp(n, "w:tag") == 0 && stack.GetCount() > 0) {
      AnsiStr value;
      bool has = false;
      for (unsigned i = 0; i < it.GetAttributeCount(); ++i)
        if (IsName(it, i, "w:val")) {
          value = it.GetXmlAttributeValue(i);
          has = true;
        }
      if (has && StartsWith(value, pattern)) Top(stack)->matched = true;
    } else if (strcmp(n, "w:lock") == 0 && stack.GetCount() > 0) {
      SeeLock(it, Top(stack), &FixedVal, nullptr, xml.GetStr());
    }
  }
  FreeStack(stack);
  if (replacements.GetCount() == 0) return xml;
  const AnsiStr out = Build(xml, replacements);
  CleanupLockInfoStore(replacements);
  changed = true;
  return out;
}

AnsiStr DocumentLockTextModules(const AnsiStr& xml, const AnsiStr& domain, bool& changed) {
  changed = false;
  const AnsiStr pattern = DocumentLockTextModulesPattern(domain);
  const char* text = xml.GetStr();
  TagIterator it(AnsiStr(), xml);
  QivGuiBase::Array<Info*> stack;
  PtrStore<Info> replacements;
  PtrStore<Declaration> declarations;
  Store<AnsiStr> valid;
  int32_t depth = 0;
  const auto lastValid = [&valid]() { return valid.GetCount() > 0 ? valid.GetValue(valid.GetCount()) : AnsiStr(); };
  const auto endElement = [&]() {
    QivGuiBase::Array<Declaration*> kept;
    bool removed = false;
    for (unsigned n = 1; n <= declarations.GetCount(); ++n) {
      Declaration* d = declarations.GetValue(n);
      if (d->depth == depth) {
        delete d;
        removed = true;
      } else {
        kept.Append(d);
      }
    }
    if (removed) {
      declarations.Clear();
      for (unsigned n = 0; n < kept.GetCount(); ++n) declarations.Append(kept.Get(static_cast<int>(n)));
      RebuildValidNamespaces(declarations, valid);
    }
    if (depth > 0) --depth;
  };
  while (it.ToNext()) {
    const AnsiStr name = it.GetTagName();
    if (name.GetStr()[0] == '?') continue;
    const uint32_t nameStart = it.GetTagOffset(0);
    const uint32_t nameEnd = it.GetTagOffset(1);
    if (name.GetStr()[0] == '/') {
      if (stack.GetCount() > 0 && IsMatch(text, valid, nameStart + 1, nameEnd, "sdtPr", 5))
        Close(stack, replacements, nameStart - 1);
      endElement();
      continue;
    }
    ++depth;
    bool declaredHere = false;
    for (unsigned i = 0; i < it.GetAttributeCount(); ++i) {
      const AnsiStr attribute = it.GetAttributeName(i);
      const char* a = attribute.GetStr();
      if (strcmp(a, "xmlns") != 0 && strncmp(a, "xmlns:", 6) != 0) continue;
      auto* d = new Declaration();
      if (d == nullptr) continue;
      d->prefix = a[5] == ':' ? AnsiStr(a + 6) : AnsiStr();
      d->uri = it.GetXmlAttributeValue(i);
      d->depth = depth;
      const unsigned before = declarations.GetCount();
      declarations.Append(d);
      if (declarations.GetCount() == before) {
        delete d;
        continue;
      }
      declaredHere = true;
    }
    if (declaredHere) RebuildValidNamespaces(declarations, valid);
    if (IsMatch(text, valid, nameStart, nameEnd, "sdtPr", 5)) {
      Info* info = new Info();
      if (info != nullptr) {
        info->prefix = lastValid();
        stack.Append(info);
      }
    } else if (stack.GetCount() > 0 && IsMatch(text, valid, nameStart, nameEnd, "tag", 3)) {
      AnsiStr value;
      bool has = false;
      for (unsigned i = 0; i < it.GetAttributeCount(); ++i)
        if (ValidVal(text, it, i, &valid)) {
          value = it.GetXmlAttributeValue(i);
          has = true;
        }
      if (has && StartsWith(value, pattern)) Top(stack)->matched = true;
    } else if (stack.GetCount() > 0 && IsMatch(text, valid, nameStart, nameEnd, "lock", 4)) {
      Top(stack)->prefix = lastValid();
      SeeLock(it, Top(stack), &ValidVal, &valid, text);
    }
    TagIterator::Tag tag;
    it.GetTag(tag);
    if (tag.closing) endElement();
  }
  FreeStack(stack);
  CleanupNSInfoStore(declarations);
  if (replacements.GetCount() == 0) return xml;
  const AnsiStr out = Build(xml, replacements);
  CleanupLockInfoStore(replacements);
  changed = true;
  return out;
}

}  // namespace QivTP
