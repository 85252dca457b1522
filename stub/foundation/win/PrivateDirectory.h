// A folder this run makes for itself (the extraction folder): a new name
// nobody can guess, never one that was there before, and, when the program
// runs elevated, writable by administrators and SYSTEM only. While it is
// held, nobody can rename or delete it from under the program.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

class PrivateDirectory {
 public:
  PrivateDirectory() = default;
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;
  ~PrivateDirectory();

  // Makes base\prefix<16 hex digits>; a name that exists already is never
  // used, another is drawn. False when none could be made.
  bool Create(const std::string& base, const std::string& prefix, bool adminOnly);
  // Holds a folder an earlier process of this program made (the folder the
  // Y_ copy runs from). False when it is no plain folder.
  bool Adopt(const std::string& path);
  // Empty while none is held.
  const std::string& Path() const { return path_; }
  // Lets go of the folder and deletes it with its tree.
  void Remove();

 private:
  bool Hold(const std::string& path);

  std::string path_;
  HANDLE hold_ = INVALID_HANDLE_VALUE;
};

// Writes a new file base\prefix<16 hex digits>suffix (a name that exists is
// never used) with the contents made for its path; with adminOnly only
// administrators and SYSTEM may change or delete it. Its path, or empty.
std::string WriteUniqueFile(const std::string& base, const std::string& prefix, const std::string& suffix,
                            const std::function<std::string(const std::string& path)>& contents, bool adminOnly);

// The access lists of admin-only folders and files, in the system's
// descriptor language: full control for SYSTEM and the administrators,
// reading for the users, nothing inherited from the parent.
constexpr char kAdminOnlyFolderAccess[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
constexpr char kAdminOnlyFileAccess[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";

// 64 bits from the system's random source (a mix of clocks and ids where
// that is missing).
unsigned long long UnpredictableNumber();
