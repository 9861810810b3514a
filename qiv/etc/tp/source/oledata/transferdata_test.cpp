// Transfer data over data objects of the tests: what counts as offered, the reads of texts, URLs,
// raw bytes and pictures, and the small helpers for code that hands data out.
#include "qiv/etc/tp/source/oledata/transferdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/screen.h"
#include "platform/testing/dataobject.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/etc/tp/testing/traces.h"

namespace {

using plattest::Offer;
using plattest::TestDataObject;
using QivGuiBase::AnsiStr;
using QivGuiBase::Store;
using QivTest::S;
using QivTP::DataKind;
using QivTP::Formats;
using QivTP::TransferData;

// A transfer over a new data object of the offers; the object lives as long as the transfer.
struct Source {
  // The creator's reference is kept beside the one SetBase takes, so tests can pass the object
  // itself to the fetch functions.
  explicit Source(std::vector<Offer> offers) : object(new TestDataObject(std::move(offers))) { data.SetBase(object); }
  // This drops the creator's reference; the member data is destroyed after this body and drops the
  // second.
  ~Source() { object->Release(); }
  TestDataObject* object;
  TransferData data;
};

Offer Text(const std::u16string& text, DWORD media = TYMED_HGLOBAL) {
  Offer offer;
  offer.format = CF_UNICODETEXT;
  offer.media = media;
  offer.bytes = plattest::WideBytes(text);
  return offer;
}

TEST(TransferTests, WhatCountsAsOffered) {
  TransferData none;
  // Format 0 accepts any data, but without a base even that is false.
  EXPECT_FALSE(none.Test(DataKind()));
  EXPECT_FALSE(none.Test(QivTP::MediumAny));

  // A data object with no formats still is a base, so the two "any" tests hold, while the memory
  // test finds nothing in the enumeration.
  Source empty({});
  EXPECT_TRUE(empty.data.Test(DataKind()));
  EXPECT_TRUE(empty.data.Test(QivTP::MediumAny));
  EXPECT_FALSE(empty.data.Test(QivTP::MediumMemory));

  Offer unsure = Text(u"x");
  unsure.query = S_FALSE;  // not offered after all
  Source maybe({unsure});
  EXPECT_FALSE(maybe.data.Test(DataKind(QivTP::UniversalText)));
  EXPECT_FALSE(maybe.data.Test(QivTP::MediumText));
  AnsiStr text("kept");
  // The default kind reads Unicode text. The query's S_FALSE stops the fetch, and the text keeps
  // its value because it is assigned only after a successful read.
  EXPECT_FALSE(maybe.data.Read(text, DataKind()));
  EXPECT_EQ(S(text), "kept");

  Source streamed({Text(u"only a stream", TYMED_ISTREAM)});
  EXPECT_FALSE(streamed.data.Test(DataKind(QivTP::UniversalText)));  // text is asked for in global memory
  EXPECT_FALSE(streamed.data.Test(QivTP::MediumMemory));

  Offer html;
  html.format = Formats().html;
  html.bytes = "<b>x</b>";
  Source all({Text(u"t"), html});
  EXPECT_TRUE(all.data.Test(DataKind(QivTP::UniversalText)));
  EXPECT_TRUE(all.data.Test(DataKind(Formats().html)));
  EXPECT_TRUE(all.data.Test(QivTP::MediumMemory));
  // No file format is offered here; the Unicode text and the HTML are what make this true.
  EXPECT_TRUE(all.data.Test(QivTP::MediumFiles));
  // Numbers without a name, even those between the named 4 and 8, fall to the default branch,
  // though the data object offers plenty.
  for (int medium : {5, 6, 7, 9, -1}) EXPECT_FALSE(all.data.Test(static_cast<QivTP::DataMedium>(medium))) << medium;
}

TEST(TransferTests, SetBaseAnswersTheNewBaseAndCopiesShareIt) {
  auto* object = new TestDataObject({});
  TransferData data;
  EXPECT_EQ(data.SetBase(object), object);
  // One reference is the test's from creation, the other the transfer's.
  EXPECT_EQ(object->Refs(), 2u);
  {
    // The copy shares the object and adds a third reference, which goes at the end of this scope.
    TransferData copy(data);
    EXPECT_EQ(copy.GetBase(), object);
    EXPECT_EQ(object->Refs(), 3u);
  }
  EXPECT_EQ(data.SetBase(nullptr), nullptr);
  // Setting null released the base, so only the test's own reference is left to give back.
  EXPECT_EQ(object->Refs(), 1u);
  object->Release();
}

TEST(TransferReads, TextsRawBytesAndRegisteredKinds) {
  const DataKind custom(AnsiStr("QivTest.Custom"));
  // Registered formats start at 0xC000, so a lower number would mean that the registration failed.
  ASSERT_GE(custom.format, 0xC000u);
  // Format names are compared without regard to case, so both spellings yield the same number.
  EXPECT_EQ(DataKind(AnsiStr("qivtest.custom")).format, custom.format);
  Offer raw;
  raw.format = custom.format;
  raw.bytes = std::string("\x01\x02\x03\x04", 4);
  Source source({Text(u"gr\u00fc\u00df"), raw});
  AnsiStr text;
  ASSERT_TRUE(source.data.Read(text, DataKind()));
  // The two non-ASCII letters, one UTF-16 unit each, come back as two UTF-8 bytes each.
  EXPECT_EQ(S(text), "gr\xC3\xBC\xC3\x9F");
  unsigned char buffer[8];
  // The fill value shows that the four zeros after the block's four bytes are written by the read
  // and were not there before.
  std::memset(buffer, 0xEE, sizeof(buffer));
  ASSERT_TRUE(source.data.Read(buffer, 8, custom));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), std::string("\x01\x02\x03\x04\0\0\0\0", 8));
  // A raw read needs a definite format, so the default kind fails here although it works for
  // texts.
  EXPECT_FALSE(source.data.Read(buffer, 8, DataKind()));
  EXPECT_FALSE(source.data.Read(buffer, 8, DataKind(CF_HDROP)));
}

