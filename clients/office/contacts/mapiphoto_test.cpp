// Contact photos between the stand-in Outlook's contacts and real state files: what a local change
// records in uc, which synchronised photo is found, how dc keeps one photo, and how a photo is put on
// a contact.
#include "clients/office/contacts/mapiphoto.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/office/contacts/mapifolder.h"
#include "clients/office/contacts/mapisync.h"
#include "plat/office.h"
#include "plat/variant.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"

using namespace OxAddIn;
using QivPlat::Office::Host;
using QivPlat::Office::Hosts;

namespace {

const bool g_photoPlaces = (plattest::PrivatePlaces(), true);

std::mutex g_photoLock;
std::vector<std::string> g_photoLines;
bool PhotoRecord(const char* line) {
  std::lock_guard<std::mutex> hold(g_photoLock);
  g_photoLines.emplace_back(line);
  return true;
}

std::vector<std::string>& PhotoMade() {
  static std::vector<std::string> made;
  return made;
}
std::string PhotoScratch() {
  // Made before the handler is registered, so it is still there when the handler runs.
  std::vector<std::string>& made = PhotoMade();
  static const bool registered = std::atexit([] {
    std::error_code ignored;
    for (const std::string& folder : PhotoMade()) std::filesystem::remove_all(folder, ignored);
  }) == 0;
  (void)registered;
  std::string pattern = (std::filesystem::temp_directory_path() / "contactphoto_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  made.push_back(pattern);
  return pattern;
}

std::string PhotoRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void PhotoWrite(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

VARIANT PhotoText(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

class ContactPhotos : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(g_photoLock);
      g_photoLines.clear();
    }
    QivGuiTrace::TraceSetStrHandler(&PhotoRecord);
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    root_ = PhotoScratch();
    const Directory base{AnsiStr(root_.c_str())};
    folder_.Initialize(false, Directory(base, AnsiStr("ds")), Directory(base, AnsiStr("dc")),
                       Directory(base, AnsiStr("uc")), Directory(base, AnsiStr("us")));
    book_ = hosts_->AddFolder(10, u"Friends");
    contact_ = hosts_->AddContact(book_, u"Bert", u"abc", u"[example.test][anna]");
  }
  void TearDown() override {
    hosts_.reset();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  static size_t Traced(const std::string& part) {
    std::lock_guard<std::mutex> hold(g_photoLock);
    size_t n = 0;
    for (const std::string& l : g_photoLines) n += l.find(part) != std::string::npos;
    return n;
  }
  // Runs work with the contact's object, on the hosts' thread.
  template <typename Work>
  void WithContact(Work work) {
    hosts_->Run([&] {
      IDispatch* application = hosts_->Application(Host::Outlook);
      VARIANT mapi = PhotoText(u"MAPI");
      DISPPARAMS one{&mapi, nullptr, 1, 0};
      VARIANT space;
      VariantInit(&space);
      ASSERT_EQ(application->Invoke(0x110, IID_NULL, 0, DISPATCH_METHOD, &one, &space, nullptr, nullptr), S_OK);
      VariantClear(&mapi);
      application->Release();
      const std::u16string id(contact_.begin(), contact_.end());
      VARIANT entry = PhotoText(id.c_str());
      DISPPARAMS byId{&entry, nullptr, 1, 0};
      VARIANT item;
      VariantInit(&item);
      ASSERT_EQ(space.pdispVal->Invoke(0x2109, IID_NULL, 0, DISPATCH_METHOD, &byId, &item, nullptr, nullptr), S_OK);
      VariantClear(&entry);
      VariantClear(&space);
      ASSERT_EQ(item.vt, VT_DISPATCH);
      work(item.pdispVal);
      VariantClear(&item);
    });
  }
  unsigned Process(bool photoSeen) {
    unsigned result = 99;
    WithContact([&](IDispatch* contact) {
      result = MapiSync::ProcessLocalPhotoChanges(folder_, AnsiStr("abc-vcf"), contact, photoSeen);
    });
    return result;
  }
  std::string Dc(const char* name) const { return root_ + "/dc/" + name; }
  std::string Uc(const char* name) const { return root_ + "/uc/" + name; }

  std::unique_ptr<Hosts> hosts_;
  std::string root_;
  MapiFolder folder_;
  LONG book_ = 0;
  std::string contact_;
};

TEST_F(ContactPhotos, APictureIsRecordedOnlyWhenItsAttachmentChangedAndThenOnlyWhenItDiffers) {
  hosts_->AddAttachment(contact_, u"notes.txt", u"notes.txt", "not a photo");
  hosts_->AddAttachment(contact_, u"CONTACTPICTURE.JPG", u"CONTACTPICTURE.JPG", "new photo");
  // Without the change seen: nothing, "unchanged".
  EXPECT_EQ(Process(false), 0u);
  EXPECT_FALSE(std::filesystem::exists(Uc("abc-vcf.jpg")));
  EXPECT_EQ(Traced("|SYMA|photo      |abc-vcf.jpg|unchanged|"), 1u);
  // Seen: the first attachment of the photo's name, in any case, is the photo; the other is skipped.
  EXPECT_EQ(Process(true), 1u);
  EXPECT_EQ(PhotoRead(Uc("abc-vcf.jpg")), "new photo");
  EXPECT_EQ(Traced("|SYMA|photo      |SKIP|non-photo attachment|notes.txt|"), 1u);
  EXPECT_EQ(Traced("|SYMA|photo    uc|abc-vcf.jpg|modified|"), 1u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ + "/uc"), std::filesystem::directory_iterator()),
            1) << "nothing is left beside the change file";
  // The same photo as the synchronised one: the pending change is dropped.
  PhotoWrite(Dc("abc-vcf.jpg"), "new photo");
  EXPECT_EQ(Process(true), 0u);
  EXPECT_FALSE(std::filesystem::exists(Uc("abc-vcf.jpg")));
}

