// The stand-in Outlook's store kept in a file: a second run, in another process with the same home,
// finds the folders, contacts with their texts, properties and pictures, mails with attachments and
// recipients, deletions and entry ids the first run left, also when that run ended abruptly; a
// damaged file is refused and left alone; a store in memory leaves nothing behind. Beside it, the
// store object with its properties and the explorers that show folders.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "plat/mapi.h"
#include "plat/office.h"
#include "plat/variant.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/spawnself.h"

using QivPlat::Office::Host;
using QivPlat::Office::Hosts;
using QivPlat::Office::OutlookStoreKeeping;

namespace {

// The comma expression runs PrivatePlaces while the program's globals are set up, before any test
// body, so the home is settled before a host starts.
const bool g_ksPlaces = (plattest::PrivatePlaces(), true);

// A tag is the identifier in the high half and the type in the low half. The 001F of these two is
// PT_UNICODE, which KsProp needs because it reads the value as UTF-16 text.
constexpr ULONG kKsGivenName = 0x3A06001Fu;
constexpr ULONG kKsSurname = 0x3A11001Fu;
// A binary and a time property: one can hold zeros and line ends, the other is split into two
// 32-bit halves, so both try the store's encoding of values.
constexpr ULONG kKsBlob = PROP_TAG(PT_BINARY, 0x6601u);
constexpr ULONG kKsWhen = PROP_TAG(PT_SYSTIME, 0x0E06u);

// ASCII texts only.
std::string KsNarrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A property set of the test's own and its two names: a number and a text.
constexpr GUID kKsSet = {0x7A1B2C3Du, 0x4E5Fu, 0x6071u, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

// The tag the object's name has (create: made when missing); 0 when it has none.
ULONG KsNamedTag(QivPlat::IMemoryMapiProp* mapi, bool byNumber, bool create) {
  // Copies of the constants, because MAPINAMEID takes pointers to data that is not const. Both
  // must live until GetIDsFromNames has returned.
  GUID set = kKsSet;
  std::u16string text = u"QivKept";
  MAPINAMEID name{};
  name.lpguid = &set;
  if (byNumber) {
    name.ulKind = MNID_ID;
    name.Kind.lID = 0x8233;
  } else {
    name.ulKind = MNID_STRING;
    name.Kind.lpwstrName = text.data();
  }
  LPMAPINAMEID asked = &name;
  LPSPropTagArray tags = nullptr;
  ULONG tag = 0;
  // A name the object lacks comes back with the type PT_ERROR, and the function then returns 0.
  // Callers use just the identifier in the result and add the type of their value with PROP_TAG.
  if (mapi->GetIDsFromNames(1, &asked, create ? MAPI_CREATE : 0, &tags) == S_OK && tags != nullptr &&
      tags->cValues == 1 && PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR)
    tag = tags->aulPropTag[0];
  MAPIFreeBuffer(tags);
  return tag;
}

std::string KsHome() { return plattest::PrivatePlaces().home; }
// The path under the home where the tests expect the kept store; the damaged-file test writes its
// broken texts to this place.
std::string KsStoreFile() { return KsHome() + "/outlook/store.txt"; }

// A missing file reads as an empty string, so a caller that wants the file to exist must check
// that the text is not empty.
std::string KsRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces the content in binary mode and closes the file on return, so hosts started afterwards
// see the whole text.
void KsWrite(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Holds the result of one call and clears it at the end of the scope, so texts and objects in it
// are not leaked when an assertion leaves early.
struct KsOutcome {
  HRESULT hr = E_FAIL;
  VARIANT result;
  KsOutcome() { VariantInit(&result); }
  ~KsOutcome() { VariantClear(&result); }
  // Hands the object to the caller together with its reference. Marking the variant empty stops
  // the destructor from releasing it too; the pointer itself stays in the union and can still be
  // read. The caller must call Release.
  IDispatch* Object() {
    if (result.vt != VT_DISPATCH) return nullptr;
    result.vt = VT_EMPTY;
    return result.pdispVal;
  }
  std::u16string Text() const { return result.vt == VT_BSTR ? std::u16string(result.bstrVal) : u"<not text>"; }
};

// The BSTR belongs to the variant; KsCall clears its arguments, so these helpers can be written
// straight into an argument list.
VARIANT KsText(const std::u16string& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text.c_str());
  return v;
}
VARIANT KsLong(LONG n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}
// Takes a reference of its own because KsCall releases one when it clears the arguments. The
// caller's reference to the object stays valid.
VARIANT KsObject(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  object->AddRef();
  return v;
}

// A call with its arguments in parameter order (a put's value last, as the named argument).
void KsCall(KsOutcome& out, IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> arguments = {}) {
  // Invoke expects the arguments last to first. The copies share their strings and objects with
  // the originals, so only one of the two vectors may be cleared, and that is done below.
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  // A property put must name its value DISPID_PROPERTYPUT. Named arguments come first in the
  // array, and the value, last in parameter order, stands there after the reversal.
  DISPID named = DISPID_PROPERTYPUT;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &named : nullptr,
                    static_cast<UINT>(reversed.size()), put ? 1u : 0u};
  out.hr = object->Invoke(id, IID_NULL, 0, flags, &params, &out.result, nullptr, nullptr);
  for (VARIANT& a : arguments) VariantClear(&a);
}
// Asks as a method and as a property get at once, so the tests can use it for both. It returns
// null when the result is no object; otherwise the caller owns a reference.
IDispatch* KsGet(IDispatch* object, DISPID id, std::vector<VARIANT> arguments = {}) {
  KsOutcome out;
  KsCall(out, object, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(arguments));
  return out.Object();
}
std::u16string KsGetText(IDispatch* object, DISPID id) {
  KsOutcome out;
  KsCall(out, object, id, DISPATCH_PROPERTYGET);
  return out.Text();
}
LONG KsGetLong(IDispatch* object, DISPID id) {
  KsOutcome out;
  KsCall(out, object, id, DISPATCH_PROPERTYGET);
  // A boolean reads as 1 or 0. Any other type gives -99, a value no test expects, so a failed call
  // shows up as a mismatch.
  return out.result.vt == VT_I4 ? out.result.lVal : out.result.vt == VT_BOOL ? (out.result.boolVal ? 1 : 0) : -99;
}

// The namespace keeps working after the application's reference is released here; the caller
// releases the namespace.
IDispatch* KsNamespace(Hosts& hosts) {
  IDispatch* outlook = hosts.Application(Host::Outlook);
  IDispatch* space = KsGet(outlook, 0x110, {KsText(u"MAPI")});
  outlook->Release();
  return space;
}

// The folder of a number: a default one, or a made one found by its entry id.
IDispatch* KsFolder(Hosts& hosts, LONG folder) {
  // Goes through the entry id and the store id, as a client would, so default folders and made
  // ones are found in the same way. The caller releases the folder.
  IDispatch* space = KsNamespace(hosts);
  IDispatch* found = KsGet(space, 0x2108, {KsText(Hosts::FolderEntryId(folder)), KsText(Hosts::StoreId())});
  space->Release();
  return found;
}

IDispatch* KsItem(Hosts& hosts, const std::string& entryId) {
  IDispatch* space = KsNamespace(hosts);
  // The entry id is widened character by character, which fits because it is plain ASCII text.
  IDispatch* item = KsGet(space, 0x2109, {KsText(std::u16string(entryId.begin(), entryId.end()))});
  space->Release();
  return item;
}

// Reads one text property of an item. A missing object and a missing property give different
// marks, so a failed comparison tells which it was. The tag must have the type PT_UNICODE.
std::u16string KsProp(Hosts& hosts, const std::string& entryId, ULONG tag) {
  QivPlat::IMemoryMapiProp* mapi = hosts.MapiObject(entryId);
  if (mapi == nullptr) return u"<no object>";
  SPropTagArray tags{1, {tag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  std::u16string text = u"<none>";
  // A property that is not there comes back under a tag of the type PT_ERROR, so the tag is
  // compared before the value is read as a pointer.
  if (SUCCEEDED(mapi->GetProps(&tags, MAPI_UNICODE, &count, &values)) && count == 1 && values[0].ulPropTag == tag)
    text = values[0].Value.lpszW;
  MAPIFreeBuffer(values);
  mapi->Release();
  return text;
}

// What the first run made, as its process hands it to the second.
struct KsMade {
  // Stays 0 when the hand-over file could not be read, which the second run's test checks first.
  LONG folder = 0;
  std::string contact, mail, trashed, gone;
};

std::string KsMadeFile() { return KsHome() + "/made.txt"; }

// The first run: a made folder with a contact (its fields, name parts, binary and time properties and
// its picture), a mail with an attachment whose bytes hold line ends and zeros and with recipients,
// a mail in Deleted Items, one deleted for good and a made folder deleted; the store set as a cached
// primary mailbox.
KsMade KsMakeStore(Hosts& hosts) {
  // Runs in the child process. Its names, bytes and numbers are repeated as expectations in the
  // test of the second process, so the two must be changed together.
  KsMade made;
  // The capital A with diaeresis here and the surrogate pair in the mail's subject need the store
  // to keep UTF-16 units exactly.
  made.folder = hosts.AddFolder(10, u"Team \u00C4rzte");
  made.contact = hosts.AddContact(made.folder, u"Ada Lovelace", u"hint-1", u"cx-key");
  made.mail = hosts.AddMail(6, u"Report \U0001F600");
  made.trashed = hosts.AddMail(6, u"Old");
  made.gone = hosts.AddMail(6, u"Gone");
  const LONG dropped = hosts.AddFolder(made.folder, u"Dropped");
  const std::string picture = KsHome() + "/face.jpg";
  // The length is given because the bytes hold a zero, at which a plain string literal would end
  // after three. The 16 bytes are 15 written ones and the literal's closing zero.
  KsWrite(picture, std::string("\xFF\xD8\xFF\x00jpeg\r\nbytes", 16));
  // The 22 bytes are 21 written ones and the closing zero. A line end and a zero inside would
  // break a line-based file if they were written raw.
  hosts.AddAttachment(made.mail, u"notes.txt", u"notes.txt", std::string("line one\nline two\0end", 22));
  // The flags make this attachment hidden and locked, and both are checked again after the reload.
  hosts.AddAttachment(made.mail, u"inline.png", std::string("png"), 1, true, true);
  // Bob is resolved and gets an address entry; Carol is not, which covers both values of the
  // recipient record's flag.
  hosts.AddRecipient(made.mail, u"Bob", u"bob@example.org", true);
  hosts.AddRecipient(made.mail, u"Carol", u"carol@example.org", false);
  QivPlat::IMemoryMapiProp* mapi = hosts.MapiObject(made.contact);
  EXPECT_NE(mapi, nullptr);
  if (mapi != nullptr) {
    std::u16string given = u"Ada", surname = u"Lovelace";
    // A zero first and a line end last: the value survives only if its length is kept and its
    // bytes are encoded.
    std::string blob("\x00\x01\x02\n", 4);
    SPropValue values[4] = {};
    values[0].ulPropTag = kKsGivenName;
    values[0].Value.lpszW = given.data();
    values[1].ulPropTag = kKsSurname;
    values[1].Value.lpszW = surname.data();
    values[2].ulPropTag = kKsBlob;
    values[2].Value.bin = SBinary{4, reinterpret_cast<LPBYTE>(blob.data())};
    values[3].ulPropTag = kKsWhen;
    // FILETIME takes the low half first. The halves differ, so an exchange of the two would show.
    values[3].Value.ft = FILETIME{0x89ABCDEFu, 0x01D7F00Du};
    EXPECT_EQ(mapi->SetProps(4, values, nullptr), S_OK);
    // Two named properties, the text one made first: each keeps its identifier.
    const ULONG byText = KsNamedTag(mapi, false, true);
    // Made second, so its identifier is the later one. The number was not made first on purpose of
    // the check: a store that wrote the names in another order would not get the same identifiers
    // back.
    const ULONG byNumber = KsNamedTag(mapi, true, true);
    EXPECT_NE(byText, 0u);
    EXPECT_NE(byNumber, 0u);
    std::u16string kept = u"named text";
    SPropValue named[2] = {};
    named[0].ulPropTag = PROP_TAG(PT_UNICODE, PROP_ID(byText));
    named[0].Value.lpszW = kept.data();
    named[1].ulPropTag = PROP_TAG(PT_LONG, PROP_ID(byNumber));
    // A negative number, so the sign has to pass through the store's decimal form.
    named[1].Value.l = -7;
    EXPECT_EQ(mapi->SetProps(2, named, nullptr), S_OK);
    // The two tags in decimal with a blank between them, the text name first; the second process
    // splits them at that blank.
    KsWrite(KsHome() + "/named.txt", std::to_string(byText) + " " + std::to_string(byNumber));
    mapi->Release();
  }
  hosts.Run([&] {
    IDispatch* contact = KsItem(hosts, made.contact);
    ASSERT_NE(contact, nullptr);
    KsOutcome added;
    // The call takes the picture's path. Afterwards the contact has an attachment named
    // ContactPicture.jpg, which the second process looks for.
    KsCall(added, contact, 0xFABD, DISPATCH_METHOD, {KsText(std::u16string(picture.begin(), picture.end()))});
    EXPECT_EQ(added.hr, S_OK);
    KsOutcome named;
    // Replaces the "cx-key" given to AddContact, so the second run must find a value that was
    // changed after the item was made.
    KsCall(named, contact, 0x8050, DISPATCH_PROPERTYPUT, {KsText(u"cx-key-2")});
    contact->Release();
    // The last id stands twice: the first deletion moves a mail to Deleted Items, the second, of
    // the mail now lying there, removes it for good. The item is fetched anew each time by its
    // unchanged entry id.
    for (const std::string* id : {&made.trashed, &made.gone, &made.gone}) {
      IDispatch* item = KsItem(hosts, *id);
      ASSERT_NE(item, nullptr);
      KsOutcome deleted;
      KsCall(deleted, item, 0xF04A, DISPATCH_METHOD);
      EXPECT_EQ(deleted.hr, S_OK);
      item->Release();
    }
    // Deletes the folder made inside the first one. Its number must stay used, which the second
    // process tests with a new folder.
    IDispatch* folder = KsFolder(hosts, dropped);
    ASSERT_NE(folder, nullptr);
    KsOutcome deleted;
    KsCall(deleted, folder, 0xF045, DISPATCH_METHOD);
    EXPECT_EQ(deleted.hr, S_OK);
    folder->Release();
  });
  QivPlat::Office::OutlookStoreProperties store;
  store.displayName = u"Mailbox - Ada";
  store.exchangeType = 0;
  store.cached = true;
  store.dataFile = false;
  hosts.SetStoreProperties(store);
  return made;
}

TEST(StandInOutlookStoreChild, MakesTheStoreAndEndsAbruptly) {
  // This is the child's part, not a test by itself: without the variable that KsMadeByChild sets
  // it is skipped.
  if (std::getenv("QIVPLAT_TEST_OUTLOOK_STORE_CHILD") == nullptr) GTEST_SKIP();
  std::string error;
  auto hosts = Hosts::Start(error, OutlookStoreKeeping::InFile);
  ASSERT_NE(hosts, nullptr) << error;
  const KsMade made = KsMakeStore(*hosts);
  // Five lines in the order in which KsMadeByChild reads them: the folder, the contact, the mail,
  // the trashed mail and the mail deleted for good.
  KsWrite(KsMadeFile(), std::to_string(made.folder) + "\n" + made.contact + "\n" + made.mail + "\n" + made.trashed +
                            "\n" + made.gone + "\n");
  // No orderly end: what was made must already be in the file.
  std::fflush(nullptr);
  // _exit runs no destructors, so the hosts get no chance to save on the way out. It does not
  // flush stdio either, hence the fflush before it. The status 3 carries a failed expectation to
  // the parent.
  _exit(::testing::Test::HasFailure() ? 3 : 0);
}

// Runs the first run in a process of its own and waits for its end, so the store file is complete
// before the caller starts its hosts.
KsMade KsMadeByChild() {
  const pid_t child = plattest::SpawnSelf("StandInOutlookStoreChild.MakesTheStoreAndEndsAbruptly",
                                          {"QIVPLAT_TEST_OUTLOOK_STORE_CHILD=1"});
  EXPECT_GT(child, 0);
  int status = -1;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  // Both parts count: the child must have ended by itself, not by a signal, and with 0, which it
  // gives when none of its expectations failed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  KsMade made;
  std::ifstream in(KsMadeFile());
  std::string folder;
  std::getline(in, folder);
  // An empty or missing line gives 0, which the caller refuses.
  made.folder = std::atoi(folder.c_str());
  std::getline(in, made.contact);
  std::getline(in, made.mail);
  std::getline(in, made.trashed);
  std::getline(in, made.gone);
  return made;
}

TEST(StandInOutlookStore, ASecondProcessFindsWhatTheFirstLeftUnderTheSameEntryIds) {
  // Must come before the hosts start here, because they read the store file when they start.
  const KsMade made = KsMadeByChild();
  ASSERT_NE(made.folder, 0);
  ASSERT_FALSE(made.contact.empty());
  std::string error;
  auto hosts = Hosts::Start(error, OutlookStoreKeeping::InFile);
  ASSERT_NE(hosts, nullptr) << error;

  // Folders and where the items are, deletions included.
  EXPECT_EQ(hosts->NameOf(made.folder), u"Team \u00C4rzte");
  EXPECT_EQ(hosts->ParentOf(made.folder), 10);
  // The exact list also shows that the deleted subfolder has left nothing among the folder's
  // items.
  EXPECT_EQ(hosts->ItemsIn(made.folder), std::vector<std::string>{made.contact});
  EXPECT_EQ(hosts->ItemsIn(6), std::vector<std::string>{made.mail});
  EXPECT_EQ(hosts->ItemsIn(3), std::vector<std::string>{made.trashed}) << "deleted into Deleted Items";
  // The item has no folder any more and answers -1; item records allow this value for their
  // folder.
  EXPECT_EQ(hosts->FolderOf(made.gone), -1) << "deleted for good";
  // The contact's fields, name parts, other properties and picture.
  EXPECT_EQ(KsProp(*hosts, made.contact, kKsGivenName), u"Ada");
  EXPECT_EQ(KsProp(*hosts, made.contact, kKsSurname), u"Lovelace");
  EXPECT_EQ(KsProp(*hosts, made.contact, PR_MESSAGE_CLASS), u"IPM.Contact");
  // MapiObject gives a reference, released below after the named properties have been read as
  // well.
  QivPlat::IMemoryMapiProp* mapi = hosts->MapiObject(made.contact);
  ASSERT_NE(mapi, nullptr);
  // Every property, found by its tag.
  ULONG count = 0;
  LPSPropValue values = nullptr;
  ASSERT_EQ(mapi->GetProps(nullptr, MAPI_UNICODE, &count, &values), S_OK);
  // Returns a pointer into the array GetProps gave, so it must not be used after the
  // MAPIFreeBuffer below. Searching by tag keeps the test free of the order of the properties.
  auto find = [&](ULONG tag) -> const SPropValue* {
    for (ULONG i = 0; i < count; ++i)
      if (values[i].ulPropTag == tag) return &values[i];
    return nullptr;
  };
  const SPropValue* blob = find(kKsBlob);
  const SPropValue* when = find(kKsWhen);
  const SPropValue* entry = find(PR_ENTRYID);
  ASSERT_NE(blob, nullptr);
  ASSERT_NE(when, nullptr);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(blob->Value.bin.lpb), blob->Value.bin.cb),
            std::string("\x00\x01\x02\n", 4));
  EXPECT_EQ(when->Value.ft.dwLowDateTime, 0x89ABCDEFu);
  EXPECT_EQ(when->Value.ft.dwHighDateTime, 0x01D7F00Du);
  // The entry id property holds the same characters as the string the first process handed over.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(entry->Value.bin.lpb), entry->Value.bin.cb), made.contact);
  MAPIFreeBuffer(values);
  // The named properties under the identifiers they had, with their values.
  const std::string namedTags = KsRead(KsHome() + "/named.txt");
  // Asks without creating, so a name that was lost gives 0 instead of being made anew and passing
  // by chance.
  const ULONG byText = KsNamedTag(mapi, false, false), byNumber = KsNamedTag(mapi, true, false);
  // Compares identifiers, not whole tags. The first number is read up to the blank and the second
  // from behind it, in the order in which KsMakeStore wrote them.
  EXPECT_EQ(std::to_string(PROP_ID(byText)) + " " + std::to_string(PROP_ID(byNumber)),
            std::to_string(PROP_ID(std::stoul(namedTags))) + " " +
                std::to_string(PROP_ID(std::stoul(namedTags.substr(namedTags.find(' ') + 1)))));
  EXPECT_EQ(KsProp(*hosts, made.contact, PROP_TAG(PT_UNICODE, PROP_ID(byText))), u"named text");
  SPropTagArray numberTag{1, {PROP_TAG(PT_LONG, PROP_ID(byNumber))}};
  ASSERT_EQ(mapi->GetProps(&numberTag, MAPI_UNICODE, &count, &values), S_OK);
  EXPECT_EQ(values[0].Value.l, -7);
  MAPIFreeBuffer(values);
  mapi->Release();
  // An assertion that fails inside the function given to Run leaves just that function; the checks
  // after it still run.
  hosts->Run([&] {
    IDispatch* contact = KsItem(*hosts, made.contact);
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(KsGetText(contact, 0xF01E), std::u16string(made.contact.begin(), made.contact.end()));
    EXPECT_EQ(KsGetText(contact, 0x8051), u"hint-1");
    // The value put later, not the one AddContact was given.
    EXPECT_EQ(KsGetText(contact, 0x8050), u"cx-key-2");
    EXPECT_EQ(KsGetLong(contact, 0xFABF), 1) << "HasPicture";
    contact->Release();
    // The attachment's bytes come back whole.
    IDispatch* mail = KsItem(*hosts, made.mail);
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(KsGetText(mail, 0x37), u"Report \U0001F600");
    IDispatch* attachments = KsGet(mail, 0xF815);
    // Collections count from 1, so this is the first attachment added, the text file.
    IDispatch* attachment = KsGet(attachments, 0x51, {KsLong(1)});
    ASSERT_NE(attachment, nullptr);
    const std::string saved = KsHome() + "/saved.txt";
    KsOutcome written;
    KsCall(written, attachment, 0x68, DISPATCH_METHOD, {KsText(std::u16string(saved.begin(), saved.end()))});
    EXPECT_EQ(written.hr, S_OK);
    // All 22 bytes must be there, the zero in the middle and the one at the end included.
    EXPECT_EQ(KsRead(saved), std::string("line one\nline two\0end", 22));
    attachment->Release();
    // The hidden, locked one keeps its property object and its lock.
    IDispatch* inline_image = KsGet(attachments, 0x51, {KsLong(2)});
    ASSERT_NE(inline_image, nullptr);
    KsOutcome native;
    // The object in the result belongs to the outcome. QueryInterface takes a reference of its
    // own, which is why only attachmentProps is released.
    KsCall(native, inline_image, 0xF100, DISPATCH_PROPERTYGET);
    ASSERT_EQ(native.result.vt, VT_UNKNOWN);
    IMAPIProp* attachmentProps = nullptr;
    ASSERT_EQ(native.result.punkVal->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&attachmentProps)), S_OK);
    // The low half, 000B, is the type PT_BOOLEAN, so the value is read from the union's b member.
    SPropTagArray hidden{1, {0x7FFE000Bu}};
    ULONG hiddenCount = 0;
    LPSPropValue hiddenValue = nullptr;
    ASSERT_EQ(attachmentProps->GetProps(&hidden, 0, &hiddenCount, &hiddenValue), S_OK);
    EXPECT_EQ(hiddenValue[0].Value.b, 1);
    MAPIFreeBuffer(hiddenValue);
    attachmentProps->Release();
    KsOutcome deleted;
    KsCall(deleted, inline_image, 0x69, DISPATCH_METHOD);
    // Deleting a locked attachment must fail, which shows that the lock itself came back and not
    // only the attachment.
    EXPECT_TRUE(FAILED(deleted.hr)) << "locked";
    inline_image->Release();
    attachments->Release();
    // Recipients, the resolved one with its address entry.
    IDispatch* recipients = KsGet(mail, 0xF814);
    EXPECT_EQ(KsGetLong(recipients, 0x50), 2);
    IDispatch* bob = KsGet(recipients, 0x51, {KsLong(1)});
    IDispatch* carol = KsGet(recipients, 0x51, {KsLong(2)});
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(carol, nullptr);
    IDispatch* entry = KsGet(bob, 0x79);
    EXPECT_NE(entry, nullptr);
    if (entry != nullptr) entry->Release();
    // Carol was written as unresolved, so there is no address entry and KsGet returns null.
    EXPECT_EQ(KsGet(carol, 0x79), nullptr) << "unresolved";
    EXPECT_EQ(KsGetText(carol, 0x3001), u"Carol");
    bob->Release();
    carol->Release();
    recipients->Release();
    mail->Release();
  });
  const std::vector<std::u16string> pictures = hosts->Attachments(made.contact);
  EXPECT_EQ(pictures, std::vector<std::u16string>{u"ContactPicture.jpg"});
  // The store's own properties.
  const QivPlat::Office::OutlookStoreProperties store = hosts->StoreProperties();
  EXPECT_EQ(store.displayName, u"Mailbox - Ada");
  EXPECT_EQ(store.exchangeType, 0);
  EXPECT_TRUE(store.cached);
  EXPECT_FALSE(store.dataFile);
  // New entry ids and folders follow on from the first run's, never repeating one.
  const std::string next = hosts->AddMail(6, u"Next");
  // The deleted mails' ids are compared as well: an id once given must not come back for another
  // item.
  for (const std::string& old : {made.contact, made.mail, made.trashed, made.gone}) EXPECT_NE(next, old);
  const LONG folder = hosts->AddFolder(10, u"Another");
  // The first folder's number plus one went to the deleted folder. Greater than that means the
  // counter came from the file and was not worked out from the folders still there.
  EXPECT_GT(folder, made.folder + 1) << "past the deleted folder too";
}

