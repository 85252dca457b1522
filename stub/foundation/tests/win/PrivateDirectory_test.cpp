/*
 * Exercises the Windows private-directory helpers against real folders under a scratch directory
 * per test. A PrivateDirectory either Creates a fresh folder named from a prefix plus sixteen hex
 * digits or Adopts an existing one. It holds the folder so it cannot be moved, and either Removes
 * it with its contents or only lets go of it when it ends. Access::AdminOnly folders and files are
 * checked by reading back their access lists with AllowedEntries and comparing them with
 * kAdminOnly, tolerating file systems that keep no lists. WriteUniqueFile and UnpredictableNumber
 * are checked for fresh names and distinct values.
 */
#include "foundation/win/PrivateDirectory.h"
#include "foundation/win/UniqueFile.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "foundation/tests/win/TestSupport.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/SystemEnvironment.h"

using namespace testsupport;

namespace {

// True when path is base, one backslash, then prefix followed by exactly sixteen upper-case hex
// digits. For example, prefix SETUP_ needs a name of 6 + 16 = 22 characters after the separator.
// The first compare also rejects a path that merely starts with base but has no separator after
// it.
bool IsOurName(const std::string& path, const std::string& base, const std::string& prefix) {
  if (path.compare(0, base.size() + 1, base + "\\") != 0) return false;
  const std::string name = path.substr(base.size() + 1);
  return name.size() == prefix.size() + 16 && name.compare(0, prefix.size(), prefix) == 0 &&
         name.find_first_not_of("0123456789ABCDEF", prefix.size()) == std::string::npos;
}

using Entries = std::set<std::pair<WELL_KNOWN_SID_TYPE, bool>>;  // who, may write

// The allowing entries of a descriptor's access list.
Entries AllowedEntries(PSECURITY_DESCRIPTOR descriptor, bool& isProtected) {
  Entries entries;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  // isProtected reports whether the descriptor blocks inheritance from the parent, and callers
  // also use it as the sign that the file system keeps access lists at all.
  isProtected = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  // A missing or null access list yields an empty set, which never equals kAdminOnly.
  if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || !acl) return entries;
  // Any one of these bits counts as write access, so an entry granting only read and execute is
  // recorded as not able to write.
  const DWORD write = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE |
                      FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    // Only access-allowed entries count; denying entries and every other kind are skipped.
    if (!GetAce(acl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    bool known = false;
    // Each allowing entry is matched against the three principals of interest. Two entries for the
    // same principal with different write rights both land in the set and so make it differ from
    // kAdminOnly.
    for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinBuiltinUsersSid}) {
      if (IsWellKnownSid(&ace->SidStart, type)) {
        entries.insert({type, (ace->Mask & write) != 0});
        known = true;
      }
    }
    // Any other principal is folded into WinNullSid, so one stray entry for an unlisted account is
    // enough to break the comparison.
    if (!known) entries.insert({WinNullSid, (ace->Mask & write) != 0});
  }
  return entries;
}

// The expected admin-only result: system and administrators may write, users may only read, and no
// other principal appears.
const Entries kAdminOnly = {{WinLocalSystemSid, true}, {WinBuiltinAdministratorsSid, true}, {WinBuiltinUsersSid, false}};

}  // namespace

TEST(PrivateDirectory, NewUnguessableNamesHeldUntilRemovedWithTheirTree) {
  const std::string base = ScratchDir("private");
  std::set<std::string> names;
  {
    PrivateDirectory a, b;
    // The base is given once with a trailing backslash and once without; both must yield the same
    // naming, as IsOurName checks below.
    ASSERT_TRUE(a.Create(base + "\\", "SETUP_", Access::Inherited));
    ASSERT_TRUE(b.Create(base, "SETUP_", Access::Inherited));
    for (const PrivateDirectory* d : {&a, &b}) {
      EXPECT_TRUE(IsOurName(d->Path(), base, "SETUP_")) << d->Path();
      EXPECT_TRUE(Exists(d->Path()));
      names.insert(d->Path());
    }
    // Two creations with the same prefix must give different names.
    EXPECT_EQ(names.size(), 2u);
    // Held: nobody renames it from under the program.
    EXPECT_FALSE(MoveFileA(a.Path().c_str(), (base + "\\moved").c_str()));
    ASSERT_TRUE(CreateDirectoryA((a.Path() + "\\sub").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(a.Path() + "\\sub\\f.txt", "f"));
    // Remove deletes the folder together with the sub folder and file written into it, and clears
    // Path.
    a.Remove();
    EXPECT_EQ(a.Path(), "");
    // Only let go, not deleted, when the holder ends.
  }
  std::vector<std::string> left;
  for (const std::string& n : names) if (Exists(n)) left.push_back(n);
  // Only b's folder remains once both objects end: a was removed, b was only let go.
  ASSERT_EQ(left.size(), 1u);
  // Attributes::Clear lets DeleteTree remove the scratch base together with what b left behind.
  EXPECT_TRUE(DeleteTree(base, Attributes::Clear));
}

TEST(PrivateDirectory, AdminOnlyAccessListsLetOnlyAdministratorsAndSystemWrite) {
  // Both the folder and the file access strings are parsed as SDDL, and each must give exactly the
  // admin-only entries and be protected.
  for (const char* access : {kAdminOnlyFolderAccess, kAdminOnlyFileAccess}) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(access, SDDL_REVISION_1, &descriptor, nullptr));
    bool isProtected = false;
    EXPECT_EQ(AllowedEntries(descriptor, isProtected), kAdminOnly) << access;
    EXPECT_TRUE(isProtected) << "nothing inherited from the parent: " << access;
    // The descriptor from the conversion is allocated by the system and freed with LocalFree.
    LocalFree(descriptor);
  }
  // Where the file system keeps access lists (not under Wine), the folder's.
  const std::string base = ScratchDir("private-acl");
  PrivateDirectory folder;
  ASSERT_TRUE(folder.Create(base, "DEL_", Access::AdminOnly));
  DWORD size = 0;
  // The first call only asks for the needed size. A zero size still gets a one-byte buffer so
  // data() is valid, and the second call then fails the assertion.
  GetFileSecurityA(folder.Path().c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<char> kept(size ? size : 1);
  ASSERT_TRUE(GetFileSecurityA(folder.Path().c_str(), DACL_SECURITY_INFORMATION, kept.data(), size, &size));
  bool isProtected = false;
  const Entries entries = AllowedEntries(kept.data(), isProtected);
  // An unprotected list means the file system keeps no real access lists, so the entries are
  // compared only when protection is present.
  if (isProtected) EXPECT_EQ(entries, kAdminOnly);
  folder.Remove();
  EXPECT_TRUE(DeleteTree(base, Attributes::Clear));
}

