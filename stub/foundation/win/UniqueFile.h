// New files under names nobody can guess, and the admin-only access lists
// that private folders and files carry.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

// 64 bits from the system's random source (a mix of clocks and ids where
// that is missing).
unsigned long long UnpredictableNumber();
// base\prefix + 16 hex digits drawn by UnpredictableNumber + suffix.
std::string UnpredictableName(const std::string& base, const std::string& prefix, const std::string& suffix = "");

// The access lists of admin-only folders and files, in the system's
// descriptor language: full control for SYSTEM and the administrators,
// reading for the users, nothing inherited from the parent.
constexpr char kAdminOnlyFolderAccess[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
constexpr char kAdminOnlyFileAccess[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";

// Who may change what is made: whoever the parent folder lets, or only
// administrators and SYSTEM.
enum class Access { Inherited, AdminOnly };
// Admin-only when the program runs elevated: what an elevated program makes
// must not be changed by the user it acts for.
Access AccessOfThisRun();

// Security attributes with the access list, or with none (the parent's) when
// Inherited; not Ok when asked for and not to be had.
class AccessAttributes {
 public:
  AccessAttributes(Access wanted, const char* access);
  ~AccessAttributes();
  AccessAttributes(const AccessAttributes&) = delete;
  AccessAttributes& operator=(const AccessAttributes&) = delete;
  bool Ok() const { return ok_; }
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  SECURITY_ATTRIBUTES attributes_ = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  bool ok_ = true;
};

// Writes a new file base\prefix<16 hex digits>suffix (a name that exists is
// never used) with the contents made for its path; when AdminOnly, only
// administrators and SYSTEM may change or delete it. Its path, or empty.
std::string WriteUniqueFile(const std::string& base, const std::string& prefix, const std::string& suffix,
                            const std::function<std::string(const std::string& path)>& contents, Access access);