// The order of the three starts matters: a kept store, one in memory, and a kept one again that
// must find exactly what the first left. The blocks end each set of hosts before the next begins.
TEST(StandInOutlookStore, AStoreInMemoryLeavesNoFileAndFindsNone) {
  std::string error;
  {
    auto hosts = Hosts::Start(error, OutlookStoreKeeping::InFile);
    ASSERT_NE(hosts, nullptr) << error;
    hosts->AddMail(6, u"Kept");
  }
  // Checked first, because a missing file reads as empty and two empty texts would pass the
  // comparison below.
  ASSERT_FALSE(KsRead(KsStoreFile()).empty());
  const std::string kept = KsRead(KsStoreFile());
  {
    // Without the second argument the store is kept in memory, even though a store file lies in
    // the home.
    auto hosts = Hosts::Start(error);
    ASSERT_NE(hosts, nullptr) << error;
    EXPECT_TRUE(hosts->ItemsIn(6).empty()) << "an in-memory store begins empty";
    hosts->AddMail(6, u"Not kept");
  }
  EXPECT_EQ(KsRead(KsStoreFile()), kept) << "and leaves the file alone";
  auto hosts = Hosts::Start(error, OutlookStoreKeeping::InFile);
  ASSERT_NE(hosts, nullptr) << error;
  // Exactly one mail: neither the first one lost nor the one from memory added. The count relies
  // on a home that held no store when the test began.
  ASSERT_EQ(hosts->ItemsIn(6).size(), 1u);
}

