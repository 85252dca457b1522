/*
 * Applies the shared release checks to this agent. The pinned key, the product identity with its
 * token hash, the agent's own file names and the kept issue time go into a ReleaseContext, and
 * CheckInformation judges the information file with a CNG verifier. After that, an inform release
 * has its notice name checked against files beside the program, and an update release has its
 * RunningProcess checked to lie inside the installation folder. VerifyDownloadedRelease later
 * checks each download against the size and hash that the verified release announced.
 * KeepIssuedTime only ever moves the kept issue time forward, and KeptIssuedUtc feeds that time
 * into the next context.
 */
#include "autoupdate/win/ReleaseCheckWin.h"

#include <windows.h>

#include "autoupdate/UpdateRules.h"
#include "autoupdate/win/AgentLogWin.h"
#include "foundation/Calendar.h"
#include "foundation/LogTexts.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/CngCrypto.h"
#include "foundation/win/IniWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/TraceWin.h"
#include "paths/win/MacrosWin.h"

namespace {

// The product this agent belongs to, as a signed information file names it.
ProductIdentity ProductOf(const PackageDescriptor& package) {
  // tokenSha256 starts empty and is filled only when opening, adding and finishing the hash all
  // succeed.
  ProductIdentity product{package.InfoFileName(), package.UpdateSite(), ""};
  const std::string token = package.PackageToken(TokenForm::Decoded);
  Sha256Digest digest;
  std::unique_ptr<CngSha256> sha = CngSha256::Open();
  // Without a hash the identity stays incomplete, and signed files are refused.
  if (sha && sha->Add(token.data(), token.size()) && sha->Finish(digest)) product.tokenSha256 = HexOf(digest);
  return product;
}

// Gives 0 when no issue time is kept or the kept text does not parse, and KeepIssuedTime compares
// against this same value.
int64_t KeptIssuedUtc(const InstalledRelease& installed) {
  int64_t issued = 0;
  return ParseUtcTime(installed.KeptIssuedAt(), issued) ? issued : 0;
}

ReleaseContext AgentContext(const PackageDescriptor& package, const InstalledRelease& installed,
                            const std::string& channel) {
  ReleaseContext context;
  context.channel = channel;
  context.pinned = PinnedKeyFromItem(package.SigningKeyItem());
  context.product = ProductOf(package);
  context.keptIssuedUtc = KeptIssuedUtc(installed);
  context.nowUtc = NowUtc();
  // The agent name is trimmed once, so its X_ and Y_ forms match the plain name.
  const std::string agent = Trim(package.AgentFileName());
  context.ownFiles = {agent, "X_" + agent, "Y_" + agent, package.InfoFileName(), package.OriginalFileName(),
                      GetExeBaseName()};
  return context;
}

}  // namespace

ReleaseVerdict VerifyReleaseInformation(const PackageDescriptor& agent, const ReleaseInfo& info,
                                        const InstalledRelease& installed, const std::string& channel) {
  CngVerifier verifier;
  const InfoValue value = [&info](const std::string& section, const std::string& key) {
    return info.Value(section, key);
  };
  // A refused file returns here, so the name and folder checks below only ever run on a file that
  // CheckInformation accepted.
  ReleaseVerdict verdict = CheckInformation(value, AgentContext(agent, installed, channel), verifier);
  if (!verdict.Ok()) return verdict;
  // An inform release ends in this branch, so its RunningProcess is never looked at.
  if (IsInformRelease(value("General", "AutoInform"))) {
    // A notice names no file of the installation: the name it gives must
    // not be one a user could mistake, or a step confuse, with one.
    const std::string name = Trim(value("AutoInform", "NameOfInformFile"));
    // An empty name passes; any existing file or folder of that name beside the program refuses
    // the release, with the name as detail.
    if (!name.empty() && GetFileAttributesA((GetExeDir(Backslash::With) + name).c_str()) != INVALID_FILE_ATTRIBUTES) {
      ReleaseVerdict exists;
      exists.fault = ReleaseFault::InformNameNotPlain;
      exists.detail = name;
      return exists;
    }
    return verdict;
  }
  const std::string runningProcess = value("NewSetup", "RunningProcess");
  // Without RunningProcess there is nothing to shut down, and the verdict stands as
  // CheckInformation gave it.
  if (runningProcess.empty()) return verdict;
  const std::string program = RunningProgramPath(runningProcess, installed);
  // When no TargetDir is kept, the program's own folder counts as the installation folder.
  const std::string folder = installed.TargetDir().empty()
                                 ? GetExeDir(Backslash::With)
                                 : ExpandMacros(installed.TargetDir(), "\\", DotSteps::Expand, FolderMacros::Expand);
  // The earlier verdict is returned on success because it carries signedRelease, and inside's
  // fault is returned otherwise.
  const ReleaseVerdict inside = CheckRunningProcess(Trim(program), folder);
  if (inside.Ok()) return verdict;
  return inside;
}

