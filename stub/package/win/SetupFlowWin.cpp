/*
 * Carries a setup from its package to its engine. It picks or makes the extraction folder, checks
 * room, asks the user, extracts through Win32ExtractionSystem, then starts the engine named by the
 * launch entry, waits for it and derives the exit code. Run takes one of three paths: an internet
 * setup (fetched into a private download folder, checked by SHA-256 and token, then extracted), a
 * refused foreign span file, or extraction of the program's own file or its span file.
 * ExtractionDirectory caches the folder in extractionFolder_ until RemoveExtractionDirectory,
 * which Run calls last. SetOutcome turns each outcome into the stored exit code.
 */
#include "package/win/SetupFlowWin.h"

#include "foundation/Files.h"
#include "foundation/IniText.h"
#include "foundation/IniText.h"
#include "foundation/LogTexts.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/CngCrypto.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/RegistryWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/TraceWin.h"
#include "foundation/win/ClockAndLocale.h"
#include "msgbox/win/MsgBoxWin.h"
#include "net/win/HttpClientWin.h"
#include "package/LanguageTexts.h"
#include "package/PackageBlocks.h"
#include "package/SetupFlow.h"
#include "package/win/ExpandedSetupWin.h"
#include "package/win/ExtractionWin.h"
#include "package/win/WindowTransferDisplay.h"
#include "process/win/ProcessWin.h"
#include "process/win/ProgramRun.h"

