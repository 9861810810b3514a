// Stored credentials in the file store, the session keyring and, under a session bus of its own with
// an unlocked keyring daemon, the desktop keyring: what is written is read back, what is sealed
// holds no secret byte in the clear, and a target lives in one store at a time.
#include "plat/wincred.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plat/error.h"
#include "platform/testing/privatehome.h"

namespace {

// The file store's tests run without a session bus; the keyring's test runs this program again under
// a bus of its own.
const bool g_placesSet = (plattest::PrivatePlaces(), std::getenv("QIVPLAT_TEST_KEYRING") == nullptr
                                                         ? unsetenv("DBUS_SESSION_BUS_ADDRESS") == 0
                                                         : true);

// True in the copy of this program that the keyring test starts under its own bus.
bool UnderKeyring() { return std::getenv("QIVPLAT_TEST_KEYRING") != nullptr; }

// Returns what the command prints on standard output, or an empty string if it cannot be started.
// The exit status is not passed on, so a caller who needs it has the command echo it.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The process id and a counter keep targets apart between tests and runs: "big" may become
// "big:4711:3".
std::u16string Unique(const char16_t* stem) {
  static int counter = 0;
  std::string tail = ":" + std::to_string(getpid()) + ":" + std::to_string(++counter);
  std::u16string out = stem;
  for (char c : tail) out.push_back(static_cast<char16_t>(c));
  return out;
}

// The structure's pointers are not const, hence the casts; CredWriteW takes it as const. An empty
// user is passed as null.
bool Write(const std::u16string& target, const std::u16string& user, const std::string& blob, DWORD persist) {
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<LPWSTR>(target.c_str());
  credential.UserName = user.empty() ? nullptr : const_cast<LPWSTR>(user.c_str());
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(blob.data()));
  credential.Persist = persist;
  return CredWriteW(&credential, 0) != FALSE;
}

struct Found {
  bool ok = false;
  std::string blob;
  std::u16string user;
  DWORD persist = 0;
};

// Copies everything into Found before CredFree, which wipes the blob and releases the block the
// pointers lead into.
Found Read(const std::u16string& target) {
  Found found;
  PCREDENTIALW credential = nullptr;
  found.ok = CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential) != FALSE;
  if (found.ok) {
    found.blob.assign(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    if (credential->UserName != nullptr) found.user = credential->UserName;
    found.persist = credential->Persist;
    CredFree(credential);
  }
  return found;
}

std::string Store() { return plattest::PrivatePlaces().home + "/credentials"; }

// Joins the key file as well as the records, so a search for clear text covers the whole
// directory. The iterator throws if the directory does not exist, so a record has to be written
// first.
std::string AllStoreBytes() {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(Store())) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    all += bytes.str();
  }
  return all;
}

TEST(Credentials, AMachineRecordIsSealedInPrivateFilesAndReadBack) {
  // Under the keyring the record would not go to the files this test looks at.
  if (UnderKeyring()) return;
  const std::u16string target = Unique(u"Server:443|Realm");
  const std::string secret = "{\"username\":\"bob\",\"password\":\"pw-7Hq2zX\"}";
  ASSERT_TRUE(Write(target, u"", secret, CRED_PERSIST_LOCAL_MACHINE));
  // Targets compare without regard to case.
  std::u16string other = target;
  // S becomes s, so both spellings fold to the same name and file.
  other[0] = u's';
  const Found found = Read(other);
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(found.blob, secret);
  EXPECT_TRUE(found.user.empty());
  EXPECT_EQ(found.persist, CRED_PERSIST_LOCAL_MACHINE);
  struct stat info {};
  ASSERT_EQ(stat(Store().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const auto& entry : std::filesystem::directory_iterator(Store())) {
    ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
  }
  const std::string bytes = AllStoreBytes();
  EXPECT_EQ(bytes.find("pw-7Hq2zX"), std::string::npos);
  EXPECT_EQ(bytes.find("bob"), std::string::npos);
  // A record that was tampered with reads as nothing. Its last byte is flipped, not set: a fixed
  // value is already there once in 256 records, which were then not tampered with.
  for (const auto& entry : std::filesystem::directory_iterator(Store())) {
    // The key is left alone, so the failed read below comes from the record's own tag check and
    // not from a wrong key.
    if (entry.path().extension() != ".cred") continue;
    std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(-1, std::ios::end);
    const int last = file.get();
    ASSERT_NE(last, std::char_traits<char>::eof()) << entry.path();
    // get moved the position past the byte, so it goes back by one. XOR with a nonzero value
    // changes any byte: 0x00 becomes 0x5A and 0x5A becomes 0x00.
    file.seekp(-1, std::ios::end);
    file.put(static_cast<char>(last ^ 0x5A));
  }
  EXPECT_FALSE(Read(target).ok);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
  // Deleting goes by file name and opens nothing, so the damaged record can still be removed.
  EXPECT_TRUE(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0));
}

