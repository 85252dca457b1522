/*
 * Tests PackageDescriptor, which reads a package's trailer and header blocks from a path or a
 * source and answers questions from them. It covers settings and download fields, flag bits,
 * stored and decoded tokens, token comparisons and the space table. PackageBytes builds each
 * package in memory from a language block, a settings block, an optional download block and one
 * stored file. Tests that need a path first write the bytes with WriteTemp and remove the file
 * afterwards.
 */
#include "package/PackageDescriptor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/Scramble.h"
#include "package/tests/PackageTestBytes.h"

using namespace pkgtest;

namespace {

// Writes the bytes under the test temp dir; if the file cannot be opened, the path is still
// returned and a reader then finds nothing there.
std::string WriteTemp(const std::string& name, const std::string& bytes) {
  const std::string path = testing::TempDir() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

std::string Settings(const std::string& token) {
  // A bar-delimited settings list: update site, info file URL, agent file name, token, and a final
  // "1".
  return "|http://updates.example/app|http://updates.example/app/Tool.Update.info|X_Tool.exe|" + token + "|1|";
}

std::string PackageBytes(const std::string& settings, const std::string& download, uint8_t flags = 0) {
  PackageTrailer t;
  // A count of 0 is read back as 2 header blocks, so only the package with a download block states
  // 3.
  t.headerBlocks = download.empty() ? 0 : 3;
  t.flags = flags;
  t.internetSetup = 1;
  t.agent = 1;
  std::string blocks = HeaderBlock("\x02\x01" "English\x01s0=T\x01\x02") + HeaderBlock(settings);
  if (!download.empty()) blocks += HeaderBlock(download);
  blocks += StoredBlock(FilePayload("|a.txt|0|", "a"));
  return Package("", blocks, t);
}

}  // namespace

TEST(Descriptor, SettingsAndFlags) {
  const std::string token = EncodeToken("tok-1", 3);
  // The flag and option checks below follow from flags 0x15 together with internetSetup and agent
  // both set to 1.
  const std::string path = WriteTemp("desc_settings.pkg", PackageBytes(Settings(token), "", 0x15));
  const PackageDescriptor info(path);
  EXPECT_TRUE(info.Trailer().MagicOk());
  EXPECT_EQ(info.UpdateSite(), "http://updates.example/app");
  EXPECT_EQ(info.InfoFileName(), "Tool.Update.info");
  EXPECT_EQ(info.OriginalFileName(), "Tool.original");
  EXPECT_EQ(info.AgentFileName(), "X_Tool.exe");
  EXPECT_EQ(info.PackageToken(TokenForm::Stored), token);
  EXPECT_EQ(info.PackageToken(TokenForm::Decoded), "tok-1");
  EXPECT_TRUE(info.BackgroundSetup());
  EXPECT_EQ(info.DownloadBlock(), "");
  EXPECT_EQ(info.DownloadFolder(), "");
  EXPECT_TRUE(info.ShowExtractNotice());
  EXPECT_FALSE(info.ContinuesOnNextDisk());
  EXPECT_TRUE(info.NeedsRelaunch());
  EXPECT_FALSE(info.ShowActivityBar());
  EXPECT_TRUE(info.AgentLogWanted());
  EXPECT_TRUE(info.InternetSetup());
  EXPECT_FALSE(info.AskBeforeDownload());
  EXPECT_FALSE(info.MakeAgentCopy());
  EXPECT_TRUE(info.IsAgent());
  // The data start now points past the two header blocks.
  const std::string bytes = PackageBytes(Settings(token), "");
  // The 4 bytes at dataStart are the negated length of the one stored file block, so dataStart
  // lands on the first file block.
  EXPECT_EQ(bytes.substr(info.Trailer().dataStart, 4), U32(uint32_t(-int32_t(FilePayload("|a.txt|0|", "a").size()))));
  std::remove(path.c_str());
}

TEST(Descriptor, DownloadBlockAndTokenComparisons) {
  const std::string t1 = EncodeToken("setup-7", 1), t2 = EncodeToken("setup-7", 2), t3 = EncodeToken("other", 3);
  const std::string download = "|http://dl.example/files|Setup.exe|1|" + t1 + "|123456|";
  const PackageDescriptor a(*std::make_unique<MemorySource>(PackageBytes(Settings(t1), download)));
  EXPECT_EQ(a.DownloadFolder(), "http://dl.example/files");
  EXPECT_EQ(a.DownloadFileName(), "Setup.exe");
  EXPECT_TRUE(a.NoLocalCopy());
  EXPECT_EQ(a.DownloadToken(TokenForm::Decoded), "setup-7");
  EXPECT_EQ(a.DownloadSize(), "123456");

  MemorySource sameSource(PackageBytes(Settings(t2), "|f|n|0|" + t2 + "|1|"));
  MemorySource otherSource(PackageBytes(Settings(t3), "|f|n|0|" + t3 + "|1|"));
  MemorySource badSource(PackageBytes(Settings("zz"), "|f|n|0|zz|1|"));
  const PackageDescriptor same(sameSource), other(otherSource), bad(badSource), bad2(badSource);
  EXPECT_TRUE(a.SameDownloadToken(same));  // other stored form, same token
  EXPECT_FALSE(a.SameDownloadToken(other));
  EXPECT_FALSE(bad.SameDownloadToken(bad2));  // tokens that do not decode never match

  const std::string pathSame = WriteTemp("desc_same.pkg", sameSource.Bytes());
  const std::string pathOther = WriteTemp("desc_other.pkg", otherSource.Bytes());
  // Kind 2 reads the named file as a package and compares download tokens; kind 3 reads an inform
  // text file, as the next test shows. Kinds 1 and 4 give false here, as does a missing file.
  EXPECT_TRUE(a.SameToken(pathSame, 2));
  EXPECT_FALSE(a.SameToken(pathOther, 2));
  EXPECT_FALSE(a.SameToken(pathSame, 1));
  EXPECT_FALSE(a.SameToken(pathSame, 4));
  EXPECT_FALSE(a.SameToken(testing::TempDir() + "missing.pkg", 2));
  std::remove(pathSame.c_str());
  std::remove(pathOther.c_str());
}

TEST(Descriptor, InformFileTokens) {
  // Seeds 9 and 10 store the same token differently; the comparison works on the decoded token.
  const std::string stored = EncodeToken("app-token", 9);
  MemorySource source(PackageBytes(Settings(EncodeToken("app-token", 10)), ""));
  const PackageDescriptor info(source);
  const struct {
    const char* what;
    std::string content;
    bool same;
  } cases[] = {
      {"plain", "|" + stored + "|a|b|Hello|World", true},
      {"scrambled", Scramble("|" + stored + "|a|b|Hello", 'K'), true},
      {"head before the token", "head|" + stored + "|", true},
      {"token not closed", "|" + stored, false},
      {"foreign token", "|" + EncodeToken("other", 1) + "|a|b|m", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    const std::string path = WriteTemp("desc_inform.txt", c.content);
    EXPECT_EQ(info.SameToken(path, 3), c.same) << c.what;
    std::remove(path.c_str());
  }
  // The inform token is the text between the first two bars; without a closing bar it is empty.
  EXPECT_EQ(InformFileToken("|T|a|b|m"), "T");
  EXPECT_EQ(InformFileToken("|T"), "");
  EXPECT_EQ(InformFileToken("no bars"), "");
}

TEST(Descriptor, MissingShortAndDamagedFiles) {
  // A missing file yields a trailer without magic and empty or zero answers everywhere.
  const PackageDescriptor missing(testing::TempDir() + "no_such_package.pkg");
  EXPECT_FALSE(missing.Trailer().MagicOk());
  EXPECT_EQ(missing.LanguageBlock(), "");
  EXPECT_EQ(missing.SpaceNeededForCluster(4096), 0.0);
  EXPECT_FALSE(missing.ShowExtractNotice());

  // A length word of 74 but no magic: the settings block reads as empty.
  MemorySource wrongMagic(std::string(200, 'x') + U32(74));
  EXPECT_EQ(PackageDescriptor(wrongMagic).SettingsBlock(), "");

  // A settings block whose length runs past the end: the language block
  // stays, the settings are empty, and no file block start remains.
  PackageTrailer t;
  const std::string bytes = Package("", HeaderBlock("\x02\x02") + U32(100000) + "abc", t);
  MemorySource damaged(bytes);
  const PackageDescriptor info(damaged);
  EXPECT_TRUE(info.HeaderDamaged());
  EXPECT_EQ(info.LanguageBlock(), "\x02\x02");
  EXPECT_EQ(info.SettingsBlock(), "");
  // With no file block start left, dataStart is set to the size of the file.
  EXPECT_EQ(info.Trailer().dataStart, bytes.size());
}

TEST(Descriptor, SpaceTableThroughTheDescriptor) {
  PackageTrailer t;
  // Entries hold 10 up to 17.
  for (int i = 0; i < kSpaceEntries; ++i) t.space[i] = uint32_t(10 + i);
  MemorySource source(Package("", HeaderBlock("") + HeaderBlock(""), t));
  const PackageDescriptor info(source);
  // These cluster sizes select entries 4, 3 and 0, the same mapping the space test in
  // PackageFormat_test shows.
  EXPECT_EQ(info.SpaceNeededForCluster(4096), 14.0);
  EXPECT_EQ(info.SpaceNeededForCluster(3000), 13.0);
  EXPECT_EQ(info.SpaceNeededForCluster(0), 10.0);
}
