// The link data object: its texts and descriptor built from the addresses, its fixed format list,
// and the server's HTML asked for through a real user context against the loopback server.
#include "clients/online/wincx/clipboard/linksource.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "clients/kro/base/utility/version.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "plat/clipboard.h"
#include "plat/oledata.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using QivGuiBase::AnsiStr;

// Evaluated for its side effect during static initialisation, so PrivatePlaces has run before the
// first test starts.
const bool g_linkSourcePlaces = (plattest::PrivatePlaces(), true);

const AnsiStr kLinkDomain("https://dms.example/zorel/");

std::vector<AnsiStr> LinkList(std::initializer_list<const char*> texts) {
  std::vector<AnsiStr> list;
  for (const char* text : texts) list.emplace_back(text);
  return list;
}

// Copies by length, so the result can be compared byte by byte with a rendered block.
std::string LinkS(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Keeps the low byte of each unit, so it suits the ASCII texts of the tests that use it; the one
// with an accented domain compares UTF-16 directly.
std::string Narrow16(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow += static_cast<char>(c);
  return narrow;
}

// Leaves ptd null and asks for the whole content, as the object's own list does; the medium can be
// changed to provoke refusals.
FORMATETC LinkEtc(UINT format, DWORD medium = TYMED_HGLOBAL) {
  FORMATETC etc{};
  etc.cfFormat = static_cast<CLIPFORMAT>(format);
  etc.dwAspect = DVASPECT_CONTENT;
  etc.lindex = -1;
  etc.tymed = medium;
  return etc;
}

// Gives the same number as the data object's own registration, because the name is the same.
UINT HtmlFormat() { return RegisterClipboardFormatA("HTML Format"); }
UINT DescriptorFormat() { return RegisterClipboardFormatA("Object Descriptor"); }

// The bytes GetData renders for the format; the result in hr.
std::string Rendered(IDataObject* object, UINT format, HRESULT& hr) {
  FORMATETC etc = LinkEtc(format);
  STGMEDIUM medium{};
  hr = object->GetData(&etc, &medium);
  // On failure the caller gets an empty string and has to look at hr; no rendered format is empty,
  // since at least a NUL is there.
  if (FAILED(hr)) return std::string();
  EXPECT_EQ(medium.tymed, TYMED_HGLOBAL);
  EXPECT_EQ(medium.pUnkForRelease, nullptr);
  const auto* at = static_cast<const char*>(GlobalLock(medium.hGlobal));
  // The length is the block's, not the distance to a NUL, so terminators and the zero bytes inside
  // the descriptor stay in the result.
  std::string bytes(at, GlobalSize(medium.hGlobal));
  GlobalUnlock(medium.hGlobal);
  // The null pUnkForRelease checked above makes this free the block itself.
  ReleaseStgMedium(&medium);
  return bytes;
}

// The fragment between the "HTML Format" markers.
std::string Fragment(const std::string& html) {
  const size_t start = html.find("<!--StartFragment-->");
  const size_t end = html.find("<!--EndFragment-->");
  if (start == std::string::npos || end == std::string::npos) return "<no fragment>";
  // 20 is the length of the start marker, so the cut begins right behind it and ends where the end
  // marker starts.
  return html.substr(start + 20, end - start - 20);
}

// Compares the prepared texts with the call address built from the same lists. The comma between
// identifiers appears there as %2C and the $ of a version tail as %24, while the names text stays
// unescaped, because it goes into the descriptor and not into HTML.
TEST(LinkSource, TheLinksAreMadeFromTheAddressesAndNamesOnlyWhenEveryAddressHasOne) {
  struct Case {
    const char* what;
    std::vector<AnsiStr> addresses, names;
    std::string html, text, names_text, argument;
  };
  // In the second case the counts match, so the empty name is allowed: its anchor shows the link
  // instead, and the names text ends in a comma and a space. In the third the empty address drops
  // out of links and argument, yet its name "Nothing" is still listed.
  const std::vector<Case> cases = {
      {"two addresses, one name: no name used",
       LinkList({"QOZ.1.1", "QOZ.1.2"}),
       LinkList({"Report"}),
       "<a href='https://dms.example/zorel/mx/QOZ.1.1'>https://dms.example/zorel/mx/QOZ.1.1</a><br/>"
       "<a href='https://dms.example/zorel/mx/QOZ.1.2'>https://dms.example/zorel/mx/QOZ.1.2</a>",
       "https://dms.example/zorel/mx/QOZ.1.1\r\nhttps://dms.example/zorel/mx/QOZ.1.2", "", "QOZ.1.1%2CQOZ.1.2"},
      {"names escaped, the version tail left out of the link",
       LinkList({"QOZ.1.3$17", "QOZ.1.4"}),
       LinkList({"A<b>&'c'", ""}),
       "<a href='https://dms.example/zorel/mx/QOZ.1.3'>A&lt;b&gt;&amp;&#39;c&#39;</a><br/>"
       "<a href='https://dms.example/zorel/mx/QOZ.1.4'>https://dms.example/zorel/mx/QOZ.1.4</a>",
       "https://dms.example/zorel/mx/QOZ.1.3\r\nhttps://dms.example/zorel/mx/QOZ.1.4", "A<b>&'c', ",
       "QOZ.1.3%2417%2CQOZ.1.4"},
      {"an empty address gives no link and no identifier",
       LinkList({"", "QOZ.1.5"}),
       LinkList({"Nothing", "Five"}),
       "<a href='https://dms.example/zorel/mx/QOZ.1.5'>Five</a>", "https://dms.example/zorel/mx/QOZ.1.5",
       "Nothing, Five", "QOZ.1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* source = new CX::DataTransferSource(kLinkDomain, AnsiStr("Zorel"), c.addresses, c.names, nullptr);
    EXPECT_EQ(Fragment(LinkS(source->GetLinkHtml())), c.html);
    EXPECT_EQ(Narrow16(source->GetLinkText()), c.text);
    EXPECT_EQ(Narrow16(source->GetNamesText()), c.names_text);
    EXPECT_EQ(LinkS(source->GetCallAddress()),
              "https://dms.example/zorel/qrndav/CALL?ACTION=QOZ.1.1001.1.87756&ARG=" + c.argument +
                  "&TYP=QOZ.1.1.1.11&pv=" + std::to_string(KroBase::KroVersionFull()));
    // Without server access the HTML offered is the one built here.
    HRESULT hr = E_FAIL;
    // The transport is null here, so FetchHtml gives up before any call and the prepared anchors
    // are rendered, followed by one NUL.
    const std::string html = Rendered(source, HtmlFormat(), hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(html, LinkS(source->GetLinkHtml()) + std::string(1, '\0'));
    source->Release();
  }
}

TEST(LinkSource, NoLinksGiveEmptyTextsAndNoServerCall) {
  // The single empty address yields no link, so every prepared text is empty although the address
  // list is not.
  auto* source = new CX::DataTransferSource(kLinkDomain, AnsiStr("Zorel"), LinkList({""}), {}, nullptr);
  EXPECT_EQ(source->GetCallAddress().GetLen(), 0u);
  EXPECT_EQ(source->GetLinkHtml().GetLen(), 0u);
  HRESULT hr = E_FAIL;
  // An empty text is still a valid rendering: the UTF-16 terminator takes 2 bytes, and the plain
  // and HTML ones below take 1.
  EXPECT_EQ(Rendered(source, CF_UNICODETEXT, hr), std::string(2, '\0'));
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Rendered(source, CF_TEXT, hr), std::string(1, '\0'));
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Rendered(source, HtmlFormat(), hr), std::string(1, '\0'));
  EXPECT_EQ(hr, S_OK);
  EXPECT_FALSE(source->FetchHtml());
  source->Release();
}

TEST(LinkSource, TheTextsAreUtf16AndUtf8WithTheirNul) {
  auto* source =
      new CX::DataTransferSource(AnsiStr("https://d\xC3\xA9.example/"), AnsiStr(""), LinkList({"QOZ.1.1"}), {}, nullptr);
  HRESULT hr = E_FAIL;
  const std::string wide = Rendered(source, CF_UNICODETEXT, hr);
  ASSERT_EQ(hr, S_OK);
  // The accented letter is one UTF-16 unit here but the two bytes C3 A9 in UTF-8, so a mix-up of
  // the two encodings would show in the size and in the bytes.
  const std::u16string expected = u"https://d\u00e9.example/mx/QOZ.1.1";
  // One unit more than the text for the NUL, at two bytes each; c_str() supplies the same NUL to
  // the comparison.
  ASSERT_EQ(wide.size(), (expected.size() + 1) * 2);
  EXPECT_EQ(std::memcmp(wide.data(), expected.c_str(), wide.size()), 0);
  EXPECT_EQ(Rendered(source, CF_TEXT, hr), std::string("https://d\xC3\xA9.example/mx/QOZ.1.1") + '\0');
  // A registered format the object does not render: the medium is fine, so the refusal names the
  // format.
  FORMATETC other = LinkEtc(RegisterClipboardFormatA("Rich Text Format"));
  STGMEDIUM medium{};
  EXPECT_EQ(source->GetData(&other, &medium), DV_E_CLIPFORMAT);
  // The reverse: the format is fine but the medium is not, and the medium is tested before
  // anything is rendered.
  FORMATETC stream = LinkEtc(CF_TEXT, TYMED_ISTREAM);
  EXPECT_EQ(source->GetData(&stream, &medium), DV_E_TYMED);
  EXPECT_EQ(source->GetData(nullptr, &medium), E_POINTER);
  source->Release();
}

// The descriptor: 52 bytes, then the names and the domain address as UTF-16 texts at their offsets.
TEST(LinkSource, TheObjectDescriptorHoldsTheNamesAndTheDomainAtTheirOffsets) {
  struct Case {
    const char* what;
    std::vector<AnsiStr> names;
    const char* domain;
    std::u16string names_text, domain_text;
  };
  // With both texts the names take 30 bytes from 52 and the domain 42 from 82, 124 in all. One
  // name for two addresses is dropped, so the domain moves up to 52 and the total is 94. Without a
  // domain its offset is 0 and the block ends at 82.
  const Case cases[] = {
      {"both texts", LinkList({"Report", "Budget"}), "https://dms.example/", u"Report, Budget", u"https://dms.example/"},
      {"no names (not one per address): the domain right after the header", LinkList({"Only"}), "https://dms.example/", u"",
       u"https://dms.example/"},
      {"no domain", LinkList({"Report", "Budget"}), "", u"Report, Budget", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* source =
        new CX::DataTransferSource(AnsiStr(c.domain), AnsiStr("Zorel"), LinkList({"QOZ.1.1", "QOZ.1.2"}), c.names, nullptr);
    HRESULT hr = E_FAIL;
    const std::string bytes = Rendered(source, DescriptorFormat(), hr);
    ASSERT_EQ(hr, S_OK);
    // An absent text takes no bytes at all, not even a terminator, hence the special case instead
    // of a plain size plus one.
    const size_t namesBytes = c.names_text.empty() ? 0 : (c.names_text.size() + 1) * 2;
    const size_t domainBytes = c.domain_text.empty() ? 0 : (c.domain_text.size() + 1) * 2;
    ASSERT_EQ(bytes.size(), 52u + namesBytes + domainBytes);
    OBJECTDESCRIPTOR descriptor;
    // Copied out because the string's buffer need not be aligned for the structure.
    std::memcpy(&descriptor, bytes.data(), 52);
    EXPECT_EQ(descriptor.cbSize, bytes.size());
    EXPECT_EQ(descriptor.dwDrawAspect, 1u);
    // Serves as the expected value for both runs of fields that must stay zero: 16 bytes of class
    // identifier, then 8 + 8 + 4 for extent, point and status.
    const std::string zeros(52, '\0');
    EXPECT_EQ(bytes.compare(offsetof(OBJECTDESCRIPTOR, clsid), 16, zeros, 0, 16), 0) << "class identifier";
    EXPECT_EQ(bytes.compare(offsetof(OBJECTDESCRIPTOR, sizel), 20, zeros, 0, 20), 0) << "extent, point, status";
    // Pins the layout that targets rely on: two 4-byte offsets at 44 and 48 close the header at
    // 52, where the first text begins.
    EXPECT_EQ(offsetof(OBJECTDESCRIPTOR, dwFullUserTypeName), 44u);
    EXPECT_EQ(offsetof(OBJECTDESCRIPTOR, dwSrcOfCopy), 48u);
    EXPECT_EQ(descriptor.dwFullUserTypeName, c.names_text.empty() ? 0u : 52u);
    EXPECT_EQ(descriptor.dwSrcOfCopy, c.domain_text.empty() ? 0u : 52u + namesBytes);
    if (!c.names_text.empty()) {
      EXPECT_EQ(std::memcmp(bytes.data() + 52, c.names_text.c_str(), namesBytes), 0);
    }
    if (!c.domain_text.empty()) {
      EXPECT_EQ(std::memcmp(bytes.data() + descriptor.dwSrcOfCopy, c.domain_text.c_str(), domainBytes), 0);
    }
    source->Release();
  }
}

TEST(LinkSource, RenderingIntoTheCallersBlockNeedsRoomAndLeavesASmallOneUntouched) {
  auto* source = new CX::DataTransferSource(kLinkDomain, AnsiStr(""), LinkList({"QOZ.1.1"}), {}, nullptr);
  const std::string text = "https://dms.example/zorel/mx/QOZ.1.1";
  FORMATETC etc = LinkEtc(CF_TEXT);
  STGMEDIUM medium{};
  medium.tymed = TYMED_HGLOBAL;
  // The text has 36 characters and needs 37 bytes, so this block lacks just the terminator.
  medium.hGlobal = GlobalAlloc(GMEM_MOVEABLE, text.size());
  // Filled with a known letter so that a partial write before the refusal would be noticed.
  std::memset(GlobalLock(medium.hGlobal), 'x', text.size());
  GlobalUnlock(medium.hGlobal);
  EXPECT_EQ(source->GetDataHere(&etc, &medium), STG_E_MEDIUMFULL) << "one byte short: the NUL";
  EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(medium.hGlobal)), text.size()), std::string(text.size(), 'x'));
  GlobalUnlock(medium.hGlobal);
  // GetDataHere does not take over the block, so the test frees it, here and at the end.
  GlobalFree(medium.hGlobal);

  // A block larger than needed is accepted; the string comparison stops at the NUL, so the spare
  // bytes behind it do not matter.
  medium.hGlobal = GlobalAlloc(GMEM_MOVEABLE, text.size() + 8);
  ASSERT_EQ(source->GetDataHere(&etc, &medium), S_OK);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(medium.hGlobal)), text.c_str());
  GlobalUnlock(medium.hGlobal);

  struct Case {
    DWORD asked, given;
    bool handle;
    HRESULT result;
  };
  // One case for each check ahead of the rendering: a choice of media in the request, a wrong
  // medium given, and the right medium without a block. The first would pass in GetData, which
  // tests a single bit.
  const Case cases[] = {
      {TYMED_HGLOBAL | TYMED_ISTREAM, TYMED_HGLOBAL, true, DV_E_TYMED},
      {TYMED_HGLOBAL, TYMED_ISTREAM, true, DV_E_TYMED},
      {TYMED_HGLOBAL, TYMED_HGLOBAL, false, E_HANDLE},
  };
  for (const Case& c : cases) {
    FORMATETC asked = LinkEtc(CF_TEXT, c.asked);
    STGMEDIUM given{};
    given.tymed = c.given;
    // The roomy block is used again, so that a refusal cannot come from its size.
    given.hGlobal = c.handle ? medium.hGlobal : nullptr;
    EXPECT_EQ(source->GetDataHere(&asked, &given), c.result) << c.asked << " " << c.given;
  }
  FORMATETC other = LinkEtc(RegisterClipboardFormatA("Rich Text Format"));
  EXPECT_EQ(source->GetDataHere(&other, &medium), DV_E_CLIPFORMAT);
  EXPECT_EQ(source->GetDataHere(nullptr, &medium), E_POINTER);
  GlobalFree(medium.hGlobal);
  source->Release();
}

