// MAPI's logon needs a profile where Outlook keeps them; its session opens an empty address book; a
// message file's recipient storages form its recipient table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/mapi.h"
#include "plat/registry.h"
#include "plat/storage.h"
#include "platform/testing/privatehome.h"

namespace {

// The comma expression evaluates PrivatePlaces() while the statics are initialised, before a test
// body can touch the registry; the bool only gives that call a place to run.
const bool g_sessionPlaces = (plattest::PrivatePlaces(), true);

constexpr const char16_t* kSessionOutlook = u"Software\\Microsoft\\Office\\16.0\\Outlook";

// Creates the key when it is absent, then writes one string value; a null name writes the key's
// unnamed value. The size is in bytes and counts the terminator: "Outlook" is (7 + 1) * 2 = 16. A
// failing ASSERT leaves only this helper, not the test that called it.
void SessionText(const std::u16string& path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class MapiLogon : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, and takes the Profiles subkeys with it, so a later test starts
  // without a default profile.
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kSessionOutlook); }
};

TEST_F(MapiLogon, WithoutAProfileTheLogonFailsAndWithTheDefaultOneItSucceeds) {
  // A non-null start value lets the check below show that a failed logon writes null instead of
  // leaving the pointer as it was.
  IMAPISession* session = reinterpret_cast<IMAPISession*>(1);
  const ULONG flags = MAPI_USE_DEFAULT | MAPI_EXTENDED | MAPI_NO_MAIL;
  EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, flags, &session), MAPI_E_LOGON_FAILED);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, flags, nullptr), MAPI_E_INVALID_PARAMETER);
  // A default that names no profile's key is no profile.
  SessionText(kSessionOutlook, u"DefaultProfile", u"Outlook");
  EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, flags, &session), MAPI_E_LOGON_FAILED);
  // The key itself makes the profile exist. From here on "Outlook" is valid both by name and as
  // the default, so the refusals that follow come from their arguments.
  SessionText(std::u16string(kSessionOutlook) + u"\\Profiles\\Outlook", nullptr, u"");
  // Without MAPI_USE_DEFAULT and a name there is still none to take.
  EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED, &session), MAPI_E_LOGON_FAILED);
  // A name with no key under Profiles. It is an array because the parameter is a non-const LPWSTR.
  char16_t other[] = u"Other";
  EXPECT_EQ(MAPILogonEx(0, reinterpret_cast<LPWSTR>(other), nullptr, MAPI_EXTENDED, &session), MAPI_E_LOGON_FAILED);
  // Joined to the Profiles path this name would point outside it, so it must be refused although a
  // profile called Outlook exists.
  char16_t climbing[] = u"..\\Outlook";
  EXPECT_EQ(MAPILogonEx(0, reinterpret_cast<LPWSTR>(climbing), nullptr, MAPI_EXTENDED, &session), MAPI_E_LOGON_FAILED);
  char16_t named[] = u"Outlook";
  ASSERT_EQ(MAPILogonEx(0, reinterpret_cast<LPWSTR>(named), nullptr, MAPI_EXTENDED, &session), S_OK);
  session->Release();
  // DefaultProfile was written before its key existed; now that both are there, the same call that
  // failed above succeeds.
  ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, flags, &session), S_OK);
  ASSERT_NE(session, nullptr);

  IAddrBook* book = nullptr;
  ASSERT_EQ(session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &book), S_OK);
  ASSERT_NE(book, nullptr);
  // QueryInterface hands out a reference of its own, which is released separately from book's.
  IUnknown* asked = nullptr;
  EXPECT_EQ(book->QueryInterface(IID_IAddrBook, reinterpret_cast<void**>(&asked)), S_OK);
  asked->Release();
  // Both outputs start with values that a lookup would not leave, so the null entry afterwards is
  // the call's own doing.
  ULONG type = 1;
  IUnknown* entry = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(book->OpenEntry(0, nullptr, nullptr, 0, &type, &entry), MAPI_E_NOT_FOUND);
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(book->ResolveName(0, 0, nullptr, nullptr), MAPI_E_NOT_FOUND);
  book->Release();
  // After the logoff the session opens nothing more; a second logoff is harmless.
  EXPECT_EQ(session->Logoff(0, 0, 0), S_OK);
  // book still holds the pointer released above; the failing call has to overwrite it with null,
  // which the next check confirms.
  EXPECT_EQ(session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &book), MAPI_E_INVALID_OBJECT);
  EXPECT_EQ(book, nullptr);
  EXPECT_EQ(session->Logoff(0, 0, 0), S_OK);
  // Logoff ends the session's use but not its lifetime: the reference from the logon still has to
  // be given back.
  session->Release();
}