TEST_F(ContactPhotos, AFailedSaveOfThePhotoKeepsThePhotoStillWaitingForUpload) {
  hosts_->AddAttachment(contact_, u"ContactPicture.jpg", u"ContactPicture.jpg", "newer photo");
  PhotoWrite(Uc("abc-vcf.jpg"), "pending photo");
  hosts_->Fail("Outlook.Attachment", 0x68, E_FAIL, u"Cannot save the attachment.");
  EXPECT_EQ(Process(true), 0u);
  EXPECT_EQ(PhotoRead(Uc("abc-vcf.jpg")), "pending photo");
  EXPECT_EQ(Traced("|SYMA|           |assign photo|"), 1u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ + "/uc"), std::filesystem::directory_iterator()),
            1);
  // Once the save works, the newer photo replaces it.
  hosts_->ClearFailures();
  EXPECT_EQ(Process(true), 1u);
  EXPECT_EQ(PhotoRead(Uc("abc-vcf.jpg")), "newer photo");
}

TEST_F(ContactPhotos, ARemovedPictureIsRecordedEmptyOnlyWhereAPhotoWasSynchronised) {
  struct Case {
    const char* what;
    const char* dc;  // null: no dc photo
    unsigned result;
    bool emptyChange;
  } cases[] = {
      {"no dc photo", nullptr, 0, false},
      {"an empty dc photo", "", 0, false},
      {"a dc photo", "old photo", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_ + "/dc");
    std::filesystem::remove_all(root_ + "/uc");
    if (c.dc != nullptr) PhotoWrite(Dc("abc-vcf.png"), c.dc);
    PhotoWrite(Uc("abc-vcf.jpg"), "pending photo");
    EXPECT_EQ(Process(false), c.result);
    EXPECT_EQ(std::filesystem::exists(Uc("abc-vcf.jpg")), c.emptyChange);
    if (c.emptyChange) {
      EXPECT_EQ(std::filesystem::file_size(Uc("abc-vcf.jpg")), 0u);
    }
  }
  EXPECT_EQ(Traced("|empty|was empty before|"), 2u);
  EXPECT_EQ(Traced("|SYMA|photo    uc|abc-vcf.jpg|empty|was non-empty before|"), 1u);
}

