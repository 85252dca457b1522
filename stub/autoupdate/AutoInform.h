// An inform release: the announcement of a release that is shown instead
// of installed, and the reading of its inform file. The notice itself and
// the system are in autoupdate/win/AutoInformWin.h.
#pragma once
#include <cstdint>
#include <string>

#include "autoupdate/ReleaseInfo.h"
#include "foundation/Result.h"

struct InformFileParts {
  std::string token;    // the package token in its stored form
  std::string field2, field3;
  std::string message;  // everything after the fourth "|"
};
// content may be scrambled ("Scrambled=01..."). A field without its closing
// "|" reads as empty, and so does everything after it.
InformFileParts SplitInformFile(const std::string& content);

class InformSystem {
 public:
  // The inform file's content, downloaded into a folder of its own and
  // checked (see Fetch); the failure was reported already.
  virtual Result<std::string> FetchInformFile(const VerifiedRelease& release) = 0;
  // The notice with the message; true when it was shown.
  virtual bool ShowNotice(const VerifiedRelease& release, const std::string& message) = 0;
  // The release's version, recorded as the installed one.
  virtual void RecordVersion(int64_t version) = 0;
  // The trace's marks of the inform path.
  virtual void Mark(const char* mark) = 0;

 protected:
  ~InformSystem() = default;
};
// Fetches and checks the inform file, shows its message and, once shown,
// records the release's version; true when the notice was shown. Nothing
// is fetched for a release that names no inform file or location.
bool RunInform(const VerifiedRelease& release, InformSystem& system);