// One descriptor per name in a "FileGroupDescriptorW" block.
std::string Group(const std::vector<std::u16string>& names) {
  // The block is 4 bytes of count plus 592 per name, 596 for one name and 1188 for two. The zero
  // fill also terminates the names.
  std::string bytes(4 + names.size() * sizeof(FILEDESCRIPTORW), '\0');
  const uint32_t count = static_cast<uint32_t>(names.size());
  std::memcpy(bytes.data(), &count, 4);
  // Each name is placed 72 bytes into its descriptor, the first at byte 76 and the second at 668.
  for (size_t i = 0; i < names.size(); ++i)
    std::memcpy(bytes.data() + 4 + i * sizeof(FILEDESCRIPTORW) + 72, names[i].c_str(), names[i].size() * 2);
  return bytes;
}

// Index -1 suits formats that are offered whole; file contents are given index 0, the piece that
// the shortcut read asks for.
Offer Of(uint32_t format, const std::string& bytes, LONG index = -1) {
  Offer offer;
  offer.format = format;
  offer.bytes = bytes;
  offer.index = index;
  return offer;
}

TEST(TransferReads, UrlsFromShortcutsAndFromHtml) {
  const DataKind url(Formats().urlW);
  const std::string html = "Version:0.9\r\nStartHTML:0\r\nEndHTML:0\r\nStartFragment:900000\r\nEndFragment:900001\r\n"
                           "<a href='http://from-html/'>x</a>";
  const std::string shortcut = "[InternetShortcut]\r\nURL=http://from-shortcut/\r\n";
  Store<AnsiStr> urls;
  {
    // The wide URL format is missing, so the read falls back. The upper-case extension is folded
    // and accepted, and the shortcut wins over the HTML that is offered too.
    Source one({Of(Formats().fileGroupDescriptorW, Group({u"Link.URL"})), Of(Formats().fileContents, shortcut, 0),
                Of(Formats().html, html)});
    ASSERT_TRUE(one.data.Read(urls, url));
    ASSERT_EQ(urls.GetCount(), 1u);
    EXPECT_EQ(S(urls.GetValue(1)), "http://from-shortcut/");
  }
  {
    // The block is long enough, but its count is 2, so the shortcut contents are not used and the
    // link comes from the HTML.
    Source two({Of(Formats().fileGroupDescriptorW, Group({u"a.url", u"b.url"})), Of(Formats().fileContents, shortcut, 0),
                Of(Formats().html, html)});
    ASSERT_TRUE(two.data.Read(urls, url));
    ASSERT_EQ(urls.GetCount(), 1u);
    EXPECT_EQ(S(urls.GetValue(1)), "http://from-html/");  // the header's offsets lie outside: searched whole
  }
  {
    // When the URL format itself is offered, its UTF-16 text is read directly and no fallback is
    // needed.
    Source direct({Of(Formats().urlW, plattest::WideBytes(u"http://direct/"))});
    AnsiStr text;
    ASSERT_TRUE(direct.data.Read(text, url));
    EXPECT_EQ(S(text), "http://direct/");
  }
  // The extension is wrong and there is no HTML, so both fallbacks fail. The store still holds the
  // URL of the block before, which shows that a failed read clears it.
  Source nothing({Of(Formats().fileGroupDescriptorW, Group({u"a.txt"}))});
  EXPECT_FALSE(nothing.data.Read(urls, url));
  EXPECT_EQ(urls.GetCount(), 0u);
}