// A target that trusts QueryGetData sees the plain texts alone; one that enumerates finds the HTML
// first and gets it rendered.
TEST(LinkSource, QueryGetDataTellsOnlyThePlainTextsWhileTheListStartsWithTheHtml) {
  auto* source = new CX::DataTransferSource(kLinkDomain, AnsiStr(""), LinkList({"QOZ.1.1"}), {}, nullptr);
  struct Case {
    UINT format;
    DWORD medium;
    HRESULT result;
  };
  // The second case offers two media and is accepted because the memory block is among them. The
  // HTML and descriptor cases answer S_FALSE although GetData would render them.
  const Case cases[] = {
      {CF_TEXT, TYMED_HGLOBAL, S_OK},          {CF_UNICODETEXT, TYMED_HGLOBAL | TYMED_ISTREAM, S_OK},
      {CF_TEXT, TYMED_ISTREAM, S_FALSE},       {HtmlFormat(), TYMED_HGLOBAL, S_FALSE},
      {DescriptorFormat(), TYMED_HGLOBAL, S_FALSE},
  };
  for (const Case& c : cases) {
    FORMATETC etc = LinkEtc(c.format, c.medium);
    EXPECT_EQ(source->QueryGetData(&etc), c.result) << c.format << " " << c.medium;
  }
  EXPECT_EQ(source->QueryGetData(nullptr), E_POINTER);

  IEnumFORMATETC* formats = nullptr;
  ASSERT_EQ(source->EnumFormatEtc(DATADIR_SET, &formats), S_OK) << "whatever the direction";
  // Room for six where four exist, so Next has to stop at the end, report 4 and return S_FALSE.
  FORMATETC items[6]{};
  // Starts at a value that cannot be right, so the check below proves that it was written.
  ULONG fetched = 99;
  EXPECT_EQ(formats->Next(6, items, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 4u);
  const UINT order[] = {HtmlFormat(), CF_UNICODETEXT, CF_TEXT, DescriptorFormat()};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i].cfFormat, order[i]);
    EXPECT_EQ(items[i].ptd, nullptr);
    EXPECT_EQ(items[i].dwAspect, DVASPECT_CONTENT);
    EXPECT_EQ(items[i].lindex, -1);
    EXPECT_EQ(items[i].tymed, TYMED_HGLOBAL);
  }
  formats->Release();
  HRESULT hr = E_FAIL;
  EXPECT_NE(Fragment(Rendered(source, HtmlFormat(), hr)).find("<a href="), std::string::npos);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(source->EnumFormatEtc(DATADIR_GET, nullptr), E_POINTER);
  source->Release();
}