std::string RunningProgramPath(const std::string& runningProcess, const InstalledRelease& installed) {
  // Runs before the expansion, so the folder macros in runningProcess resolve to this
  // installation's target, shared and auxiliary folders.
  SetInstallFolders(installed.TargetDir(), installed.SharedDir(), installed.AuxiliaryDir());
  return ExpandMacros(runningProcess, "\\", DotSteps::Expand, FolderMacros::Expand);
}

ReleaseVerdict VerifyDownloadedRelease(const PackageDescriptor& agent, const VerifiedRelease& release, HeldFile& file,
                                       int kind) {
  // Every kind other than kKindInformFile is checked against the update package's size and hash.
  const bool inform = kind == kKindInformFile;
  const std::string& announced = inform ? release.informSha256 : release.updateSha256;
  // Nothing announced: an unsigned release (a signed one must announce it).
  ReleaseVerdict verdict;
  // When nothing is announced, the default verdict is kept and signedRelease stays unset.
  if (!announced.empty()) {
    Sha256Digest digest{};
    int64_t size = 0;
    if (!file.Hash(digest, size)) {
      verdict.fault = ReleaseFault::NotHashed;
      verdict.detail = file.Path();
      return verdict;
    }
    verdict = CheckDownloadedFile(inform ? release.informSize : release.updateSize, announced, size, digest);
    if (!verdict.Ok()) return verdict;
    verdict.signedRelease = true;
  }
  if (!inform) {
    // The downloaded package's own descriptor is read only after hashing, and it must keep the key
    // pinned in the agent's package.
    const ReleaseVerdict pin = CheckUpdateKeepsPin(PinnedKeyFromItem(agent.SigningKeyItem()), PackageDescriptor(file).SigningKeyItem());
    if (!pin.Ok()) return pin;
  }
  return verdict;
}

// The text ends as the constant, then step, then the closing bracket, so step reads as a
// parenthesised label.
void ReportReleaseVerdict(const ReleaseVerdict& verdict, const std::string& step) {
  if (!verdict.Ok()) {
    AgentLog(kLogReleaseRefused + step + "): " + verdict.Reason());
    WriteTraceWithPid(kTraceReleaseRefused + step + "): " + verdict.Reason());
    return;
  }
  WriteTraceWithPid((verdict.signedRelease ? kTraceReleaseVerified : kTraceReleaseUnsigned) + step +
             ")");
}

void KeepIssuedTime(const InstalledReleaseFile& file, const InstalledRelease& installed, const ReleaseInfo& info) {
  int64_t issued = 0;
  // Writes only a parsable time strictly newer than the kept one, so a missing, equal or older
  // time leaves the file untouched.
  if (!ParseUtcTime(info.Value(kReleaseSection, kIssuedAtKey), issued) || issued <= KeptIssuedUtc(installed)) return;
  file.WriteIssuedAt(UtcTimeText(issued));
}