HENHMETAFILE TwoSquares() {
  // The string's embedded null parts application from title, and the literal's own terminator
  // supplies the second closing null.
  HDC rec = CreateEnhMetaFileW(nullptr, nullptr, nullptr, u"QivPaint\0Two squares\0");
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255)), red = CreateSolidBrush(RGB(255, 0, 0));
  SelectObject(rec, blue);
  PatBlt(rec, 0, 0, 4, 4, PATCOPY);
  SelectObject(rec, red);
  // Two squares of 4 pixels at 0 and 10 cover pixels 0 to 13 on both axes, with an unpainted gap
  // from 4 to 9.
  PatBlt(rec, 10, 10, 4, 4, PATCOPY);
  // Closing ends the recording context, which still has the red brush selected, so the brushes are
  // deleted only afterwards.
  HENHMETAFILE metafile = CloseEnhMetaFile(rec);
  DeleteObject(blue);
  DeleteObject(red);
  return metafile;
}

HBITMAP Solid(COLORREF color) {
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 3, 3);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HBRUSH brush = CreateSolidBrush(color);
  SelectObject(dc, brush);
  PatBlt(dc, 0, 0, 3, 3, PATCOPY);
  // The bitmap is selected out so that it can later be selected into another context, as Pixel
  // does.
  SelectObject(dc, old);
  DeleteObject(brush);
  DeleteDC(dc);
  return bitmap;
}

COLORREF Pixel(const QivGuiGui::Bitmap& bitmap, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap.GetHandle());
  const COLORREF c = GetPixel(dc, x, y);
  // The bitmap is given back before the context goes, so the next call can select it again.
  SelectObject(dc, old);
  DeleteDC(dc);
  return c;
}

TEST(TransferPictures, AMetafileIsDrawnOnWhiteElseTheBitmapIsTaken) {
  HENHMETAFILE metafile = TwoSquares();
  HBITMAP green = Solid(RGB(0, 128, 0));
  Offer picture, bitmap;
  picture.format = CF_ENHMETAFILE;
  picture.media = TYMED_ENHMF;
  picture.metafile = metafile;
  bitmap.format = CF_BITMAP;
  bitmap.media = TYMED_GDI;
  bitmap.bitmap = green;
  {
    // The bitmap comes first in the list, yet the blue and red pixels below prove that the
    // metafile is preferred whatever the order.
    Source both({bitmap, picture});
    QivGuiGui::Bitmap read;
    ASSERT_TRUE(both.data.Read(read, DataKind()));
    EXPECT_EQ(read.GetSize().width, 13);  // the bounds 0..13: right minus left
    EXPECT_EQ(Pixel(read, 1, 1), RGB(0, 0, 255));
    EXPECT_EQ(Pixel(read, 10, 10), RGB(255, 0, 0));  // played into the bounds: 14 pixels onto 13
    EXPECT_EQ(Pixel(read, 6, 6), RGB(255, 255, 255));  // the ground between the squares
    AnsiStr description;
    QivGuiGui::Bitmap again;
    ASSERT_TRUE(QivTP::FetchPicture(both.object, again, description));
    // Only the part before the first null is reported, not the title "Two squares".
    EXPECT_EQ(S(description), "QivPaint");
    QivGuiGui::Metafile kept;
    ASSERT_TRUE(both.data.Read(kept, DataKind()));
  }
  {
    Source only({bitmap});
    QivGuiGui::Bitmap read;
    ASSERT_TRUE(only.data.Read(read, DataKind()));
    // Pixel 2,2 is the far corner of the 3 by 3 bitmap, so the picture arrived in full.
    EXPECT_EQ(Pixel(read, 2, 2), RGB(0, 128, 0));
    QivGuiGui::Metafile none;
    // A bitmap is not turned into a metafile, so this read fails although the picture read
    // succeeds.
    EXPECT_FALSE(only.data.Read(none, DataKind()));
  }
  // The handles are deleted after both sources have ended, since the offers refer to them until
  // then.
  DeleteObject(green);
  DeleteEnhMetaFile(metafile);
}

TEST(TransferFetch, EachSingleMediumIsTriedWhenTheSetIsRefused) {
  Offer streamed;
  streamed.format = Formats().html;
  streamed.media = TYMED_ISTREAM;
  streamed.bytes = "abc";
  streamed.query = S_OK;
  Source source({streamed});
  STGMEDIUM medium{};
  // The set is 1, 4 and 8. Once it is refused as a whole, the single tries go upwards and the
  // stream, 4, is the first that can deliver.
  ASSERT_TRUE(QivTP::FetchFormat(Formats().html, QivTP::kContentMedia, source.object, medium, -1));
  EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_ISTREAM));
  ReleaseStgMedium(&medium);
  EXPECT_FALSE(QivTP::FetchFormat(CF_HDROP, QivTP::kContentMedia, source.object, medium, -1));
  // The medium was released just before, so this also shows that a failed fetch leaves it zeroed.
  EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_NULL));
  // A single medium leaves nothing to retry, so the stream offer does not answer a question about
  // global memory.
  EXPECT_FALSE(QivTP::QueryFormat(Formats().html, TYMED_HGLOBAL, source.object, -1));
}

