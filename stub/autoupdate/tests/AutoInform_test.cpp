/*
 * Tests SplitInformFile on plain and scrambled content, and tests RunInform against FakeInform,
 * which logs every call in order. That log shows whether the fetch, the display and the recording
 * of a version happened, and in what sequence.
 */
#include "autoupdate/AutoInform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Scramble.h"

TEST(SplitInformFile, Fields) {
  // Text before the first bar is ignored. Then come the token and two fields, and the message is
  // everything after the fourth bar, bars included. A field that is not closed empties itself and
  // all that follows.
  struct Case {
    const char* content;
    const char* token;
    const char* message;
  } cases[] = {
      {"|T|a|b|Hello|World", "T", "Hello|World"},
      {"|T|a|b|", "T", ""},
      {"head|T|a|b|msg", "T", "msg"},
      {"|T|a", "T", ""},           // field 2 not closed: it and the rest are empty
      {"|T|a|b", "T", ""},         // field 3 not closed
      {"|T", "", ""},              // token not closed
      {"", "", ""},
      {"no bars at all", "", ""},
      {"||||<B>bold</B>", "", "<B>bold</B>"},
      {"|T|||line1\r\nline2", "T", "line1\r\nline2"},
  };
  for (const Case& c : cases) {
    const InformFileParts parts = SplitInformFile(c.content);
    EXPECT_EQ(parts.token, c.token) << c.content;
    EXPECT_EQ(parts.message, c.message) << c.content;
  }
  const InformFileParts parts = SplitInformFile("h|tok|two|three|m");
  EXPECT_EQ(parts.field2, "two");
  EXPECT_EQ(parts.field3, "three");
}

TEST(SplitInformFile, ScrambledContent) {
  const std::string plain = "|abcdef|x|y|Version 2 is out|see the site";
  // Content scrambled with key 'Q' is split the same way once it is unscrambled.
  const InformFileParts parts = SplitInformFile(Scramble(plain, 'Q'));
  EXPECT_EQ(parts.token, "abcdef");
  EXPECT_EQ(parts.message, "Version 2 is out|see the site");
  // The marker alone (no key) gives nothing.
  EXPECT_EQ(SplitInformFile("Scrambled=01").message, "");
  // The marker only counts at the start.
  EXPECT_EQ(SplitInformFile("|T|a|b|Scrambled=01x").message, "Scrambled=01x");
}

namespace {

// The flags fetched and shown set what the fetch and the display report, and content is what a
// successful fetch returns.
class FakeInform : public InformSystem {
 public:
  Result<std::string> FetchInformFile(const VerifiedRelease&) override {
    log.push_back("fetch");
    if (!fetched) return Fail("refused");
    return content;
  }
  bool ShowNotice(const VerifiedRelease&, const std::string& message) override {
    log.push_back("show " + message);
    return shown;
  }
  void RecordVersion(int64_t version) override { log.push_back("version " + std::to_string(version)); }
  void Mark(const char*) override {}

  bool fetched = true, shown = true;
  std::string content = "|T|a|b|New in 5";
  std::vector<std::string> log;
};

VerifiedRelease InformRelease(const std::string& values) {
  // Each case builds a release of version 5 and adds its own values after the [NewSetup] heading.
  return VerifiedReleaseFrom(ParseReleaseInfo("[NewSetup]\nVersionNew=5\n" + values).Value(), false);
}

}  // namespace

TEST(RunInform, ShownReleasesAreRecordedOthersAreNot) {
  const std::string both = "DownloadURL_UPDATE=http://site/up\n[AutoInform]\nNameOfInformFile=Inform.txt\n";
  struct Case {
    const char* what;
    std::string values;
    bool fetched, shown, result;
    std::vector<std::string> log;
  } cases[] = {
      {"shown, then recorded", both, true, true, true, {"fetch", "show New in 5", "version 5"}},
      {"closed without being shown: not recorded", both, true, false, false, {"fetch", "show New in 5"}},
      {"a refused file shows nothing", both, false, true, false, {"fetch"}},
      {"no inform file named: nothing fetched", "DownloadURL_UPDATE=http://site/up\n", true, true, false, {}},
      {"no location: nothing fetched", "[AutoInform]\nNameOfInformFile=Inform.txt\n", true, true, false, {}},
  };
  for (const Case& c : cases) {
    FakeInform system;
    system.fetched = c.fetched;
    system.shown = c.shown;
    EXPECT_EQ(RunInform(InformRelease(c.values), system), c.result) << c.what;
    EXPECT_EQ(system.log, c.log) << c.what;
  }
}
