/*
 * Implements the setup-flow rules that need no system: recognizing where a Y_ span copy runs,
 * matching a span to the running package, formatting megabytes and the extraction notice, building
 * the engine's command line, choosing a drive, and preparing the agent copy's bytes. EngineCommand
 * builds on EngineFileName and RemoveSwitch, and ExtractionNotice builds on FormatMB.
 * InternetAgentBytes relies on PackageEndInImage from the package format. None of the functions
 * keep state between calls.
 */
#include "package/SetupFlow.h"

#include "foundation/ExactDecimal.h"
#include "foundation/Files.h"
#include "foundation/Text.h"
#include "package/PackageBlocks.h"
#include "package/PackageDescriptor.h"
#include "package/PackageFormat.h"

std::string ThreadTag(uint32_t threadId) { return "_" + IntToStr(threadId); }

bool IsSpanCopyPlace(const std::string& exePath) {
  const size_t slash = exePath.rfind('\\');
  // The file name after the last backslash must begin with "Y_". A path without a backslash has no
  // folder and is refused.
  if (slash == std::string::npos || exePath.compare(slash + 1, 2, "Y_") != 0) return false;
  const std::string folder = exePath.substr(0, slash);
  // The folder's own name follows its last backslash. For example,
  // "C:\T\SETUP_0123456789ABCDEF\Y_a.exe" gives "SETUP_0123456789ABCDEF", which is 6 + 16 = 22
  // characters.
  const std::string name = folder.substr(folder.rfind('\\') == std::string::npos ? 0 : folder.rfind('\\') + 1);
  const std::string prefix = kExtractionFolderPrefix;
  if (name.size() != prefix.size() + kExtractionFolderDigits || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  // Only upper-case hex digits pass, so a folder named with lower-case digits is refused.
  return name.find_first_not_of("0123456789ABCDEF", prefix.size()) == std::string::npos;
}

namespace {

// The decoded token; none stored is none (its decoding would be noise).
std::string TokenOf(const PackageDescriptor& info) {
  return info.PackageToken(TokenForm::Stored).empty() ? std::string() : info.PackageToken(TokenForm::Decoded);
}

}  // namespace

bool IsSpanOfPackage(const PackageDescriptor& program, const PackageDescriptor& span) {
  return program.Trailer().MagicOk() && span.Trailer().MagicOk() && !span.HeaderDamaged() &&
         TokenOf(program) == TokenOf(span) && program.UpdateSite() == span.UpdateSite() &&
         program.InfoFileName() == span.InfoFileName() && program.AgentFileName() == span.AgentFileName() &&
         program.SigningKeyItem() == span.SigningKeyItem();
}

std::string FormatMB(double bytes, char decimalSeparator) {
  if (bytes < 0) bytes = 0;
  const double mb = bytes / 1048576.0;
  // Exactly 10 MB still gets 2 decimals, since only values above 10 get 1. A negative size is
  // clamped to 0 first.
  const int decimals = mb > 10 ? 1 : (mb >= 1 ? 2 : 3);
  return FloatText(mb, decimals, Zeros::Keep, decimalSeparator);
}

std::string RemoveSwitch(const std::string& command, const std::string& switchText) {
  std::string text = command;
  const size_t at = switchText.empty() ? std::string::npos : text.find(switchText);
  if (at == std::string::npos) return text;
  // The switch's own "/" is erased first so that the scan below stops at the next switch rather
  // than at this one. For example, "a /SpanCdLvl=2 /X" becomes "a /X".
  text.erase(at, 1);
  size_t end = at;
  while (end < text.size() && text[end] != '/') ++end;
  text.erase(at, end - at);
  return text;
}

std::string EngineFileName(const std::string& launchEntry) {
  const size_t star = launchEntry.find('*');
  // The name is the text before "*", trimmed.
  const std::string exe = Trim(star == std::string::npos ? launchEntry : launchEntry.substr(0, star));
  std::string normalized, reason;
  return CheckEntryName(exe, normalized, reason) ? normalized : std::string();
}

std::string EngineCommand(const EngineCommandInputs& in) {
  std::string parameters = in.parameters;
  const size_t star = in.launchEntry.find('*');
  // Extra arguments after "*" follow the stub's own parameters.
  if (star != std::string::npos) parameters = Trim(parameters + " " + Trim(in.launchEntry.substr(star + 1)));
  std::string command = SetTrailingBackslash(in.directory, Backslash::With) + EngineFileName(in.launchEntry);
  if (!parameters.empty()) command += " " + parameters;
  command += " /TH_ID=" + in.threadTag;
  // The search is case-sensitive, and a /OriginExe= already present in the parameters is kept.
  if (command.find("/OriginExe=") == std::string::npos) command += " /OriginExe=\"" + in.programPath + "\"";
  if (in.autoUpdateProg) command += " /AutoUpdateProg";
  // The span switches are removed last, so they go whether they came from the parameters or from
  // the launch entry.
  command = RemoveSwitch(command, "/SpanCdLvl=");
  return RemoveSwitch(command, "/SpanDiskFName1=");
}

std::string ExtractionNotice(bool showExtractNotice, double need, double free, const std::string& directory,
                             const NoticeTexts& texts, char decimalSeparator) {
  std::string notice;
  if (showExtractNotice) notice = texts.s2;
  // Low space replaces the plain notice text, even when no extract notice was asked for.
  if (need >= free) notice = texts.s3;
  if (notice.empty()) return notice;
  notice += texts.s4 + texts.s5 + texts.s6;
  // The drive is the directory's first character, upper-cased: "c:\tmp" gives "C:".
  const std::string drive = directory.empty() ? "" : UpperCase(directory.substr(0, 1)) + ":";
  notice = ReplaceText(notice, "<DRIVE>", drive, 0, 0);
  notice = ReplaceText(notice, "<SPACE_REQ>", FormatMB(need, decimalSeparator), 0, 0);
  return ReplaceText(notice, "<SPACE_AVAIL>", FormatMB(free, decimalSeparator), 0, 0);
}

int RoomiestDrive(const double freeBytes[], int count) {
  int best = -1;
  for (int i = 0; i < count; ++i)
    if (freeBytes[i] > 0 && (best < 0 || freeBytes[i] > freeBytes[best])) best = i;
  return best;
}

std::string InternetAgentBytes(std::string contents) {
  // Only the low 32 bits of the marker count here.
  const int64_t end = PackageEndInImage(contents) & 0xFFFFFFFF;
  const int64_t length = int64_t(contents.size());
  // No marker (0) is no cut: a small file would lose everything.
  if (end > 0 && end < length && length - end < 10000) contents.resize(size_t(end));
  // The cut comes first, so that size - 5 falls in the 74-byte trailer at the end, at its offset
  // 69: the agent field. Files of 5 bytes or fewer are left unchanged.
  if (contents.size() > 5) contents[contents.size() - 5] = 1;
  return contents;
}
