// Tests of the account load: section activation, names, the three password
// forms, limits, backup folders and the final pass.
#include "config/accounts.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "config/password_cipher.h"
#include "config/settings.h"
#include "core/digest.h"
#include "core/test_temp_dir.h"
#include "gtest/gtest.h"

namespace orvel {
namespace {

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp stops the test before it runs when no temporary folder could be made, so
    // Load never writes to a path built on an empty prefix.
    ASSERT_FALSE(dir_.path().empty());
    ResetToBuiltIn(&settings_, dir_.path());
  }

  // Each call rewrites the same file and loads it into a new table, so a test can call Load
  // several times and compare the results.
  AccountTable Load(const std::string& body) {
    std::string path = dir_.path() + "myaccount.ini";
    // Binary mode keeps the CR LF line ends of the text as written, and trunc replaces the file of
    // an earlier Load. The temporary stream closes at the end of the statement, before
    // LoadAccounts reads the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
    AccountTable t;
    LoadAccounts(path, settings_, &t);
    return t;
  }

  testing::TempDir dir_;
  Settings settings_;
};

// The table starts with a stale name so the test shows that a file that cannot be read still
// resets every entry. Valid kinds run from 1 to kAccountKinds, and ByKind gives null for 0 and 11.
TEST_F(AccountsTest, MissingFileLeavesEveryEntryEmpty) {
  AccountTable t;
  t.entries[0].user_name = "stale";
  LoadAccounts(dir_.path() + "none.ini", settings_, &t);
  for (int k = 1; k <= kAccountKinds; ++k) {
    const Account* a = t.ByKind(k);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind, k);
    EXPECT_EQ(a->user_name, "");
    EXPECT_EQ(a->out_level, -1);
    EXPECT_FALSE(a->active);
  }
  EXPECT_EQ(t.ByKind(0), nullptr);
  EXPECT_EQ(t.ByKind(11), nullptr);
  EXPECT_FALSE(t.memory_enabled);
}

TEST_F(AccountsTest, SectionsAndFields) {
  // One file mixes CR LF and LF line ends. Admin checks each field. Speed limit 200000000 is over
  // the bound and becomes 0, while child's 104857599 sits on the bound and is kept.
  // Access_nettype=1 shows up as local_only.
  AccountTable t = Load(
      "[User_admin]\r\nActive_Mode=1\r\nUser_Name=admin.BACK.BACK\r\nPass_Word=pw1\r\n"
      "Access_Level=9\r\nAccess_OutLevel=3\r\nAccess_upload=2\r\nAccess_speedlimit=200000000\r\n"
      "Access_nettype=1\r\nUser_Respcode=resp\r\n"
      "[User_guest]\nActive_Mode=0\nUser_Name=guest\nPass_Word=pw\n"
      "[User_friend]\nUser_Name=friend\nPass_Word=pw\n"
      "[User_child]\nActive_Mode=1\nUser_Name=kid\nPass_Word=pw\nAccess_speedlimit=104857599\n");
  const Account* admin = t.ByKind(kAccountAdmin);
  EXPECT_TRUE(admin->active);
  EXPECT_EQ(admin->user_name, "admin");
  EXPECT_EQ(admin->password, "pw1");
  EXPECT_EQ(admin->level, 9);
  EXPECT_EQ(admin->out_level, 3);
  EXPECT_EQ(admin->upload, 2);
  EXPECT_EQ(admin->speed_limit, 0);  // above 104857599: no limit
  EXPECT_EQ(admin->local_only, 1);
  EXPECT_EQ(admin->resp_code, "resp");
  // Active_Mode 0 or missing: ignored even with a name and password.
  EXPECT_EQ(t.ByKind(kAccountGuest)->user_name, "");
  EXPECT_EQ(t.ByKind(kAccountFriend)->user_name, "");
  EXPECT_EQ(t.ByKind(kAccountChild)->speed_limit, 104857599);
}

// SPass_Word is used when it decodes and wins over Pass_Word. "1234567" and an encoding of 65
// characters both fall back to Pass_Word. Dropping the first character of a valid encoding makes
// it undecodable.
TEST_F(AccountsTest, EncodedPasswordAndFallback) {
  std::string enc, too_long;
  ASSERT_TRUE(EncodePassword("from-spass", &enc));
  ASSERT_TRUE(EncodePassword(std::string(65, 'x'), &too_long));
  AccountTable t =
      Load("[User_admin]\nActive_Mode=1\nUser_Name=a\nSPass_Word=" + enc +
           "\nPass_Word=plain\n"
           "[User_temp]\nActive_Mode=1\nUser_Name=t\nSPass_Word=1234567\nPass_Word=plain7\n"
           "[User_parent]\nActive_Mode=1\nUser_Name=p\nSPass_Word=" +
           too_long +
           "\nPass_Word=pp\n"
           "[User_child]\nActive_Mode=1\nUser_Name=c\nSPass_Word=" +
           enc.substr(1) + "\n");
  EXPECT_EQ(t.ByKind(kAccountAdmin)->password, "from-spass");
  EXPECT_EQ(t.ByKind(kAccountTemp)->password, "plain7");
  EXPECT_EQ(t.ByKind(kAccountParent)->password, "pp");
  // Undecodable and no plain password: no password, so no name either.
  EXPECT_EQ(t.ByKind(kAccountChild)->password, "");
  EXPECT_EQ(t.ByKind(kAccountChild)->user_name, "");
}