TEST(StandInOutlookStore, ADamagedStoreFileIsRefusedWithItsReasonAndLeftAsItIs) {
  std::string error;
  {
    auto hosts = Hosts::Start(error, OutlookStoreKeeping::InFile);
    ASSERT_NE(hosts, nullptr) << error;
    // A mail with an attachment gives the file the prop and attachment records that the cases
    // below alter.
    const std::string id = hosts->AddMail(6, u"Subject");
    hosts->AddAttachment(id, u"a.bin", u"a.bin", "data");
  }
  const std::string good = KsRead(KsStoreFile());
  ASSERT_NE(good.find("\nend\n"), std::string::npos);
  // Changes the first place where a text stands in a copy of the good file, so each case has one
  // defect. A text that is not found fails the test, as the case would otherwise try the good
  // file.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  // Each case meets a different check. Two characters less leave "en" without a line end; the cut
  // after the last full record leaves whole lines without an end record. The extra A gives the
  // display name 21 digits, no multiple of four. Folder 4096 is above 255, and the long text
  // record has ten words where eight are allowed.
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() - 2), "is not ended"},
      {"cut at a line", good.substr(0, good.find("\nend\n") + 1), "cut short"},
      {"another kind of file", replaced("QIVOUTLOOKSTORE 1", "QIVOUTLOOKSTORE 9"), "mark"},
      {"an unknown record", replaced("\nend\n", "\nsomething 1\nend\n"), "no record"},
      {"odd hex digits", replaced("\nattachment 1 0 ", "\nattachment 1 0 A"), "no attachment"},
      {"a property of a type not kept", replaced("\nprop ", "\nprop 0000000D 1\nprop "), "no property"},
      {"a folder number out of range", replaced("\nend\n", "\nfolder 4096 10 0 0 0 - -\nend\n"), "no folder"},
      {"too many words", replaced("\nend\n", "\ntext 1 2 3 4 5 6 7 8 9\nend\n"), "too many words"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KsWrite(KsStoreFile(), c.text);
    auto hosts = Hosts::Start(error, OutlookStoreKeeping::InFile);
    EXPECT_EQ(hosts, nullptr);
    // The message must name the file as well as the reason, so that whoever reads it knows which
    // file to look at.
    EXPECT_NE(error.find("store.txt"), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(KsRead(KsStoreFile()), c.text) << "the damaged file stays for the user to see";
    // Emptied so that a case that sets no message cannot pass with the one before.
    error.clear();
  }
  // The set of hosts refused started nothing: the good file starts again.
  KsWrite(KsStoreFile(), good);
  auto hosts = Hosts::Start(error, OutlookStoreKeeping::InFile);
  ASSERT_NE(hosts, nullptr) << error;
  EXPECT_EQ(hosts->ItemsIn(6).size(), 1u);
}

