/*
 * Shapes 8-bit path texts and decides the sizes, roots and scripts that file operations use. A
 * lead-byte test installed through SetLeadBytePredicate lets IsCharStart tell a separator
 * backslash from the second byte of a double-byte character. The backslash helpers, PathDirectory
 * and DiskFreeQueryDir consult it. DiskFreeRoot, DiskFreeQueryDir and IsVolumeRoot share the drive
 * and network prefix tests.
 */
#include "foundation/Files.h"

#include "foundation/Text.h"

namespace {

LeadBytePredicate g_isLeadByte = nullptr;

bool IsLead(char c) { return g_isLeadByte != nullptr && g_isLeadByte(static_cast<unsigned char>(c)); }

// A backslash at index that is a separator, not the tail of a character.
bool IsSeparatorAt(const std::string& text, size_t index) {
  return index < text.size() && text[index] == '\\' && IsCharStart(text, index);
}

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool HasDrivePrefix(const std::string& path) { return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':'; }

bool IsNetworkPath(const std::string& path) { return path.size() >= 2 && path[0] == '\\' && path[1] == '\\'; }

// Index just past "\\server\share" (pointing at the following backslash or
// the end), or npos when the share is missing.
size_t NetworkRootEnd(const std::string& path) {
  size_t server = path.find('\\', 2);
  // A backslash right after "\\" leaves the server name empty.
  if (server == std::string::npos || server == 2) return std::string::npos;
  size_t shareStart = server + 1;
  if (shareStart >= path.size() || path[shareStart] == '\\') return std::string::npos;
  size_t shareEnd = path.find('\\', shareStart);
  return shareEnd == std::string::npos ? path.size() : shareEnd;
}

}  // namespace

void SetLeadBytePredicate(LeadBytePredicate isLeadByte) { g_isLeadByte = isLeadByte; }

bool IsCharStart(const std::string& text, size_t index) {
  size_t i = 0;
  while (i < index && i < text.size()) i += (IsLead(text[i]) && i + 1 < text.size()) ? 2 : 1;
  return i == index;
}

std::string SetTrailingBackslash(const std::string& path, Backslash backslash) {
  // Stripping stops at two characters, so "\\" and "C:" survive. "C:\" becomes "C:", and With adds
  // the backslash back.
  std::string result = path;
  while (result.size() > 2 && IsSeparatorAt(result, result.size() - 1)) result.pop_back();
  // "\" must not grow into the network prefix "\\".
  if (backslash == Backslash::With && !(!result.empty() && IsSeparatorAt(result, result.size() - 1))) result += '\\';
  return result;
}

std::string ExcludeBackslash(const std::string& path) {
  std::string result = path;
  while (result.size() > 1 && IsSeparatorAt(result, result.size() - 1)) result.pop_back();
  // "\" (and any run of backslashes alone) ends like "".
  return result == "\\" ? "" : result;
}

std::string CollapseBackslashes(const std::string& path) {
  std::string p = path;
  const size_t n = p.size();
  if (n > 2) {
    // p[0] is the first character F, p[1..] the working text T (T[i] = p[i]).
    const char first = p[0], last = p[n - 1];
    const bool enclosed = first == last && first != '\\';
    // Scanning backwards keeps the lower indexes valid after each erase. A pair at index 0, as in
    // a network prefix, or a pair ending at the last character is never examined.
    for (size_t i = n - 3; i >= 2; --i) {
      if (p[i] == '\\' && p[i + 1] == '\\' && IsCharStart(p, i) && !(first == last && p[i - 1] == first)) {
        p.erase(i, 1);
      }
    }
    // T opening with "\\": one goes, unless it follows an opening quote.
    if (p.size() > 2 && p[1] == '\\' && p[2] == '\\' && IsCharStart(p, 1) && !enclosed) p.erase(1, 1);
  }
  return p;
}

std::string PathDirectory(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    // The separator stays in the result: "C:\a\b.txt" gives "C:\a\" and "C:x" gives "C:".
    if ((c == '\\' || c == ':' || c == '/') && IsCharStart(path, i - 1)) return path.substr(0, i);
  }
  return "";
}

std::string FileNamePart(const std::string& path) { return path.substr(PathDirectory(path).size()); }

int64_t ReadPartLength(int64_t size, int64_t count, int64_t offset) {
  if (offset < 0 || offset >= size) return 0;
  const int64_t rest = size - offset;
  // Count 0 reads to the end: size 100, offset 90 and count 50 give 10.
  const int64_t n = count == 0 ? rest : (count < rest ? count : rest);
  if (n <= 0 || n > kMaxReadPart) return 0;
  return n;
}

size_t WritePieceSize(size_t length) {
  if (length <= kWriteInOneCall) return length;
  // Long texts go in tenths capped at 1 MiB. 5,000,000 bytes go in 500,000-byte pieces, and
  // 20,000,000 bytes in 1,048,576-byte pieces.
  size_t piece = length / 10;
  if (piece > kWriteInOneCall) piece = kWriteInOneCall;
  if (piece <= 1024) piece = length < 1024 ? length : 1024;
  return piece;
}

std::string DiskFreeRoot(const std::string& path) {
  const std::string p = ReplaceChar(path, '/', '\\');
  if (p.empty()) return "";
  if (HasDrivePrefix(p)) return UpperCase(p.substr(0, 1)) + ":\\";
  if (IsNetworkPath(p)) {
    const size_t end = NetworkRootEnd(p);
    return end == std::string::npos ? "" : p.substr(0, end) + "\\";
  }
  return "\\";
}

std::string DiskFreeQueryDir(const std::string& path, DiskFreeCall call) {
  const std::string p = ReplaceChar(path, '/', '\\');
  if (call == DiskFreeCall::Clusters || p.size() < 3 || IsNetworkPath(p)) return DiskFreeRoot(p);
  // The query goes to the path up to its first backslash from index 3, so "C:\a\b\c" asks about
  // "C:\a".
  for (size_t i = 3; i < p.size(); ++i) {
    if (p[i] == '\\' && IsCharStart(p, i)) return p.substr(0, i);
  }
  return p;
}

bool IsVolumeRoot(const std::string& path) {
  std::string p = ReplaceChar(Trim(path), '/', '\\');
  if (IsNetworkPath(p)) {
    const size_t end = NetworkRootEnd(p);
    // A network path without a share counts as a root, so it is never deleted as a tree.
    if (end == std::string::npos) return true;
    size_t rest = end;
    while (rest < p.size() && p[rest] == '\\') ++rest;
    return rest == p.size();
  }
  p = ExcludeBackslash(p);
  while (!p.empty() && p.back() == '\\') p.pop_back();
  return p.empty() || (p.size() == 2 && HasDrivePrefix(p));
}

std::string DeleteMySelfScript(const std::string& exePath, const std::string& exeDir, const std::string& batchPath,
                               OwnFolder folder) {
  const std::string e = "\"" + exePath + "\"";
  // The DEL line repeats through GOTO START until the file no longer exists. RD runs only after
  // the program is gone, and the script deletes its own batch file last.
  std::string script = ":START\r\n";
  script += "DEL " + e + "\r\n";
  script += "IF exist " + e + " GOTO START\r\n";
  if (folder == OwnFolder::Remove) script += "RD \"" + exeDir + "\"\r\n";
  script += "DEL \"" + batchPath + "\"\r\n";
  return script;
}
