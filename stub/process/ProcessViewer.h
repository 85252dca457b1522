// The rules of finding processes and their main windows that need no
// system: the tasklist CSV reader, the main-window scoring (TAnalizer), the
// name matching of the pid finders and the process-list items.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// How a running program is recognised: by its file name, or only by its
// full path (a program of the same name elsewhere does not count).
enum class PathMatch { FileName, FullPath };
// Which match a finder takes when several processes match: the first or the
// last one in the order it walks them.
enum class PickMatch { First, Last };
// What a process list names: file names or full paths; and whether each
// name carries its process id ("name=pid").
enum class ListedNames { FileNames, FullPaths };
enum class Pids { Without, With };

// Pid of the first or last line of "tasklist /FO csv" output whose image
// name (first column) is fileName, ASCII case ignored; 0 if none. The header
// line never matches.
uint32_t PidFromTasklistCsv(const std::string& output, const std::string& fileName, PickMatch pick);

// Picks the main window among the top-level windows of one process.
class TAnalizer {
 public:
  static constexpr int kMaxWindows = 2001;
  // What the scoring needs to know of one held window.
  struct Facts {
    uintptr_t topOwner = 0;  // end of the owner chain; the window itself if unowned
    bool hasText = false;
    bool visible = false;
  };

  void Clear();
  void SetPid(uint32_t pid) { pid_ = pid; }
  uint32_t Pid() const { return pid_; }
  // False (window not taken) beyond the 2001st.
  bool Add(uintptr_t window);
  int Count() const { return int(windows_.size()); }
  uintptr_t Window(int index) const { return windows_[size_t(index)]; }
  uint16_t Score(int index) const { return scores_[size_t(index)]; }
  // facts[i] belongs to Window(i).
  void ScoreWindows(const std::vector<Facts>& facts);
  // The first window with the highest score above 0, or 0.
  uintptr_t Best() const;

 private:
  std::vector<uintptr_t> windows_;
  std::vector<uint16_t> scores_;
  uint32_t pid_ = 0;
};

// Sentinels for a path without a short form: the searching side, and a
// candidate's file name when matching full paths; neither equals a real name.
constexpr const char kNoShortPath[] = "*XX*";
constexpr const char kExactPathName[] = "*X*";

// Whether a candidate executable (full path, its file name, and the short
// forms) is the one searched for; names compare trimmed, ASCII case ignored.
bool ExecutableMatches(const std::string& path, const std::string& shortPath, const std::string& candidatePath,
                       const std::string& candidateName, const std::string& candidateShort, PathMatch match);

// One process of a list as the system gives it: on Windows Vista and later
// the snapshot holds only the file name, elsewhere (and under Wine) a path.
struct ListedProcess {
  uint32_t pid = 0;
  std::string name;
};
// The first process running the program at path: a listed name must have
// the program's file name, and the path the process reports for itself
// (imagePath; "" when it cannot be asked) must be path; a process that
// cannot be asked counts only when its listed name is that path. 0 if none,
// and for a path without a folder.
template <typename ImagePath>
uint32_t PidRunningProgram(const std::vector<ListedProcess>& list, const std::string& path, ImagePath imagePath);
bool SameName(const std::string& a, const std::string& b);
std::string FileNameOfPath(const std::string& path);

// Name of ids that the system does not name: id 0, and the system process
// of NT 4 (id 2, OS flag 8) and Windows 2000 (id 8, OS flag 16).
std::string SpecialProcessName(uint32_t pid, uint32_t osFlag);
// "name=pid|" with pids, "name|" without; nothing for an empty name.
std::string ProcessListItem(const std::string& name, uint32_t pid, Pids pids);

// The pid of the first or last pair in list order whose name equals
// fileName or a full path, or whose short form equals shortName. shortOf
// gives a candidate's short form ("" if none).
template <typename ShortOf>
uint32_t PidFromProcessList(const std::string& list, const std::string& fileName, const std::string& fullPath,
                            const std::string& shortName, PickMatch pick, ShortOf shortOf);
uint32_t PidFromPairs(const std::vector<std::string>& names, const std::vector<std::string>& pids, size_t index);
std::vector<std::string> ListItems(const std::string& list);

template <typename ShortOf>
uint32_t PidFromProcessList(const std::string& list, const std::string& fileName, const std::string& fullPath,
                            const std::string& shortName, PickMatch pick, ShortOf shortOf) {
  std::vector<std::string> names, pids;
  for (const std::string& item : ListItems(list)) {
    const size_t eq = item.rfind('=');
    names.push_back(eq == std::string::npos ? item : item.substr(0, eq));
    pids.push_back(eq == std::string::npos ? "" : item.substr(eq + 1));
  }
  const size_t n = names.size();
  for (size_t k = 0; k < n; ++k) {
    const size_t i = pick == PickMatch::First ? k : n - 1 - k;
    if (SameName(names[i], fileName) || (!fullPath.empty() && SameName(names[i], fullPath)) ||
        SameName(shortOf(names[i]), shortName))
      return PidFromPairs(names, pids, i);
  }
  return 0;
}

template <typename ImagePath>
uint32_t PidRunningProgram(const std::vector<ListedProcess>& list, const std::string& path, ImagePath imagePath) {
  const std::string fileName = FileNameOfPath(path);
  if (fileName.empty() || SameName(fileName, path)) return 0;  // no path at all
  for (const ListedProcess& p : list) {
    if (!SameName(FileNameOfPath(p.name), fileName)) continue;
    const std::string reported = imagePath(p.pid);
    if (SameName(reported.empty() ? p.name : reported, path)) return p.pid;
  }
  return 0;
}
