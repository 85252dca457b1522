#include "autoupdate/win/ReleaseCheckWin.h"

#include <windows.h>

#include "autoupdate/StubAU.h"
#include "autoupdate/win/AgentLogWin.h"
#include "foundation/Calendar.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/CngCrypto.h"
#include "foundation/win/IniWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/TraceWin.h"
#include "net/win/UpdateSettingsWin.h"
#include "paths/win/MacrosWin.h"

namespace {

int64_t NowUtc() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return int64_t(ticks / 10000000ull) - 11644473600ll;  // 1601 -> 1970
}

// The product this agent belongs to, as a signed information file names it.
ProductIdentity ProductOf(const TGFileInfo& package) {
  ProductIdentity product{package.InfoFileName(), package.UpdateSite(), ""};
  const std::string token = package.PackageToken(true);
  Sha256Digest digest;
  std::unique_ptr<CngSha256> sha = CngSha256::Open();
  // Without a hash the identity stays incomplete, and signed files are refused.
  if (sha && sha->Add(token.data(), token.size()) && sha->Finish(digest)) product.tokenSha256 = HexOf(digest);
  return product;
}

// IssuedAt of the newest information file this installation verified,
// kept in its .original: an older file is a replay.
constexpr char kKeptIssuedKey[] = "IssuedAt";  // [OriginalSetup]

int64_t KeptIssuedUtc() {
  int64_t issued = 0;
  return ParseUtcTime(ReadIniString(OriginalFilePath(), "OriginalSetup", kKeptIssuedKey, ""), issued) ? issued : 0;
}

ReleaseContext AgentContext(const TGFileInfo& package) {
  ReleaseContext context;
  context.pinned = PinnedKeyFromItem(package.SigningKeyItem());
  context.product = ProductOf(package);
  context.keptIssuedUtc = KeptIssuedUtc();
  context.nowUtc = NowUtc();
  const std::string agent = Trim(package.AgentFileName());
  context.ownFiles = {agent, "X_" + agent, "Y_" + agent, package.InfoFileName(), package.OriginalFileName(),
                      GetExeName(true)};
  return context;
}

std::string InfoValueOf(const std::string& section, const std::string& key) {
  return ReadIniString(InfoFilePath(), section, key, "");
}

void KeepIssued(int64_t kept) {
  int64_t issued = 0;
  if (!ParseUtcTime(InfoValueOf(kReleaseSection, kIssuedAtKey), issued) || issued <= kept) return;
  if (!WriteIniString(OriginalFilePath(), "OriginalSetup", kKeptIssuedKey, UtcTimeText(issued)))
    AgentLog("ERROR: the issue time of the verified information file could not be kept");
}

}  // namespace

ReleaseVerdict VerifyReleaseInformation(const TGFileInfo& agent) {
  CngVerifier verifier;
  const ReleaseContext context = AgentContext(agent);
  ReleaseVerdict verdict = CheckInformation(InfoValueOf, context, verifier);
  if (verdict.Ok() && verdict.signedRelease) KeepIssued(context.keptIssuedUtc);
  if (!verdict.Ok() || AutoInform() == 1) return verdict;
  // The download is a new file: never one that is there already.
  const std::string name = Trim(NameOfUpdateFile());
  if (!name.empty() && GetFileAttributesA((GetExeDir(true) + name).c_str()) != INVALID_FILE_ATTRIBUTES) {
    ReleaseVerdict exists;
    exists.fault = ReleaseFault::DownloadTargetExists;
    exists.detail = name;
    return exists;
  }
  if (RunningProcess().empty()) return verdict;
  const std::string program = RunningProgramPath();
  const std::string folder = TargetDir().empty() ? GetExeDir(true) : ExpandMacros(TargetDir(), "\\", true, true);
  const ReleaseVerdict inside = CheckRunningProcess(Trim(program), folder);
  if (inside.Ok()) return verdict;
  return inside;
}

std::string RunningProgramPath() {
  SetInstallFolders(TargetDir(), SharedDir(), AuxiliaryDir());
  return ExpandMacros(RunningProcess(), "\\", true, true);
}

ReleaseVerdict VerifyDownloadedRelease(const TGFileInfo& agent, const std::string& path, int kind) {
  const bool inform = kind == kKindInformFile;
  if (!inform) {
    const ReleaseVerdict pin = CheckUpdateKeepsPin(PinnedKeyFromItem(agent.SigningKeyItem()), TGFileInfo(path).SigningKeyItem());
    if (!pin.Ok()) return pin;
  }
  Sha256Digest digest{};
  int64_t size = 0;
  const std::string announced =
      InfoValueOf(inform ? "AutoInform" : "NewSetup", inform ? kInformSha256Key : kUpdateSha256Key);
  // Nothing announced: an unsigned release (a signed one must announce it).
  if (announced.empty()) return ReleaseVerdict{};
  if (!HashFile(path, digest, size)) {
    ReleaseVerdict v;
    v.fault = ReleaseFault::NotHashed;
    v.detail = path;
    return v;
  }
  const std::string sizeKey = inform ? "SizeOfInformFile" : "SizeOfUpdateFile";
  ReleaseVerdict verdict =
      CheckDownloadedFile(InfoValueOf(inform ? "AutoInform" : "NewSetup", sizeKey), announced, size, digest);
  verdict.signedRelease = verdict.Ok();
  return verdict;
}

void ReportReleaseVerdict(const ReleaseVerdict& verdict, const std::string& step) {
  if (!verdict.Ok()) {
    AgentLog("ERROR: Release refused (" + step + "): " + verdict.Reason());
    WriteTrace(PidText() + " Release refused (" + step + "): " + verdict.Reason());
    return;
  }
  WriteTrace(PidText() + (verdict.signedRelease ? " Release verified (" : " Release unsigned, no key pinned (") + step +
             ")");
}