namespace {

std::string Lang(const PackageDescriptor& info, const std::string& key) {
  // Looks the key up in the package's language texts, falling back to the built-in text of the
  // same key.
  return info.LangString(key, DefaultLangString(key));
}

std::string ThreadTagNow() {
  // Computed once from the first calling thread's id, so the engine command, the atom and the
  // dialog class all carry the same tag even when later calls come from another thread.
  static const std::string tag = ThreadTag(GetCurrentThreadId());
  return tag;
}

// A null handle counts as ended, and the zero timeout only polls.
bool Ended(HANDLE process) { return !process || WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

// The fault's text in an error box in the texts of info; a user's "no" is
// no error.
void ShowFault(SetupFault fault, const std::string& text, const PackageDescriptor& info) {
  // An empty text shows nothing. ExtractAndRunSteps returns Damaged without text when the
  // extraction has already told the user why it stopped.
  if (fault == SetupFault::Declined || text.empty()) return;
  ShowMsgError(MsgCaptionStyle::Title, text, info.LangString("Error", "Error"), info.Charset(), Lang(info, "BtnText"));
}

bool HasRoomFor(const std::string& directory, const std::string& package) {
  const PackageDescriptor info(package);
  // Reads the package's descriptor for its space need at this directory's cluster size. The free
  // space must be strictly larger than that need, and the directory must exist.
  return info.SpaceNeeded(directory) < GetDiskFree(directory) && DirectoryExists(directory);
}

// The root ("D:\\") of the fixed drive among C:, D: and E: with the most free
// space when that is not the temporary folder's drive, else empty.
std::string RoomierDrive() {
  double freeBytes[3] = {0, 0, 0};
  const char letters[3] = {'C', 'D', 'E'};
  for (int i = 0; i < 3; ++i) {
    // The volume's own figure: nothing is made or written there to learn it.
    const std::string root = std::string(1, letters[i]) + ":\\";
    // Drives that are not fixed, or not present, keep 0 free bytes.
    if (GetDriveTypeA(root.c_str()) == DRIVE_FIXED) freeBytes[i] = GetDiskFree(root);
  }
  const int best = RoomiestDrive(freeBytes, 3);
  const std::string temp = GetTempDir(Backslash::With);
  if (best < 0 || temp.empty() || UpperCase(temp.substr(0, 1))[0] == letters[best]) return std::string();
  return std::string(1, letters[best]) + ":\\";
}

bool ConfirmExtraction(const std::string& directory, const PackageDescriptor& descriptor) {
  const double need = descriptor.SpaceNeeded(directory);
  const double free = GetDiskFree(directory);
  NoticeTexts texts;
  texts.s2 = Lang(descriptor, "s2");
  texts.s3 = Lang(descriptor, "s3");
  texts.s4 = Lang(descriptor, "s4");
  texts.s5 = Lang(descriptor, "s5");
  texts.s6 = Lang(descriptor, "s6");
  const std::string notice =
      ExtractionNotice(descriptor.ShowExtractNotice(), need, free, directory, texts, UserDecimalSeparator());
  if (notice.empty()) return true;
  return AskMsgYesNo(MsgCaptionStyle::Title, notice, descriptor.LangString("Confirm", "Confirm"), 0,
                     descriptor.Charset(), Lang(descriptor, "BtnText"));
}

// A setup run in an installation's folder removes the shortcuts the release
// there retires; the agent does so itself, from the release it verified.
void RemoveRetiredShortcuts(const PackageDescriptor& program) {
  const std::string folder = GetExeDir(Backslash::With);
  // Both files are read from the running program's folder. The original file gives the installed
  // links' paths under UnInstall, and the release's info file says under NewSetup which of them to
  // drop.
  const auto original = ParseIniText(ReadFilePart(folder + program.OriginalFileName(), 0, Whitespace::Keep, 0));
  const auto release = ParseIniText(ReadFilePart(folder + program.InfoFileName(), 0, Whitespace::Keep, 0));
  static const char* const kLinks[][2] = {{"RemoveStartUpShortcut", "StartUpLink"},
                                          {"RemoveCheckForNewUpdateShortcut", "CheckforNewUpdateLink"}};
  for (const auto& link : kLinks) {
    const std::string path = IniValue(original, "UnInstall", link[1]);
    // A link is deleted only when the release sets its flag to exactly "1" and the path from the
    // original file exists.
    if (IniValue(release, "NewSetup", link[0]) == "1" && FileExists(path)) DeleteFileA(path.c_str());
  }
}

}  // namespace

SetupFlow::SetupFlow(const SetupProgram& program, SetupWindow* window) : program_(program), window_(window) {}

std::string SetupFlow::ExtractionDirectory() {
  // Once made, the folder is reused for the rest of the run, so Run and the extraction it starts
  // share it.
  if (!extractionFolder_.Path().empty()) return extractionFolder_.Path();
  const std::string program = GetExePath();
  // The Y_ copy already runs inside an extraction folder, so that folder is adopted instead of
  // making another.
  if (program_.spanRelaunch && IsSpanCopyPlace(program)) {
    extractionFolder_.Adopt(GetExeDir(Backslash::Without), AccessOfThisRun());
  } else {
    extractionFolder_.CreateInTemp(kExtractionFolderPrefix, AccessOfThisRun());
  }
  // The failure is only traced here. The empty path reaches ExtractAndRunSteps, which reports
  // NoFolder.
  if (extractionFolder_.Path().empty()) WriteTraceWithPid(" No extraction folder: " + GetLastErrorText());
  return extractionFolder_.Path();
}

void SetupFlow::RemoveExtractionDirectory() { extractionFolder_.Remove(); }

RunIn SetupFlow::Placement() const {
  // Either /hide or a package marked as a background setup keeps the whole run out of sight.
  const bool background = program_.hide || (program_.descriptor && program_.descriptor->BackgroundSetup());
  return background ? RunIn::Background : RunIn::Foreground;
}

void SetupFlow::SetOutcome(const Result<EngineRun, SetupFault>& outcome) {
  if (outcome.Ok()) {
    exitCode_ = outcome.Value().exitCode;
  } else {
    // A decline ends with 0, the same code as a package without a launch entry. Any other fault
    // gives kSetupFailedExitCode.
    exitCode_ = outcome.Fault() == SetupFault::Declined ? 0 : kSetupFailedExitCode;
  }
}

Result<EngineRun, SetupFault> SetupFlow::ExtractAndRun(const std::string& package, const std::string& agentName,
                                                       const std::string& parameters, RunIn runIn,
                                                       PackageSource* held) {
  const std::string directory = ExtractionDirectory();
  Result<EngineRun, SetupFault> outcome =
      ExtractAndRunSteps(directory, package, agentName, parameters, runIn, held);
  // The fault's text is shown in the language of the same package the extraction read, through the
  // held handle when there is one.
  if (!outcome.Ok()) ShowFault(outcome.Fault(), outcome.Detail(), held ? PackageDescriptor(*held) : PackageDescriptor(package));
  SetOutcome(outcome);
  return outcome;
}

Result<EngineRun, SetupFault> SetupFlow::ExtractAndRunSteps(const std::string& directoryIn, const std::string& package,
                                                            const std::string& agentName,
                                                            const std::string& parameters, RunIn runIn,
                                                            PackageSource* held) {
  const bool foreground = runIn == RunIn::Foreground;
  std::string directory = directoryIn;
  // With a held package, the descriptor is read through its handle and never from the path.
  const PackageDescriptor info = held ? PackageDescriptor(*held) : PackageDescriptor(package);
  if (directory.empty())
    return Fail(SetupFault::NoFolder, GetTempDir(Backslash::Without) + "<P><P>Unable to create Directory!");
  PrivateDirectory roomier;
  if (info.ShowActivityBar() && window_) window_->ShowActivityBar();
  if (window_) window_->SetLabel(info.LangString("s1", "Extracting Files..."), info.FontName(), info.Charset(),
                                 info.FontSize());
  // When the extraction folder lacks room, a private folder on the roomier fixed drive is tried.
  // If none can be made, extraction still goes to the first folder.
  if (!HasRoomFor(directory, package)) {
    const std::string drive = RoomierDrive();
    if (!drive.empty() && roomier.Create(drive, kExtractionFolderPrefix, AccessOfThisRun())) directory = roomier.Path();
  }
  WriteTrace(std::string(kTraceForeground) + (foreground ? "TRUE" : "FALSE") + kTraceForegroundEnd);
  // Only foreground runs ask. A background run extracts without any notice.
  if (foreground && !ConfirmExtraction(directory, info)) return Fail(SetupFault::Declined);
  Win32ExtractionSystem system;
  system.charset = info.Charset();
  system.buttonCaptions = Lang(info, "BtnText");
  system.errorCaption = info.LangString("Error", "Error");
  // The extraction system reads the held package through its handle. heldPath lets it recognise
  // requests for that path instead of reopening it.
  system.held = held;
  system.heldPath = package;
  ExtractRequest request;
  request.packagePath = package;
  request.destination = directory;
  request.agentFileName = agentName;
  // Only a registry value of exactly "1" forces the prompt; the default "0" does not.
  request.forcePrompt = ReadRegString(kSpanDiskKey, "ForcePrompt", "0", RegistryView::Own) == "1";
  request.promptCaption = info.LangString("Attention", "Attention");
  request.promptText = Lang(info, "s8");
  if (foreground && window_) window_->Show(true);
  struct NoProgress : ExtractProgress {
    void Restart(int) override {}
    void Step() override {}
  } none;
  // Without a window, progress calls go to a local object that ignores them.
  ExtractProgress& progress = window_ ? static_cast<ExtractProgress&>(*window_) : none;
  const ExtractResult extracted = ExtractPackage(request, system, progress);
  // A checksum failure shows the package's s7 text.
  if (!extracted.checksumOk) return Fail(SetupFault::Damaged, Lang(info, "s7"));
  // The extraction told the user itself why it stopped.
  if (extracted.failed) return Fail(SetupFault::Damaged);
  if (extracted.cancelled) return Fail(SetupFault::Declined);
  // A package with no launch entry ends after extraction as a run that did not install and has
  // exit code 0.
  if (extracted.launchEntry.empty()) return EngineRun{};
  // Patches come only with signed releases: a setup that pins no key leaves no base.
  if (!held && !agentName.empty() && AgentCopyWanted(package) && !info.SigningKeyItem().empty())
    KeepFirstDeltaBase(package, directory, agentName);
  // The engine's own outcome, success or fault, is what this call returns.
  const Result<EngineRun, SetupFault> run =
      RunEngine(directory, extracted.launchEntry, parameters, runIn, info.SuccessByExitCode());
  // Retired shortcuts are removed only after an installing run of a package that was not held, and
  // only when the program has its own descriptor.
  if (run.Ok() && run.Value().installed && !held && program_.descriptor) RemoveRetiredShortcuts(*program_.descriptor);
  return run;
}

Result<EngineRun, SetupFault> SetupFlow::RunEngine(const std::string& directory, const std::string& launchEntry,
                                                   const std::string& parameters, RunIn runIn,
                                                   bool successByExitCode) {
  // EngineFileName returns empty for a launch entry it does not accept, and nothing is started
  // then.
  const std::string engine = EngineFileName(launchEntry);
  if (engine.empty()) {
    WriteTraceWithPid(" Launch entry refused: " + launchEntry);
    return Fail(SetupFault::LaunchEntry, launchEntry + "<P><P>Unsafe launch entry in the package.");
  }
  EngineCommandInputs in;
  in.directory = directory;
  in.launchEntry = launchEntry;
  in.parameters = Trim(parameters);
  in.threadTag = ThreadTagNow();
  in.programPath = program_.programPath;
  in.autoUpdateProg = program_.autoUpdateProg;
  const std::string command = EngineCommand(in);
  WriteTraceWithPid(kTraceEngineStart + command + "<<");
  const std::string atomName = kEngineAtomBase + ThreadTagNow();
  // The atom is added before the engine starts. An installing engine consumes it, so its absence
  // afterwards marks an installation.
  GlobalAddAtomA(atomName.c_str());
  // Started in its own folder: the caller's (often Downloads) is no place
  // to look for anything.
  HANDLE process = RunProgram(command, runIn == RunIn::Foreground ? SW_SHOWNORMAL : SW_HIDE,
                              SetTrailingBackslash(directory, Backslash::With) + engine, directory);
  // The watch learns of the engine before the flow blocks. The flow keeps the handle and closes it
  // itself.
  if (process && program_.engineWatch) program_.engineWatch->EngineStarted(process, atomName, directory);
  const std::string dialogClass = kDialogClassBase + ThreadTagNow();
  // The window stays until it has been seen for its minimum time, the
  // engine running meanwhile. Then it is hidden for the rest of the
  // engine's run or its dialogs. After an engine that is already over, a
  // setup's window goes with the setup's end a moment later (hiding it
  // first would only cost time: Wine without a window manager blocks 2 s
  // in it); the agent goes on and hides it.
  if (window_) {
    window_->WaitUntilSeen();
    // The update agent always hides the window. Otherwise the window is hidden only while the
    // engine still runs or while one of its dialogs, found by the thread-tagged class, is open.
    if (program_.autoUpdateProg || !Ended(process) || FindWindowA(dialogClass.c_str(), nullptr)) window_->Show(false);
  }
  WaitForExit(process);
  DWORD code = 0;
  // The exit code stays 0 when nothing started. That case is reported as EngineStart below, after
  // the atom is cleaned up.
  if (process) GetExitCodeProcess(process, &code);
  if (process) CloseHandle(process);
  // Waits until the engine's dialog window is gone, since it may outlast the engine process.
  WaitWindowGone(dialogClass, "");
  const ATOM atom = GlobalFindAtomA(atomName.c_str());
  // GlobalFindAtomA returning 0 means the engine removed the atom.
  const bool consumed = atom == 0;
  // An atom that was left is deleted, so it does not outlast this run.
  if (atom) GlobalDeleteAtom(atom);
  WriteTraceWithPid(kTraceEngineExitCode + IntToStr(code) + ", atom " + (consumed ? "consumed" : "left"));
  if (!process) return Fail(SetupFault::EngineStart, engine + "<P><P>The setup engine could not be started.");
  EngineRun run;
  run.exitCode = code;
  // A run counts as installed when the atom was consumed, or, in packages that judge success by
  // exit code, when the code is 0. An engine that exits with 2 and leaves its atom counts as not
  // installed.
  run.installed = consumed || (successByExitCode && code == 0);
  if (run.installed && !consumed) WriteTraceWithPid(kTraceInstalledByExitCode);
  return run;
}

// A setup file found next to the program is used through a copy in a
// folder of its own that only administrators may write: there the user
// cannot swap it between the checks and the extraction.
Result<std::string, SetupFault> SetupFlow::CopyLocalSetup(const std::string& setupFile, PrivateDirectory& downloads) {
  const std::string name = FileNamePart(setupFile);
  // The folder is made new on each call, and CopyFileA with TRUE refuses an existing target, so
  // the copy lands only in a fresh file.
  const std::string copy =
      downloads.CreateInTemp("DOWNLOAD_", AccessOfThisRun()) ? downloads.Path() + "\\" + name : std::string();
  if (copy.empty() || !CopyFileA(setupFile.c_str(), copy.c_str(), TRUE)) {
    return Fail(SetupFault::LocalCopy, setupFile + "<P><P>Unable to copy the setup file!<P><P>" + GetLastErrorText());
  }
  return copy;
}

// Downloaded into the same kind of folder, where no partial file of
// somebody else's can be planted to be continued.
Result<std::string, SetupFault> SetupFlow::DownloadSetup(const std::string& url, const std::string& name,
                                                         PrivateDirectory& downloads) {
  const PackageDescriptor& program = *program_.descriptor;
  if (window_) window_->SetLabel(program.LangString("s10", "Downloading File..."), program.FontName(),
                                 program.Charset(), program.FontSize());
  if (program.AskBeforeDownload() && Placement() == RunIn::Foreground) {
    // A missing or malformed size shows as 0 in the question.
    const int64_t size = StrToInt64Def(program.DownloadSize(), 0);
    const std::string question =
        ReplaceText(Lang(program, "s11"), "<SIZE>", FormatMB(double(size), UserDecimalSeparator()), 0, 0);
    if (!AskMsgYesNo(MsgCaptionStyle::Title, question, program.LangString("Confirm", "Confirm"), 0, program.Charset(),
                     Lang(program, "BtnText")))
      return Fail(SetupFault::Declined);
  }
  std::string reason;
  if (!InternetConnected(reason)) {
    // The reason from the connection check, when there is one, comes before the package's own s12
    // text.
    return Fail(SetupFault::NoConnection, reason.empty() ? Lang(program, "s12") : reason + "<P><P>" + Lang(program, "s12"));
  }
  AllowDownloads();
  if (!downloads.CreateInTemp("DOWNLOAD_", AccessOfThisRun())) {
    return Fail(SetupFault::NoFolder,
                GetTempDir(Backslash::Without) + "<P><P>Unable to create Directory!<P><P>" + GetLastErrorText());
  }
  const std::string setupFile = downloads.Path() + "\\" + name;
  std::string content;
  WindowTransferDisplay shown(window_);
  ProgressDispatcher progress(shown, ProgBarPause);
  // Background runs, and runs without a window, pass a null window handle to the download.
  const DownloadResult download = HTTP_Download(Placement() == RunIn::Background || !window_ ? nullptr : window_->Handle(), url,
                                                setupFile, DownloadOptions(), content, &progress);
  // The bar restarts for the extraction that follows, whatever the download's outcome.
  if (window_) window_->Restart(10);
  if (!download) return Fail(SetupFault::Transfer, download.Detail());
  return setupFile;
}

Result<std::string, SetupFault> SetupFlow::FetchSetup(const std::string& folder, const std::string& name,
                                                      PrivateDirectory& downloads) {
  const std::string local = SetTrailingBackslash(folder, Backslash::With) + name;
  // A file of that name in the folder is used instead of a download. Otherwise the folder serves
  // as a URL base, joined with "/".
  if (FileExists(local)) return CopyLocalSetup(local, downloads);
  return DownloadSetup(folder + "/" + name, name, downloads);
}

// The setup file is the one whose SHA-256 the program names; only then is
// it read, and then it must carry the program's token.
Result<void, SetupFault> SetupFlow::CheckSetup(const std::string& setupFile, const std::string& url) {
  const PackageDescriptor& program = *program_.descriptor;
  Sha256Digest digest{};
  int64_t size = -1;
  const bool hashed = HashFile(setupFile, digest, size);
  // The file is refused before it is parsed at all, so the contents of a wrong file are never
  // interpreted.
  if (!hashed || !SameDigest(program.DownloadSha256(), digest)) {
    WriteTraceWithPid(kTraceDownloadRefusedDigest + (hashed ? HexOf(digest) : std::string("not computed")) +
               " of " + setupFile + ", expected " + program.DownloadSha256());
    return Fail(SetupFault::WrongDigest,
                "The downloaded setup is not the one this program expects (SHA-256 mismatch):<P>" + setupFile);
  }
  const PackageDescriptor setup(setupFile);
  // The token is checked only after the digest matched, so both must hold.
  if (!program.SameDownloadToken(setup)) {
    const std::string tokens =
        "Bad Secret Token! This setup expects the token \"" + program.DownloadToken(TokenForm::Decoded) + "\", the setup file " +
        FileNamePart(setupFile) + " carries \"" + setup.DownloadToken(TokenForm::Decoded) + "\".";
    WriteTraceWithPid(kTraceDownloadRefusedToken + setup.DownloadToken(TokenForm::Decoded) + "\" of " + setupFile +
               ", expected \"" + program.DownloadToken(TokenForm::Decoded) + "\"");
    return Fail(SetupFault::WrongToken, HtmlErrorPageMessage(setupFile, "", url, tokens));
  }
  return {};
}

Result<EngineRun, SetupFault> SetupFlow::RunInternetSetup(const std::string& folder, const std::string& name) {
  const PackageDescriptor& program = *program_.descriptor;
  // Without the digest nothing would tell the setup file apart from any
  // file of its name: the token can be copied from any released setup.
  if (program.DownloadSha256().empty()) {
    WriteTraceWithPid(kTraceDownloadRefusedNoDigest + name);
    return Fail(SetupFault::NoDigest,
                name + "<P><P>This internet setup names no SHA-256 of the setup it downloads and is not run.");
  }
  PrivateDirectory downloads;
  // The lambda lets TRY leave at the first fault while downloads.Remove below still runs on every
  // path.
  const auto fetchCheckAndRun = [&]() -> Result<EngineRun, SetupFault> {
    const std::string setupFile = TRY(FetchSetup(folder, name, downloads));
    TRY(CheckSetup(setupFile, folder + "/" + name));
    // The fetched setup is extracted with no agent copy and no held handle, and its engine's
    // outcome is returned.
    return ExtractAndRunSteps(ExtractionDirectory(), setupFile, "", program_.parameters, Placement(), nullptr);
  };
  Result<EngineRun, SetupFault> outcome = fetchCheckAndRun();
  // The setup file goes with its folder, whatever came of it.
  downloads.Remove();
  return outcome;
}

void SetupFlow::WriteAgentCopy(const std::string& directory, const std::string& agentName) {
  std::string name, reason;
  const std::string bare = FileNamePart(agentName);
  // The agent name is cut to its file part and must pass CheckEntryName, which yields the name
  // actually written. A refused name is traced and no copy is made.
  if (!directory.empty() && CheckEntryName(bare, name, reason)) {
    const std::string contents = ReadFilePart(program_.programPath, 0, Whitespace::Keep, 0);
    // The copy is this program's bytes passed through InternetAgentBytes, stamped with the
    // program's own write time and replacing any earlier copy.
    WriteTextFile(directory + "\\" + name, InternetAgentBytes(contents), FileDosStamp(program_.programPath),
                  WriteMode::Replace);
  } else {
    WriteTraceWithPid(" Agent file name refused: " + agentName + " - " + reason);
  }
}

void SetupFlow::Run() {
  if (!program_.descriptor) return;
  const PackageDescriptor& program = *program_.descriptor;
  // The Y_ copy runs from the extraction folder: it is already there.
  const std::string directory = ExtractionDirectory();
  // An empty agent name means no agent copy, and ExtractAndRunSteps then keeps no delta base.
  const std::string agentName = program.MakeAgentCopy() ? program.AgentFileName() : std::string();
  if (program.InternetSetup()) {
    // The agent copy is written before the download, into the extraction folder made just above.
    if (!agentName.empty()) WriteAgentCopy(directory, agentName);
    std::string folder = program.DownloadFolder();
    // A setup file next to the program is preferred unless the package forbids local copies.
    // FetchSetup then copies it instead of downloading.
    if (!program.NoLocalCopy() && FileExists(GetExeDir(Backslash::With) + program.DownloadFileName()))
      folder = GetExeDir(Backslash::Without);
    const Result<EngineRun, SetupFault> outcome = RunInternetSetup(folder, program.DownloadFileName());
    if (!outcome.Ok()) ShowFault(outcome.Fault(), outcome.Detail(), program);
    SetOutcome(outcome);
  } else if (!program_.spanDiskFName1.empty() && !IsSpanOfPackage(program, PackageDescriptor(program_.spanDiskFName1))) {
    WriteTraceWithPid(kTraceSpanFileRefused + program_.spanDiskFName1);
    const Result<EngineRun, SetupFault> refused =
        Fail(SetupFault::ForeignSpan, program_.spanDiskFName1 + "<P><P>This file is no part of this setup.");
    ShowFault(refused.Fault(), refused.Detail(), program);
    SetOutcome(refused);
  } else {
    // The named span file, when there is one, is the package to extract; otherwise the program's
    // own file is.
    const std::string package = program_.spanDiskFName1.empty() ? program_.programPath : program_.spanDiskFName1;
    (void)ExtractAndRun(package, agentName, program_.parameters, Placement());
  }
  // Every path that made the extraction folder ends here, where it is removed.
  RemoveExtractionDirectory();
}