TEST(StandInOutlookStore, TheStoreAnswersItsPropertiesThroughItsFoldersAndTheNamespace) {
  std::string error;
  auto hosts = Hosts::Start(error);
  ASSERT_NE(hosts, nullptr) << error;
  // Collects five values from the store object: its name, its three settings and its file path. It
  // runs once with the defaults and once after SetStoreProperties, so the same path is tried in
  // both states.
  auto read = [&](std::vector<std::string>& out) {
    hosts->Run([&] {
      IDispatch* trash = KsFolder(*hosts, 3);
      ASSERT_NE(trash, nullptr);
      IDispatch* store = KsGet(trash, 0xFAD9);
      ASSERT_NE(store, nullptr);
      // The folder and its store must give the same store id, since a client passes that id on to
      // find folders again.
      EXPECT_EQ(KsGetText(store, 0x3108), KsGetText(trash, 0x3108)) << "the folders' StoreID";
      out.push_back(KsNarrow(KsGetText(store, 0x3001)));
      for (DISPID id : {0xFADA, 0xFADE, 0xFADF}) out.push_back(std::to_string(KsGetLong(store, id)));
      out.push_back(KsNarrow(KsGetText(store, 0xFADD)));
      store->Release();
      trash->Release();
      IDispatch* space = KsNamespace(*hosts);
      IDispatch* stores = KsGet(space, 0xFAC9);
      ASSERT_NE(stores, nullptr);
      EXPECT_EQ(KsGetLong(stores, 0x50), 1);
      IDispatch* first = KsGet(stores, 0x51, {KsLong(1)});
      // Uses the name the hosts report at the moment, so on the second run the store is looked up
      // by an empty name.
      IDispatch* named = KsGet(stores, 0x51, {KsText(hosts->StoreProperties().displayName)});
      EXPECT_NE(first, nullptr);
      EXPECT_NE(named, nullptr) << "found by its display name";
      if (first != nullptr) first->Release();
      if (named != nullptr) named->Release();
      stores->Release();
      space->Release();
    });
  };
  std::vector<std::string> before, after;
  read(before);
  // What a new store answers before anything is set: an in-memory store has no file path, hence
  // the empty last value.
  EXPECT_EQ(before, (std::vector<std::string>{"Personal Folders", "3", "0", "1", ""}));
  QivPlat::Office::OutlookStoreProperties cached;
  // An empty name is a real value here and must come back empty, not replaced by the default one.
  cached.displayName = u"";
  cached.exchangeType = 0;
  cached.cached = true;
  cached.dataFile = false;
  hosts->SetStoreProperties(cached);
  read(after);
  // The three middle values follow the settings made above: exchange type 0, cached and no data
  // file.
  EXPECT_EQ(after, (std::vector<std::string>{"", "0", "1", "0", ""}));
}

