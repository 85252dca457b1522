// Reading an inform file: the announcement of a release that is shown
// instead of installed. The notice itself is in autoupdate/win/AutoInformWin.h.
#pragma once
#include <string>

struct InformFileParts {
  std::string token;    // the package token in its stored form
  std::string field2, field3;
  std::string message;  // everything after the fourth "|"
};
// content may be scrambled ("Scrambled=01..."). A field without its closing
// "|" reads as empty, and so does everything after it.
InformFileParts SplitInformFile(const std::string& content);