// With a session bus and an unlocked keyring the record is the keyring's, not the file store's.
TEST(Credentials, AMachineRecordLandsInTheDesktopKeyringWhenOneAnswers) {
  // The test has two roles. The outer process starts this program again with a bus and an unlocked
  // keyring daemon and judges its output; the inner one, marked by QIVPLAT_TEST_KEYRING, goes on
  // to the checks below.
  if (!UnderKeyring()) {
    const std::string top = plattest::PrivatePlaces().home + "/../keyring";
    std::filesystem::create_directories(top);
    char self[4096] = {};
    // readlink adds no terminator; the zeroed array and the one byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The filter repeats this test's own name, so renaming the test means changing this string as
    // well. HOME and XDG_RUNTIME_DIR point at the test's own directory, which keeps the daemon
    // away from the user's real keyring.
    const std::string command = "env HOME=" + top + " XDG_RUNTIME_DIR=" + top +
                                " QIVPLAT_TEST_KEYRING=1 dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon "
                                "--unlock --components=secrets >/dev/null && " +
                                std::string(self) +
                                " --gtest_filter=Credentials.AMachineRecordLandsInTheDesktopKeyringWhenOneAnswers' 2>&1";
    const std::string out = Shell(command + "; echo exit=$?");
    // A filter that matches nothing can also exit with 0, so the count of one passed test is
    // checked besides the exit code.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    return;
  }
  // Counts record files only, since the key file may be there too, and gives 0 when the store
  // directory has not been made yet.
  auto fileRecords = [] {
    size_t n = 0;
    std::error_code ignored;
    if (std::filesystem::exists(Store(), ignored))
      for (const auto& entry : std::filesystem::directory_iterator(Store()))
        if (entry.path().extension() == ".cred") ++n;
    return n;
  };
  const size_t before = fileRecords();
  const std::u16string target = Unique(u"keyring:443|Realm");
  const std::string secret = "{\"username\":\"dave\",\"password\":\"kr-91xQ\"}";
  ASSERT_TRUE(Write(target, u"", secret, CRED_PERSIST_LOCAL_MACHINE));
  // An unchanged count shows that the write did not fall back to the file store.
  EXPECT_EQ(fileRecords(), before);
  std::string folded;
  // Folds as the library does, because the attribute and the label hold the folded target.
  // Narrowing to char loses nothing, as this target is all ASCII.
  for (char16_t c : target) folded.push_back(static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c));
  const std::string listed = Shell("secret-tool search --all target '" + folded + "' type 1 2>&1");
  EXPECT_NE(listed.find("label = qivplat credential " + folded), std::string::npos) << listed;
  // The keyring holds the record as hex, so the password does not appear as typed.
  EXPECT_EQ(listed.find("kr-91xQ"), std::string::npos) << listed;
  EXPECT_EQ(Read(target).blob, secret);
  EXPECT_TRUE(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0));
  EXPECT_EQ(Shell("secret-tool search --all target '" + folded + "' type 1 2>&1").find("label ="), std::string::npos);
}