// Follows one enumerator through its positions, with a clone taken half way; the later
// expectations depend on the earlier steps, so their order matters.
TEST(LinkSource, TheFormatListStepsSkipsResetsAndClonesAtItsPosition) {
  auto* formats = new CX::DataTransferFormats();
  FORMATETC item{};
  ULONG fetched = 7;
  EXPECT_EQ(formats->Next(0, nullptr, nullptr), S_OK) << "nothing asked, nothing delivered";
  // There is nowhere to put the item. This and the next refused call leave the position at 0, as
  // the HTML format delivered afterwards shows.
  EXPECT_EQ(formats->Next(1, nullptr, nullptr), E_POINTER);
  FORMATETC two[2]{};
  EXPECT_EQ(formats->Next(2, two, nullptr), E_POINTER) << "more than one needs the count back";
  ASSERT_EQ(formats->Next(1, &item, nullptr), S_OK);
  EXPECT_EQ(item.cfFormat, HtmlFormat());
  // Position 0 was delivered and 1 is skipped, so the list now stands at 2, the CF_TEXT entry.
  EXPECT_EQ(formats->Skip(1), S_OK);

  IEnumFORMATETC* copy = nullptr;
  ASSERT_EQ(formats->Clone(&copy), S_OK);
  // Moves the clone alone; the original stays at 2.
  ASSERT_EQ(copy->Next(1, &item, &fetched), S_OK);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(item.cfFormat, CF_TEXT) << "the clone starts where the original stood";
  copy->Release();

  // From position 2 only two entries are left, so asking for three reports S_FALSE and stops at 4.
  EXPECT_EQ(formats->Skip(3), S_FALSE);
  EXPECT_EQ(formats->Next(1, &item, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u) << "the skip past the end stays at the end";
  EXPECT_EQ(formats->Reset(), S_OK);
  // Skipping exactly to the end still succeeds; the next single step is the first that cannot be
  // made.
  EXPECT_EQ(formats->Skip(4), S_OK);
  EXPECT_EQ(formats->Skip(1), S_FALSE);
  formats->Reset();
  ASSERT_EQ(formats->Next(1, &item, &fetched), S_OK);
  EXPECT_EQ(item.cfFormat, HtmlFormat());

  // A value other than null shows that a refused interface also clears the output.
  void* face = reinterpret_cast<void*>(1);
  EXPECT_EQ(formats->QueryInterface(IID_IDataObject, &face), E_NOINTERFACE);
  EXPECT_EQ(face, nullptr);
  ASSERT_EQ(formats->QueryInterface(IID_IEnumFORMATETC, &face), S_OK);
  EXPECT_EQ(face, static_cast<IEnumFORMATETC*>(formats));
  // Gives back the reference taken by the successful QueryInterface, so the last Release in this
  // test can reach 0.
  formats->Release();
  EXPECT_EQ(formats->Clone(nullptr), E_POINTER);
  EXPECT_EQ(formats->Release(), 0u);
}

// A site of the test's: what it is asked for, and whether it answers with an object.
class LinkSite final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // With blank set, the site answers S_OK and leaves null behind, the contradiction that GetSite
    // has to turn into OLE_E_BLANK.
    if (riid == IID_IUnknown && !blank) {
      *object = this;
      AddRef();
    }
    return riid == IID_IUnknown ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  // Does not delete, because the sites live on the test's stack; the count is there to be looked
  // at.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
  // Starts at 1 for the test itself, so 2 means that the data object holds the site as well.
  int refs = 1;
  bool blank = false;
};