TEST(PrivateDirectory, UniqueFilesAreNewAndNamedForTheirContents) {
  const std::string base = ScratchDir("private-files");
  std::set<std::string> paths;
  // The first file is written with inherited access and the second admin-only; both must succeed.
  for (int i = 0; i < 2; ++i) {
    const std::string path = WriteUniqueFile(
        base, "DEL_", ".BAT", [](const std::string& p) { return "REM " + p + "\r\n"; },
        i == 1 ? Access::AdminOnly : Access::Inherited);
    ASSERT_NE(path, "");
    // The name is laid out as base, backslash, DEL_, sixteen digits and .BAT; for a base of 10
    // characters that is 10 + 5 + 16 + 4 = 35.
    EXPECT_EQ(path.compare(0, base.size() + 5, base + "\\DEL_"), 0) << path;
    EXPECT_EQ(path.size(), base.size() + 5 + 16 + 4) << path;
    // The content function receives the final path, so each file's text names the file itself.
    EXPECT_EQ(ReadBytes(path), "REM " + path + "\r\n");
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), 2u);
  // A base directory that does not exist gives an empty path instead of a file.
  EXPECT_EQ(WriteUniqueFile(
                base + "\\missing", "DEL_", ".BAT", [](const std::string&) { return "x"; }, Access::Inherited),
            "");
  EXPECT_TRUE(DeleteTree(base, Attributes::Clear));
}

// What an elevated Y_ copy adopts must have been made admin-only: a plain
// folder of the same user's is refused where the file system keeps owners
// and access lists.
TEST(PrivateDirectory, AdoptsAsAdminOnlyOnlyWhatWasMadeSo) {
  const std::string base = ScratchDir("private-adopt-admin");
  std::string made;
  {
    PrivateDirectory folder;
    // The folder is only let go when this scope ends, not removed, so made stays on disk for the
    // checks below.
    ASSERT_TRUE(folder.Create(base, "SETUP_", Access::AdminOnly));
    made = folder.Path();
  }
  const std::string plain = base + "\\plain";
  ASSERT_TRUE(CreateDirectoryA(plain.c_str(), nullptr));
  DWORD size = 0;
  GetFileSecurityA(made.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<char> kept(size ? size : 1);
  ASSERT_TRUE(GetFileSecurityA(made.c_str(), DACL_SECURITY_INFORMATION, kept.data(), size, &size));
  bool keepsAccessLists = false;
  // Only the protection flag is wanted here, as the sign that this file system keeps access lists.
  AllowedEntries(kept.data(), keepsAccessLists);
  PrivateDirectory adopted;
  // Where the file system keeps no access lists (Wine), no folder shows
  // how it was made, and the plain one cannot be told apart.
  EXPECT_EQ(adopted.Adopt(plain, Access::AdminOnly), !keepsAccessLists);
  adopted.Remove();
  ASSERT_TRUE(CreateDirectoryA(plain.c_str(), nullptr));
  // A folder made admin-only is adopted as such only by an elevated process on a file system with
  // access lists.
  if (keepsAccessLists && IsElevated()) {
    EXPECT_TRUE(adopted.Adopt(made, Access::AdminOnly));
    adopted.Remove();
  }
  // Adoption with inherited access accepts the plain folder.
  EXPECT_TRUE(adopted.Adopt(plain, Access::Inherited));
  adopted.Remove();
  EXPECT_TRUE(DeleteTree(base, Attributes::Clear));
}

TEST(PrivateDirectory, AdoptsOnlyAPlainFolder) {
  const std::string base = ScratchDir("private-adopt");
  ASSERT_TRUE(WriteBytes(base + "\\file", "x"));
  PrivateDirectory folder;
  // A file and a missing path are both refused, and each leaves Path empty.
  EXPECT_FALSE(folder.Adopt(base + "\\file", Access::Inherited));
  EXPECT_FALSE(folder.Adopt(base + "\\missing", Access::Inherited));
  EXPECT_EQ(folder.Path(), "");
  // A trailing backslash is dropped, so Path equals base without it.
  ASSERT_TRUE(folder.Adopt(base + "\\", Access::Inherited));
  EXPECT_EQ(folder.Path(), base);
  // Remove deletes the adopted folder itself, so the scratch base is gone afterwards.
  folder.Remove();
  EXPECT_FALSE(Exists(base));
}

TEST(PrivateDirectory, UnpredictableNumbersDiffer) {
  std::set<unsigned long long> seen;
  // All sixty-four draws must differ, since any repeat would shrink the set below 64.
  for (int i = 0; i < 64; ++i) seen.insert(UnpredictableNumber());
  EXPECT_EQ(seen.size(), 64u);
}