TEST_F(ContactPhotos, FindPhotoPrefersPngThenJpgGifBmp) {
  const Directory dc{AnsiStr((root_ + "/dc").c_str())};
  EXPECT_FALSE(FindPhoto(dc, AnsiStr("abc-vcf"), nullptr).GetName().IsValid());
  PhotoWrite(Dc("abc-vcf.bmp"), "b");
  EXPECT_EQ(FindPhoto(dc, AnsiStr("abc-vcf"), nullptr).GetTail(), AnsiStr("abc-vcf.bmp"));
  PhotoWrite(Dc("abc-vcf.jpg"), "j");
  PhotoWrite(Dc("abc-vcf.png"), "p");
  EXPECT_EQ(FindPhoto(dc, AnsiStr("abc-vcf"), nullptr).GetTail(), AnsiStr("abc-vcf.png"));
  EXPECT_EQ(FindPhoto(dc, AnsiStr("abc-vcf"), ".jpg").GetTail(), AnsiStr("abc-vcf.jpg"));
  EXPECT_FALSE(FindPhoto(dc, AnsiStr("abc-vcf"), ".gif").GetName().IsValid());
}

TEST_F(ContactPhotos, UpdatePhotoKeepsOnlyTheGivenPhotoAndAnEmptyPathRemovesThemAll) {
  // An address book's dc directory, below the root's.
  const Directory dc{AnsiStr((root_ + "/dc/N1").c_str())};
  for (const char* kind : {"bmp", "gif", "png", "jpg"})
    PhotoWrite(Dc(("N1/abc-vcf." + std::string(kind)).c_str()), kind);
  PhotoWrite(root_ + "/in/abc-vcf.JPG", "server photo");
  AnsiStr error;
  const File kept = MapiFolder::UpdatePhoto(error, dc, AnsiStr("abc-vcf"),
                                            File(AnsiStr((root_ + "/in/abc-vcf.JPG").c_str())));
  EXPECT_FALSE(error.IsValid()) << error.GetStr();
  EXPECT_EQ(kept.GetTail(), AnsiStr("abc-vcf.JPG"));
  EXPECT_EQ(PhotoRead(Dc("N1/abc-vcf.JPG")), "server photo");
  for (const char* gone : {"abc-vcf.bmp", "abc-vcf.gif", "abc-vcf.png"})
    EXPECT_FALSE(std::filesystem::exists(Dc("N1/") + gone));
  EXPECT_EQ(Traced("|MAPI|obsolete|dc|abc-vcf.png|"), 1u);
  const File none = MapiFolder::UpdatePhoto(error, dc, AnsiStr("abc-vcf"), File());
  EXPECT_FALSE(none.GetName().IsValid());
  EXPECT_FALSE(std::filesystem::exists(Dc("N1/abc-vcf.jpg")));
}

TEST_F(ContactPhotos, AssignPhotoPutsOrRemovesThePictureAndSavesOnlyWhenThereWasSomethingToDo) {
  unsigned saved = 0;
  WithContact([&](IDispatch* contact) { EXPECT_FALSE(AssignPhoto(File(), contact, saved)); });
  EXPECT_EQ(saved, 0u) << "no picture to remove: not saved";
  PhotoWrite(root_ + "/in/abc-vcf.jpg", "server photo");
  WithContact([&](IDispatch* contact) {
    EXPECT_TRUE(AssignPhoto(File(AnsiStr((root_ + "/in/abc-vcf.jpg").c_str())), contact, saved));
  });
  EXPECT_EQ(saved, 1u);
  EXPECT_EQ(hosts_->Attachments(contact_), std::vector<std::u16string>{u"ContactPicture.jpg"});
  WithContact([&](IDispatch* contact) { EXPECT_TRUE(AssignPhoto(File(), contact, saved)); });
  EXPECT_EQ(saved, 2u);
  EXPECT_TRUE(hosts_->Attachments(contact_).empty());
  // A failing save is traced and not counted.
  hosts_->Fail("Outlook.MailItem", 0xF048, E_FAIL, u"The item cannot be saved.");
  WithContact([&](IDispatch* contact) {
    EXPECT_FALSE(AssignPhoto(File(AnsiStr((root_ + "/in/abc-vcf.jpg").c_str())), contact, saved));
  });
  EXPECT_EQ(saved, 2u);
  EXPECT_EQ(Traced("|SYMA|           |save photo|"), 1u);
}

}  // namespace