// Writes one complete stream. The length comes from the string's size, so bytes may hold zeros, as
// the UTF-16 texts and property records here do.
void SessionStream(IStorage* storage, const char16_t* name, const std::string& bytes) {
  IStream* stream = nullptr;
  ASSERT_EQ(storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream), S_OK);
  ULONG wrote = 0;
  ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &wrote), S_OK);
  stream->Release();
}

// Puts a zero after each ASCII character, which gives UTF-16LE without a terminator: "Bob" becomes
// 42 00 6F 00 62 00.
std::string SessionUtf16(const char* text) {
  std::string bytes;
  for (const char* c = text; *c != 0; ++c) bytes += std::string(1, *c) + std::string(1, '\0');
  return bytes;
}

TEST(MessageRecipients, EachRecipientStorageIsARowNumberedInItsOrder) {
  // mkstemp replaces the X's and creates the file; STGM_CREATE below then overwrites it with an
  // empty compound file.
  char path[] = "/tmp/mapisession-XXXXXX";
  ASSERT_NE(mkstemp(path), -1);
  const std::u16string name(path, path + std::strlen(path));
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(reinterpret_cast<const WCHAR*>(name.c_str()),
                             STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root),
            S_OK);
  const char* const names[] = {"Bob Receiver", "Carol Copy"};
  for (int n = 0; n < 2; ++n) {
    IStorage* recipient = nullptr;
    const std::u16string storageName = n == 0 ? u"__recip_version1.0_#00000000" : u"__recip_version1.0_#00000001";
    ASSERT_EQ(root->CreateStorage(storageName.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                  &recipient),
              S_OK);
    // The digits in the stream's name are the property tag: property 0x3001, type 0x001F
    // (PT_UNICODE).
    SessionStream(recipient, u"__substg1.0_3001001F", SessionUtf16(names[n]));
    // The 8-byte header, then the recipient type.
    std::string properties(8, '\0');
    // Little-endian tag 0x0C150003, property 0x0C15 of type PT_LONG, then four bytes of flags,
    // then the value at offset 8: 1 for Bob, 2 for Carol. The bytes not listed are zero.
    const unsigned char record[16] = {0x03, 0x00, 0x15, 0x0C, 0x06, 0, 0, 0, static_cast<unsigned char>(n + 1)};
    properties.append(reinterpret_cast<const char*>(record), sizeof record);
    SessionStream(recipient, u"__properties_version1.0", properties);
    recipient->Release();
  }
  // A third one after a gap is not read.
  IStorage* stray = nullptr;
  // The storages are now 0, 1 and 3. Reading counts up and ends at the missing 2, so the table
  // must have two rows.
  ASSERT_EQ(root->CreateStorage(u"__recip_version1.0_#00000003", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                0, 0, &stray),
            S_OK);
  stray->Release();
  IMessage* message = nullptr;
  ASSERT_EQ(OpenIMsgOnIStg(nullptr, nullptr, nullptr, nullptr, MAPIGetDefaultMalloc(), nullptr, root, nullptr, 0, 0,
                           &message),
            S_OK);
  IMAPITable* table = nullptr;
  ASSERT_EQ(message->GetRecipientTable(MAPI_UNICODE, &table), S_OK);
  // Laid out like an SPropTagArray with room for three tags, so that its address can be cast to
  // one. The order here is the order of lpProps in each row.
  struct {
    ULONG cValues;
    ULONG aulPropTag[3];
  } columns{3, {PR_ROWID, PROP_TAG(PT_UNICODE, 0x3001u), PROP_TAG(PT_LONG, 0x0C15u)}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  // An ASSERT, because the loop below indexes two rows.
  ASSERT_EQ(rows->cRows, 2u);
  for (ULONG i = 0; i < 2; ++i) {
    // PR_ROWID is the number from the storage's name, so it counts from 0, while the recipient
    // type below counts from 1.
    EXPECT_EQ(rows->aRow[i].lpProps[0].Value.l, static_cast<LONG>(i));
    std::string shown;
    for (const WCHAR* c = rows->aRow[i].lpProps[1].Value.lpszW; c != nullptr && *c != 0; ++c) shown += static_cast<char>(*c);
    EXPECT_EQ(shown, names[i]);
    EXPECT_EQ(rows->aRow[i].lpProps[2].Value.l, static_cast<LONG>(i + 1));
  }
  FreeProws(rows);
  table->Release();
  message->Release();
  root->Release();
  std::remove(path);
}

}  // namespace
