/*
 * Holds the system-free rules for finding processes. PidFromTasklistCsv reads tasklist CSV text
 * through the DelimitedList helpers. TAnalizer collects a process's windows with Add, scores them
 * with ScoreWindows and picks one with Best. The remaining functions compare executable names and
 * format list items. TAnalizer keeps windows_ and scores_ in step: Add pushes to both and Clear
 * empties both, so index i of one belongs to index i of the other.
 */
#include "process/ProcessViewer.h"

#include "foundation/DelimitedList.h"
#include "foundation/Text.h"

uint32_t PidFromTasklistCsv(const std::string& output, const std::string& fileName, PickMatch pick) {
  if (Trim(fileName).empty()) return 0;
  std::string text = Trim(output);
  // Quotes are dropped and CRLF becomes "|", so the text reads as "|line|line|". A comma inside
  // "12,345 K" only adds columns, and only columns 0 and 1 are read.
  text = ReplaceText(text, "\"", "", 0, 0);
  text = ReplaceText(text, "\r\n", "|", 0, 0);
  const std::string lines = EncloseOnce(text, '|');
  const int32_t count = DelimitedList::Count(lines);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t index = pick == PickMatch::Last ? count - 1 - k : k;
    const std::string line = DelimitedList::Item(lines, index, "");
    if (line.empty()) continue;
    const std::string columns = EncloseOnce(line, ',');
    // The name must be column 0. A match found in a later column is skipped.
    if (DelimitedList::IndexOf(columns, fileName, -1) != 0) continue;
    const int64_t pid = DelimitedList::ItemInt(columns, 1, 0);
    // A pid column that does not parse, such as "x", reads as 0, and the search moves on to the
    // next line.
    if (pid > 0 && pid <= 0xFFFFFFFFLL) return uint32_t(pid);
  }
  return 0;
}

void TAnalizer::Clear() {
  windows_.clear();
  scores_.clear();
  pid_ = 0;
}

bool TAnalizer::Add(uintptr_t window) {
  if (windows_.size() >= size_t(kMaxWindows)) return false;
  windows_.push_back(window);
  scores_.push_back(0);
  return true;
}

void TAnalizer::ScoreWindows(const std::vector<Facts>& facts) {
  // Only pairs that have both a window and facts are counted.
  const size_t n = windows_.size() < facts.size() ? windows_.size() : facts.size();
  for (size_t i = 0; i < n; ++i) {
    // Each window votes for its top owner when that owner is held. Windows 11, 12, 10 and 13 with
    // owners 10, 10, 10 and 13 give 10 three votes and 13 one vote.
    for (size_t j = 0; j < windows_.size(); ++j) {
      if (windows_[j] == facts[i].topOwner) {
        ++scores_[j];
        break;
      }
    }
  }
  for (size_t i = 0; i < scores_.size(); ++i) {
    // Votes weigh 4 each, then text adds 2 and visibility 1, so window 10 above reaches
    // 3×4+2+1=15. At most 2001 windows keeps the top score at 8007, inside uint16_t.
    scores_[i] = uint16_t(scores_[i] * 4);
    if (i < n && facts[i].hasText) scores_[i] = uint16_t(scores_[i] + 2);
    if (i < n && facts[i].visible) scores_[i] = uint16_t(scores_[i] + 1);
  }
}

uintptr_t TAnalizer::Best() const {
  uintptr_t best = 0;
  uint16_t bestScore = 0;
  for (size_t i = 0; i < windows_.size(); ++i) {
    // Strict >: a tie keeps the earlier window, and a window scoring 0 is never chosen.
    if (scores_[i] > bestScore) {
      bestScore = scores_[i];
      best = windows_[i];
    }
  }
  return best;
}

bool SameName(const std::string& a, const std::string& b) { return SameTextTrimmed(a, b); }

bool ExecutableMatches(const std::string& path, const std::string& shortPath, const std::string& candidatePath,
                       const std::string& candidateName, const std::string& candidateShort, PathMatch match) {
  // With FullPath the candidate's file name becomes a sentinel no path equals, so only a full-path
  // or short-path match remains.
  const std::string name = match == PathMatch::FullPath ? std::string(kExactPathName) : candidateName;
  if (Trim(path).empty()) return false;
  return SameName(path, candidatePath) || SameName(path, name) ||
         (!candidateShort.empty() && SameName(shortPath, candidateShort));
}

std::string FileNameOfPath(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return Trim(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string SpecialProcessName(uint32_t pid, uint32_t osFlag) {
  if (pid == 0) return "System Idle Process";
  if ((pid == 2 && osFlag == 8) || (pid == 8 && osFlag == 16)) return "System Process";
  return "";
}

std::string ProcessListItem(const std::string& name, uint32_t pid, Pids pids) {
  if (name.empty()) return "";
  return pids == Pids::With ? name + "=" + IntToStr(pid) + "|" : name + "|";
}

std::vector<std::string> ListItems(const std::string& list) {
  std::vector<std::string> items;
  const int32_t count = DelimitedList::Count(list);
  for (int32_t i = 0; i < count; ++i) items.push_back(DelimitedList::Item(list, i, ""));
  return items;
}

// names is unused. A missing index, an unparsable pid or a pid out of range gives 0.
uint32_t PidFromPairs(const std::vector<std::string>&, const std::vector<std::string>& pids, size_t index) {
  const int64_t pid = index < pids.size() ? StrToInt64Def(pids[index], 0) : 0;
  return pid > 0 && pid <= 0xFFFFFFFFLL ? uint32_t(pid) : 0;
}