TEST(LinkSource, TheSiteIsKeptAndTheUnusedOperationsAnswerAsTheyShould) {
  auto* source = new CX::DataTransferSource(kLinkDomain, AnsiStr(""), LinkList({"QOZ.1.1"}), {}, nullptr);
  IObjectWithSite* sited = source;
  void* got = reinterpret_cast<void*>(1);
  // No site has been set yet, and the output must come back cleared in spite of its starting
  // value.
  EXPECT_EQ(sited->GetSite(IID_IUnknown, &got), E_UNEXPECTED);
  EXPECT_EQ(got, nullptr);
  LinkSite site, next;
  ASSERT_EQ(sited->SetSite(&site), S_OK);
  EXPECT_EQ(site.refs, 2);
  ASSERT_EQ(sited->GetSite(IID_IUnknown, &got), S_OK);
  EXPECT_EQ(got, &site);
  // GetSite handed out a reference; without giving it back, the later count of 1 would not be
  // reached.
  site.Release();
  // The site's own refusal comes through unchanged, in contrast to the blank answer tested next.
  EXPECT_EQ(sited->GetSite(IID_IDataObject, &got), E_NOINTERFACE);
  site.blank = true;
  EXPECT_EQ(sited->GetSite(IID_IUnknown, &got), OLE_E_BLANK);
  EXPECT_EQ(sited->GetSite(IID_IUnknown, nullptr), E_POINTER);
  ASSERT_EQ(sited->SetSite(&next), S_OK);
  EXPECT_EQ(site.refs, 1) << "the old site let go";
  EXPECT_EQ(next.refs, 2);

  IDataObject* data = nullptr;
  ASSERT_EQ(sited->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(data, static_cast<IDataObject*>(source));
  IUnknown* unknown = nullptr;
  ASSERT_EQ(data->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // Asked through IDataObject, the object still names its IObjectWithSite base as IUnknown, so
  // both routes lead to one identity.
  EXPECT_EQ(unknown, static_cast<IObjectWithSite*>(source));
  unknown->Release();
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(data->QueryInterface(IID_IDataObjectAsyncCapability, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(data->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  FORMATETC etc = LinkEtc(CF_TEXT), out{};
  STGMEDIUM medium{};
  DWORD connection = 0;
  // Not null on purpose: EnumDAdvise must clear it even though it is not implemented.
  IEnumSTATDATA* advises = reinterpret_cast<IEnumSTATDATA*>(1);
  EXPECT_EQ(data->GetCanonicalFormatEtc(&etc, &out), DATA_S_SAMEFORMATETC);
  EXPECT_EQ(data->GetCanonicalFormatEtc(&etc, nullptr), E_POINTER);
  EXPECT_EQ(data->SetData(&etc, &medium, FALSE), E_NOTIMPL);
  EXPECT_EQ(data->SetData(&etc, nullptr, FALSE), E_POINTER);
  // The cast is good enough here since DAdvise compares the sink with null and does not call it.
  EXPECT_EQ(data->DAdvise(&etc, 0, reinterpret_cast<IAdviseSink*>(&site), &connection), E_NOTIMPL);
  EXPECT_EQ(data->DAdvise(&etc, 0, nullptr, &connection), E_POINTER);
  EXPECT_EQ(data->DUnadvise(connection), E_UNEXPECTED);
  EXPECT_EQ(data->EnumDAdvise(&advises), E_NOTIMPL);
  EXPECT_EQ(advises, nullptr);
  EXPECT_EQ(data->EnumDAdvise(nullptr), E_POINTER);
  // Returns the reference from the QueryInterface above, which leaves the creator's one for the
  // Release that destroys the object.
  data->Release();
  EXPECT_EQ(source->Release(), 0u);
  EXPECT_EQ(next.refs, 1) << "the site is let go with the object";
}

// The server's HTML through a real user context: asked for once when it comes, again on every
// request for the HTML while it does not.
class LinkSourceFetch : public cxtest::ServerContextTest<> {
 protected:
  // Routes trace lines to the collector and empties it, so the counts in a test begin at zero.
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
  }
  void TearDown() override {
    // The base goes first, while the handler is still set, so lines traced during its clean-up are
    // caught too; the handler is global and must not outlast the test.
    cxtest::ServerContextTest<>::TearDown();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  // Needs OpenOnLoopback first, as it uses the server's address as domain and the context as
  // transport. The object does not own the context, so release it before the context goes.
  CX::DataTransferSource* Make() {
    return new CX::DataTransferSource(AnsiStr(server_->Url("/").c_str()), AnsiStr(""), LinkList({"QOZ.1.1", "QOZ.1.2"}),
                                      LinkList({"One", "Two"}), cx_);
  }
  // Counts the rendering calls by the start of their target, so other requests the context makes
  // do not disturb the number.
  size_t Calls() {
    size_t n = 0;
    for (const cxtest::LoopbackRequest& request : server_->Requests())
      if (request.method == "GET" && request.target.find("/qrndav/CALL?ACTION=QOZ.1.1001.1.87756&ARG=") == 0) ++n;
    return n;
  }
};

TEST_F(LinkSourceFetch, TheServersHtmlBodyIsOfferedAndAskedForOnce) {
  // The body is JSON inside the JSON script, which is why its quotes carry a backslash.
  OpenOnLoopback(R"({"answers": {"GET /qrndav/CALL": {"status": 200, "body": "{\"htmlbody\": \"<p>Two links</p>\"}"}}})",
                 AnsiStr("linker"), true);
  CX::DataTransferSource* source = Make();
  // The second round must be served from the kept answer; the count of one call below depends on
  // both rounds using the same object.
  for (int i = 0; i < 2; ++i) {
    HRESULT hr = E_FAIL;
    const std::string html = Rendered(source, HtmlFormat(), hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(Fragment(html), "<p>Two links</p>");
    EXPECT_EQ(html.back(), '\0');
  }
  EXPECT_EQ(Calls(), 1u);
  // A usable answer leaves no failure lines.
  EXPECT_EQ(QivNatTest::CountTraced("|DATA|"), 0u);
  source->Release();
}

TEST_F(LinkSourceFetch, AnAnswerWithoutHtmlOffersTheAnchorsAndIsAskedForAgain) {
  struct Case {
    const char* what;
    const char* script;
  };
  // The cases fail at different stages: the member is missing, empty or not a string, the text
  // does not parse, or there is no text at all. They must all end the same way, with the anchors
  // offered.
  const Case cases[] = {
      {"no htmlbody", R"({"answers": {"GET /qrndav/CALL": {"status": 200, "body": "{\"other\": 1}"}}})"},
      {"an empty one", R"({"answers": {"GET /qrndav/CALL": {"status": 200, "body": "{\"htmlbody\": \"\"}"}}})"},
      {"not a text", R"({"answers": {"GET /qrndav/CALL": {"status": 200, "body": "{\"htmlbody\": 5}"}}})"},
      {"no JSON", R"({"answers": {"GET /qrndav/CALL": {"status": 200, "body": "<html>"}}})"},
      {"a failure", R"({"answers": {"GET /qrndav/CALL": {"status": 500, "body": ""}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenOnLoopback(c.script, AnsiStr("linker"), true);
    // Cleared after opening, so that whatever was traced on the way and in the case before is not
    // counted.
    QivNatTest::ClearTraced();
    CX::DataTransferSource* source = Make();
    for (int i = 0; i < 2; ++i) {
      HRESULT hr = E_FAIL;
      const std::string html = Rendered(source, HtmlFormat(), hr);
      // A failed fetch does not fail the paste: the rendering succeeds with the prepared anchors.
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(Fragment(html), "<a href='" + server_->Url("/") + "mx/QOZ.1.1'>One</a><br/><a href='" +
                                    server_->Url("/") + "mx/QOZ.1.2'>Two</a>");
    }
    // Two renderings make two calls, as nothing was kept from the first.
    EXPECT_EQ(Calls(), 2u);
    EXPECT_EQ(QivNatTest::CountTraced("|DATA| fetch via|" + LinkS(source->GetCallAddress()) + "|"), 2u);
    EXPECT_EQ(QivNatTest::CountTraced("|DATA|  no html?|"), 2u);
    EXPECT_EQ(source->GetFetchedHtml().GetLen(), 0u);
    // Released ahead of the context, to which it holds a plain pointer.
    source->Release();
    cx_->Release();
    // Set to null so that neither the next opening nor TearDown finds a pointer that was already
    // given up.
    cx_ = nullptr;
    // Drops what the context stored, so the next case opens without it.
    KroBase::GetCXRegistry(url_, user_).RemoveKey();
  }
}

}  // namespace