TEST(ComHelpers, FormatsMatchAndMediaReleaseWhatTheyOwn) {
  const QivTP::ComFormat any(0, TYMED_HGLOBAL | TYMED_ISTREAM, DVASPECT_CONTENT | DVASPECT_ICON, -1);
  // Format 0 and index -1 match anything, and the stream, 4, lies within the media 5.
  EXPECT_TRUE(any.Includes(FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, 3, TYMED_ISTREAM}));
  // A storage is 8, which is outside 5, so a single foreign bit is enough to refuse.
  EXPECT_FALSE(any.Includes(FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, 3, TYMED_ISTORAGE}));
  // The aspects content and icon make 1 | 4; a thumbnail is 2 and not among them.
  EXPECT_FALSE(any.Includes(FORMATETC{CF_HDROP, nullptr, DVASPECT_THUMBNAIL, 3, TYMED_HGLOBAL}));
  const QivTP::ComFormat bitmap(CF_BITMAP);
  // No medium was given, so the constructor derives it from the format.
  EXPECT_EQ(bitmap.tymed, static_cast<DWORD>(TYMED_GDI));
  EXPECT_EQ(QivTP::ComFormat(CF_ENHMETAFILE).tymed, static_cast<DWORD>(TYMED_ENHMF));
  EXPECT_EQ(QivTP::ComFormat(CF_METAFILEPICT).tymed, static_cast<DWORD>(TYMED_MFPICT));
  EXPECT_TRUE(bitmap.IsEqual(FORMATETC{CF_BITMAP, nullptr, DVASPECT_CONTENT, -1, TYMED_GDI}));
  // Index 0 and -1 are different for equality, whereas Includes treats both as wildcards in the
  // pattern.
  EXPECT_FALSE(bitmap.IsEqual(FORMATETC{CF_BITMAP, nullptr, DVASPECT_CONTENT, 0, TYMED_GDI}));

  HGLOBAL kept = plattest::BlockOf("keep");
  auto* borrowed = new QivTP::ComMedium(kept, false, false, false);
  // The creator's reference is the only one, so this release destroys the object and runs its end.
  borrowed->Release();
  EXPECT_EQ(GlobalSize(kept), 4u);  // still the owner's
  // The same block is wrapped again, this time with release set, which hands its ownership to the
  // medium.
  auto* owned = new QivTP::ComMedium(kept, false, true, false);
  void* unknown = nullptr;
  // Neither refused query adds a reference, so the single release below still ends the object.
  EXPECT_EQ(owned->QueryInterface(IID_IDataObject, &unknown), E_NOINTERFACE);
  EXPECT_EQ(owned->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  owned->Release();
  EXPECT_EQ(GlobalSize(kept), 0u);  // freed with the medium

  HGLOBAL block = plattest::BlockOf("12345");
  {
    // Five bytes do not meet a minimum of 6: the lock is not taken, but the size is still
    // reported.
    QivTP::RawMemory small(block, 6);
    EXPECT_FALSE(small);
    EXPECT_EQ(small.GetSize(), 5u);
    // A minimum equal to the size is enough; only a smaller block is refused.
    QivTP::RawMemory memory(block, 5);
    ASSERT_TRUE(memory);
    EXPECT_EQ(std::string(static_cast<char*>(memory.GetData()), 5), "12345");
  }
  EXPECT_EQ(QivTP::MemorySize(nullptr), 0u);
  // The size passed in, 5, is below the minimum of 6, so the block is not locked at all.
  EXPECT_EQ(QivTP::MemoryLock(block, 5, 6), nullptr);
  EXPECT_FALSE(QivTP::MemoryUnlock(block, nullptr));
  GlobalFree(block);
}

TEST(TransferClipboardData, TheClipboardsObjectIsTheBase) {
  auto* object = new TestDataObject({Text(u"on the clipboard")});
  ASSERT_EQ(OleSetClipboard(object), S_OK);
  // Flushing puts the data itself on the clipboard, so the text can still be read after the test
  // releases its object.
  ASSERT_EQ(OleFlushClipboard(), S_OK);
  object->Release();
  TransferData clipboard(QivTP::TransferClipboard);
  AnsiStr text;
  ASSERT_TRUE(clipboard.Read(text, DataKind(QivTP::UniversalText)));
  EXPECT_EQ(S(text), "on the clipboard");
  TransferData other(static_cast<QivTP::TransferDataKind>(1));
  EXPECT_EQ(other.GetBase(), nullptr);
}

}  // namespace