// With account_sha256 set, Pass_Word256 must be the 64-character hex digest of the password
// followed by the salt. That digest itself becomes the stored password.
TEST_F(AccountsTest, Sha256Mode) {
  settings_.account_sha256 = true;
  std::string digest = AccountPasswordDigest("secret", settings_.account_salt);
  ASSERT_EQ(digest.size(), 64u);
  AccountTable t =
      Load("[User_admin]\nActive_Mode=1\nUser_Name=a\nPass_Word=secret\nPass_Word256=" + digest +
           "\n[User_friend]\nActive_Mode=1\nUser_Name=f\nPass_Word=secret\nPass_Word256=" +
           digest.substr(1) + "\n");
  EXPECT_EQ(t.ByKind(kAccountAdmin)->password, digest);
  // 63 characters: no password, the name goes, nobody can log in with it.
  EXPECT_EQ(t.ByKind(kAccountFriend)->password, "");
  EXPECT_EQ(t.ByKind(kAccountFriend)->user_name, "");
}

// Each section shows one rule of the final pass. An '@' removes the guest name but not the proxy
// name. A '|' or an empty password removes the name. The monitor has no password and still keeps
// its name.
TEST_F(AccountsTest, FinalPassNameRules) {
  AccountTable t = Load(
      "[User_guest]\nActive_Mode=1\nUser_Name=me@home\nPass_Word=pw\n"
      "[User_proxy]\nActive_Mode=1\nUser_Name=relay@home\nPass_Word=pw\n"
      "[User_monitor]\nActive_Mode=1\nUser_Name=watch\n"
      "[User_parent]\nActive_Mode=1\nUser_Name=mum|dad\nPass_Word=pw\n"
      "[User_temp]\nActive_Mode=1\nUser_Name=temp\nPass_Word=\n");
  EXPECT_EQ(t.ByKind(kAccountGuest)->user_name, "");
  EXPECT_EQ(t.ByKind(kAccountProxy)->user_name, "relay@home");
  EXPECT_EQ(t.ByKind(kAccountMonitor)->user_name, "watch");  // not part of the final pass
  EXPECT_EQ(t.ByKind(kAccountParent)->user_name, "");
  EXPECT_EQ(t.ByKind(kAccountTemp)->user_name, "");
}

TEST_F(AccountsTest, MemorySection) {
  // In the memory section the level is kept, while upload, name and password are forced empty or
  // zero. An alive time of 50 is replaced by 86400, and 7200 is kept.
  AccountTable t = Load(
      "[User_memory]\nActive_Mode=1\nAccess_Level=4\nAccess_upload=3\nUser_Name=x\n"
      "Pass_Word=y\nAccess_alivesecond=50\n");
  const Account* m = t.ByKind(kAccountMemory);
  EXPECT_TRUE(t.memory_enabled);
  EXPECT_EQ(m->level, 4);
  EXPECT_EQ(m->upload, 0);
  EXPECT_EQ(m->user_name, "");
  EXPECT_EQ(m->password, "");
  EXPECT_EQ(m->alive_seconds, 86400);
  EXPECT_EQ(Load("[User_memory]\nActive_Mode=1\nAccess_alivesecond=7200\n")
                .ByKind(kAccountMemory)
                ->alive_seconds,
            7200);
}

TEST_F(AccountsTest, BackupFolder) {
  std::string folder = dir_.path() + "bk";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  // Only Backup_dir changes between calls; the result is the admin's folder after the load.
  auto load_dir = [&](const std::string& value) {
    return Load("[User_admin]\nActive_Mode=1\nUser_Name=a\nPass_Word=p\nBackup_dir=" + value + "\n")
        .ByKind(kAccountAdmin)
        ->backup_dir;
  };
  // A valid folder comes back with exactly one trailing slash, and a doubled slash inside or at
  // the end collapses. Paths that are missing, shorter than 3 characters, relative or over-long
  // all give an empty folder.
  EXPECT_EQ(load_dir(folder), folder + "/");
  EXPECT_EQ(load_dir(dir_.path() + "/bk//"), folder + "/");
  EXPECT_EQ(load_dir(folder + "/missing"), "");
  EXPECT_EQ(load_dir("/a"), "");      // shorter than 3 characters
  EXPECT_EQ(load_dir("bk/rel"), "");  // not an absolute folder
  EXPECT_EQ(load_dir("/" + std::string(300, 'd')), "");
  // A folder given through a link is resolved once, at the load.
  std::error_code ec;
  // The error_code overload reports a refused link through the ASSERT message instead of throwing.
  std::filesystem::create_directory_symlink(folder, dir_.path() + "bk_link", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(load_dir(dir_.path() + "bk_link"), folder + "/");
}

// The first check uses the known SHA-256 of "abc" to show that the digest hashes the password
// followed by the salt, with no separator. In the last check, 190 + 20 = 210 bytes are cut to 199,
// so only 9 salt bytes count.
TEST(AccountDigest, Sha256OfPasswordAndSalt) {
  // SHA-256("abc") split into password and salt.
  EXPECT_EQ(AccountPasswordDigest("ab", "c"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(AccountPasswordDigest("pw", kDefaultCipherKey2),
            Sha256Hex(std::string("pw") + std::string(kDefaultCipherKey2)));
  // The input is limited to 199 bytes.
  EXPECT_EQ(AccountPasswordDigest(std::string(190, 'p'), std::string(20, 's')),
            Sha256Hex(std::string(190, 'p') + std::string(9, 's')));
}

}  // namespace
}  // namespace orvel