TEST(Credentials, UserNamesPersistenceAndDeletion) {
  const std::u16string target = Unique(u"proxy:3128|");
  ASSERT_TRUE(Write(target, u"alice", "one", CRED_PERSIST_SESSION));
  Found found = Read(target);
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(found.user, u"alice");
  EXPECT_EQ(found.blob, "one");
  EXPECT_EQ(found.persist, CRED_PERSIST_SESSION);
  // The machine record replaces the session's.
  ASSERT_TRUE(Write(target, u"", "two", CRED_PERSIST_LOCAL_MACHINE));
  // The session store is asked first, so reading "two" shows that the write removed the session's
  // key; had it stayed, "one" would come back.
  found = Read(target);
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(found.blob, "two");
  EXPECT_EQ(found.persist, CRED_PERSIST_LOCAL_MACHINE);
  EXPECT_TRUE(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0));
  EXPECT_FALSE(Read(target).ok);
  EXPECT_FALSE(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
}

TEST(Credentials, BadRequestsAreRefused) {
  PCREDENTIALW credential = nullptr;
  const std::u16string tooLong(CRED_STORED_TARGET_NAME_LENGTH + 1, u'x');
  // Exactly the limit, to show that it is accepted while one unit more is refused.
  const std::u16string longest(CRED_STORED_TARGET_NAME_LENGTH, u'y');
  EXPECT_FALSE(CredReadW(tooLong.c_str(), CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(CredReadW(u"", CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_FALSE(CredReadW(u"t", 2, 0, &credential));
  EXPECT_FALSE(Write(tooLong, u"", "x", CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_FALSE(Write(Unique(u"big"), u"", std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 'b'), CRED_PERSIST_LOCAL_MACHINE));
  // CRED_PERSIST_NONE lies below CRED_PERSIST_SESSION, the lowest value CredWriteW takes.
  EXPECT_FALSE(Write(Unique(u"none"), u"", "x", CRED_PERSIST_NONE));
  // The file name is a hash, so even the longest target gives a name of ordinary length. This
  // target is the same in each run, so it is deleted at the end.
  ASSERT_TRUE(Write(longest, u"", "edge", CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(Read(longest).blob, "edge");
  EXPECT_TRUE(CredDeleteW(longest.c_str(), CRED_TYPE_GENERIC, 0));
}

TEST(Credentials, PackedBuffersRoundTripInSizeRounds) {
  DWORD size = 0;
  char16_t user[] = u"DOMAIN\\carol";
  char16_t password[] = u"s3cr\u00e9t";
  // A null buffer asks for the size: the call fails but fills in size for the second call.
  EXPECT_FALSE(CredPackAuthenticationBufferW(CRED_PACK_GENERIC_CREDENTIALS, user, password, nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_GT(size, 0u);
  std::string packed(size, '\0');
  ASSERT_TRUE(CredPackAuthenticationBufferW(CRED_PACK_GENERIC_CREDENTIALS, user, password,
                                            reinterpret_cast<BYTE*>(packed.data()), &size));
  char16_t name[4], domain[4], word[4];
  DWORD nameSize = 4, domainSize = 4, wordSize = 4;
  EXPECT_FALSE(CredUnPackAuthenticationBufferW(0, packed.data(), size, name, &nameSize, domain, &domainSize, word,
                                               &wordSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Sizes count the terminator: "carol" needs 5 + 1, "DOMAIN" 6 + 1 and the password 6 + 1, its
  // accented letter being one UTF-16 unit. All exceed the 4 units offered.
  EXPECT_EQ(nameSize, 6u);
  EXPECT_EQ(domainSize, 7u);
  EXPECT_EQ(wordSize, 7u);
  char16_t bigName[16], bigDomain[16], bigWord[16];
  ASSERT_TRUE(CredUnPackAuthenticationBufferW(0, packed.data(), size, bigName, &nameSize, bigDomain, &domainSize,
                                              bigWord, &wordSize));
  EXPECT_EQ(std::u16string(bigName), u"carol");
  EXPECT_EQ(std::u16string(bigDomain), u"DOMAIN");
  EXPECT_EQ(std::u16string(bigWord), u"s3cr\u00e9t");
  // A buffer that is not a packed one, or cut short, is refused.
  EXPECT_FALSE(CredUnPackAuthenticationBufferW(0, packed.data(), size - 2, bigName, &nameSize, bigDomain, &domainSize,
                                               bigWord, &wordSize));
  // The cut of two bytes is one UTF-16 unit. The error differs from the one for small output
  // arrays, so a caller can tell bad input from a need for more room.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