TEST(StandInOutlookStore, TheStoresNativeObjectOpensAFolderByTheFoldersNativeEntryId) {
  std::string error;
  auto hosts = Hosts::Start(error);
  ASSERT_NE(hosts, nullptr) << error;
  // A made folder and not a default one, so the entry id has to lead to a folder that exists only
  // in this store.
  const LONG made = hosts->AddFolder(6, u"Box");
  hosts->Run([&] {
    IDispatch* folder = KsFolder(*hosts, made);
    ASSERT_NE(folder, nullptr);
    IDispatch* store = KsGet(folder, 0xFAD9);
    ASSERT_NE(store, nullptr);
    KsOutcome nativeFolder, nativeStore;
    KsCall(nativeFolder, folder, 0xF100, DISPATCH_PROPERTYGET);
    KsCall(nativeStore, store, 0xF100, DISPATCH_PROPERTYGET);
    ASSERT_EQ(nativeFolder.result.vt, VT_UNKNOWN);
    ASSERT_EQ(nativeStore.result.vt, VT_UNKNOWN);
    IMAPIProp* props = nullptr;
    IMsgStore* msgStore = nullptr;
    // The native objects are answered as plain unknowns; the interface wanted is asked for and
    // adds a reference that is released at the end.
    ASSERT_EQ(nativeFolder.result.punkVal->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&props)), S_OK);
    ASSERT_EQ(nativeStore.result.punkVal->QueryInterface(IID_IMsgStore, reinterpret_cast<void**>(&msgStore)), S_OK);
    SPropTagArray tags{1, {PR_ENTRYID}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    ASSERT_EQ(props->GetProps(&tags, MAPI_UNICODE, &count, &values), S_OK);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(values[0].ulPropTag, PR_ENTRYID);
    // Copies only the length and the pointer. The bytes stay in the values buffer, so that is
    // freed after the last OpenEntry.
    const SBinary id = values[0].Value.bin;
    // Opened past the cache, as the move box opens a folder's server copy.
    ULONG type = 0;
    IUnknown* opened = nullptr;
    ASSERT_EQ(msgStore->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0x210, &type, &opened), S_OK);
    EXPECT_EQ(type, MAPI_FOLDER);
    IDispatch* same = nullptr;
    // The object opened by the native id also answers as an Outlook folder, so its entry id and
    // name can be compared with those of the folder it came from.
    ASSERT_EQ(opened->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&same)), S_OK);
    EXPECT_EQ(KsGetText(same, 0xF01E), Hosts::FolderEntryId(made));
    EXPECT_EQ(KsGetText(same, 0x3001), u"Box");
    same->Release();
    opened->Release();
    // Unknown ids and flags are refused.
    std::string other(reinterpret_cast<char*>(id.lpb), id.cb);
    // Changes the last character to another hexadecimal digit, so length and form stay right and
    // only the folder is unknown.
    other.back() = other.back() == 'F' ? 'E' : 'F';
    IUnknown* none = nullptr;
    EXPECT_EQ(msgStore->OpenEntry(static_cast<ULONG>(other.size()), reinterpret_cast<LPENTRYID>(other.data()), nullptr,
                                  0x210, &type, &none),
              MAPI_E_NOT_FOUND);
    EXPECT_EQ(msgStore->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0x80000000u, &type, &none),
              MAPI_E_UNKNOWN_FLAGS);
    // Neither refused call may have put an object into the out parameter.
    EXPECT_EQ(none, nullptr);
    MAPIFreeBuffer(values);
    msgStore->Release();
    props->Release();
    store->Release();
    folder->Release();
  });
}

