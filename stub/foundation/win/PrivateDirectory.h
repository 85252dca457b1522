// A folder this run makes for itself (the extraction folder): a new name
// nobody can guess, never one that was there before, and, when the program
// runs elevated, writable by administrators and SYSTEM only. It is made and
// opened in one step, so what is held is what was made; while it is held,
// nobody can rename or delete it from under the program.
#pragma once
#include <windows.h>

#include <string>

#include "foundation/win/UniqueFile.h"

class PrivateDirectory {
 public:
  PrivateDirectory() = default;
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;
  // Lets go of the folder; it stays.
  ~PrivateDirectory();

  // Makes base\prefix<16 hex digits>; a name that exists already is never
  // used, another is drawn. False when none could be made.
  bool Create(const std::string& base, const std::string& prefix, Access access);
  // The same under the system's admin-only temporary folder where there is
  // one and the program runs elevated, else under the user's.
  bool CreateInTemp(const std::string& prefix, Access access);
  // Holds a folder an earlier process of this program made (the folder the
  // Y_ copy runs from). False when it is no plain folder, or, with
  // AdminOnly, when its owner or protected access list (where the file
  // system keeps them) shows that it was not made admin-only.
  bool Adopt(const std::string& path, Access access);
  // Empty while none is held.
  const std::string& Path() const { return path_; }
  // Lets go of the folder and deletes it with its tree.
  void Remove();

 private:
  bool Hold(const std::string& path);

  std::string path_;
  HANDLE hold_ = INVALID_HANDLE_VALUE;
};