// Records the window collection's NewExplorer events.
class KsWindowsSink final : public IDispatch {
 public:
  // Counts the events; the test reads it after the hosts' work is done.
  int opened = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    // The event interface is answered with the same object as IDispatch, since its events arrive
    // through Invoke.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kIid) {
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The sink lies on the test's stack, so the references are not counted and Release never deletes
  // it. The test must take the connection back before the sink goes out of scope.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    // Counts an event only when it brings exactly one object, the new window. Other events are
    // accepted and ignored.
    if (id == 0xF001 && params->cArgs == 1 && params->rgvarg[0].vt == VT_DISPATCH) ++opened;
    return S_OK;
  }
  // The interface id the test asks the connection point for; QueryInterface must know the same
  // one.
  static constexpr IID kIid = {0x00063078u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
};

TEST(StandInOutlookStore, ExplorersShowFoldersAndTheHostsRecordWhichInOrder) {
  std::string error;
  auto hosts = Hosts::Start(error);
  ASSERT_NE(hosts, nullptr) << error;
  const LONG made = hosts->AddFolder(10, u"Team");
  // With no explorer opened yet the current folder is already 6, while the list of shown folders
  // is empty: it records what was shown, not the default.
  EXPECT_EQ(hosts->CurrentFolder(), 6);
  EXPECT_TRUE(hosts->ShownFolders().empty());
  // Declared outside the function given to Run, so that it outlives the connection and can be read
  // afterwards.
  KsWindowsSink sink;
  hosts->Run([&] {
    IDispatch* outlook = hosts->Application(Host::Outlook);
    IDispatch* explorers = KsGet(outlook, 0x119);
    ASSERT_NE(explorers, nullptr);
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(explorers->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(KsWindowsSink::kIid, &point), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    // Opens the first explorer after the sink is connected, yet the final count of two events does
    // not include it.
    IDispatch* active = KsGet(outlook, 0x111);
    ASSERT_NE(active, nullptr);
    // CurrentFolder put as a put by reference, as the contact sync puts it.
    IDispatch* team = KsFolder(*hosts, made);
    ASSERT_NE(team, nullptr);
    KsOutcome put;
    // Both put flags together: KsCall names the value as for a plain put, and the explorer must
    // accept it.
    KsCall(put, active, 0x2101, DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF, {KsObject(team)});
    EXPECT_EQ(put.hr, S_OK);
    IDispatch* current = KsGet(active, 0x2200);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(KsGetText(current, 0xF01E), Hosts::FolderEntryId(made));
    current->Release();
    EXPECT_EQ(KsGetText(active, 0x2111), u"Team - Microsoft Outlook");
    KsOutcome notFolder;
    // A number is no folder, so the put must fail; the later checks show that the folder set
    // before is still the current one.
    KsCall(notFolder, active, 0x2101, DISPATCH_PROPERTYPUT, {KsLong(3)});
    EXPECT_TRUE(FAILED(notFolder.hr));
    // Explorers.Add opens one that shows its folder only at Display.
    IDispatch* contacts = KsFolder(*hosts, 10);
    IDispatch* added = KsGet(explorers, 0x5F, {KsObject(contacts)});
    ASSERT_NE(added, nullptr);
    // The added explorer counts in the collection at once, although its folder is not among the
    // shown ones until Display is called.
    EXPECT_EQ(KsGetLong(explorers, 0x50), 2);
    EXPECT_EQ(hosts->ShownFolders(), std::vector<LONG>{made});
    KsOutcome display;
    KsCall(display, added, 0x2104, DISPATCH_METHOD);
    EXPECT_EQ(display.hr, S_OK);
    added->Release();
    // A folder's Display opens and shows a new explorer.
    IDispatch* trash = KsFolder(*hosts, 3);
    KsOutcome shown;
    KsCall(shown, trash, 0x3104, DISPATCH_METHOD);
    EXPECT_EQ(shown.hr, S_OK);
    // The folder's own Display adds an explorer, so the collection now holds the active one, the
    // added one and this one.
    EXPECT_EQ(KsGetLong(explorers, 0x50), 3);
    IDispatch* third = KsGet(explorers, 0x51, {KsLong(3)});
    ASSERT_NE(third, nullptr);
    IDispatch* third_folder = KsGet(third, 0x2200);
    ASSERT_NE(third_folder, nullptr);
    EXPECT_EQ(KsGetText(third_folder, 0x3001), u"Deleted Items");
    third_folder->Release();
    third->Release();
    // Disconnected while the sink still exists, and before the objects are released.
    point->Unadvise(cookie);
    point->Release();
    container->Release();
    trash->Release();
    contacts->Release();
    team->Release();
    active->Release();
    explorers->Release();
    outlook->Release();
  });
  // One event from Explorers.Add and one from the folder's Display.
  EXPECT_EQ(sink.opened, 2);
  // Two explorers were displayed since, but the active one still shows the folder put into it.
  EXPECT_EQ(hosts->CurrentFolder(), made) << "the active explorer's";
  // The order of showing: the put on the active explorer, the Display of the added one with folder
  // 10, then folder 3. The entry for 10 comes from Display and not from Add.
  EXPECT_EQ(hosts->ShownFolders(), (std::vector<LONG>{made, 10, 3}));
}

}  // namespace
