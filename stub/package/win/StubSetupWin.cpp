/*
 * Runs one setup pass for the launcher. RunSetup either writes an agent copy and gets the setup
 * file through DownloadAndRun, or goes straight to ExtractAndRun on the program's own package.
 * ExtractAndRun finds a folder with room, asks before a foreground extraction, unpacks, starts the
 * engine the package names and waits for it. Meanwhile the launcher window shows progress and is
 * hidden once it has been seen. SetSetupProgram must come first, since every step reads the
 * settings and window it stores. The extraction folder, the engine's exit code and the transfer
 * bar stay in this file's statics for the whole process.
 */
#include "package/win/StubSetupWin.h"

#include <memory>

#include "foundation/Files.h"
#include "foundation/IniText.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/CngCrypto.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/PrivateDirectory.h"
#include "foundation/win/RegistryWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/TraceWin.h"
#include "foundation/win/UtilsWin.h"
#include "msgbox/win/BMsgBoxWin.h"
#include "net/TransferProgress.h"
#include "net/win/InetHTTPWin.h"
#include "package/LanguageTexts.h"
#include "package/PackageBlocks.h"
#include "package/StubSetup.h"
#include "package/win/UnPackWin.h"
#include "process/win/ProcessWin.h"

namespace {

// Set by SetSetupProgram; descriptor stays a pointer to the caller's package object, so that
// object must outlive the run.
SetupProgram g_program;
// May stay null: every use is guarded, and extraction then reports to a do-nothing progress
// object.
SetupWindow* g_window = nullptr;
// The last engine's exit code; it stays 0 when no engine ran or its code could not be read.
unsigned long g_exitCode = 0;
// Built on the first download and kept for later ones; its callback reads g_window at each call.
std::unique_ptr<TProgBar> g_transferBar;

std::string Lang(const TGFileInfo& info, const std::string& key) {
  return info.LangString(key, DefaultLangString(key));
}

std::string ThreadTagNow() {
  // Computed once, from the thread that calls first, so the atom name and the dialog class built
  // in ExtractAndRun always carry the same tag.
  static const std::string tag = ThreadTag(GetCurrentThreadId());
  return tag;
}

// The folder this run extracts into, held while it lives.
PrivateDirectory& ExtractionFolder() {
  static PrivateDirectory folder;
  return folder;
}

// A null handle counts as ended, so a failed start is treated like an engine already gone; the
// zero timeout only polls.
bool Ended(HANDLE process) { return !process || WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

std::string ProgramPackagePath() {
  // A /SpanDiskFName1= name, when given, replaces the running program as the package to extract.
  return g_program.spanDiskFName1.empty() ? g_program.programPath : g_program.spanDiskFName1;
}

}  // namespace

void SetSetupProgram(const SetupProgram& program, SetupWindow* window) {
  g_program = program;
  g_window = window;
}

std::string ExtractionDirectory() {
  PrivateDirectory& folder = ExtractionFolder();
  // Later calls return the folder made by the first one, until RemoveExtractionDirectory clears
  // it.
  if (!folder.Path().empty()) return folder.Path();
  const std::string program = GetExeName(false);
  // The Y_ copy already runs inside its extraction folder, so that folder is adopted rather than a
  // new one made under the temporary folder.
  if (g_program.spanRelaunch && IsSpanCopyPlace(program)) {
    folder.Adopt(GetExeDir(false));
  } else {
    folder.Create(GetTempDir(false), kExtractionFolderPrefix, IsElevated());
  }
  // The empty path is still returned; ExtractAndRun then shows its unable-to-create error and
  // stops.
  if (folder.Path().empty()) WriteTrace(PidText() + " No extraction folder: " + GetLastErrorText());
  return folder.Path();
}

void RemoveExtractionDirectory() { ExtractionFolder().Remove(); }

unsigned long SetupExitCode() { return g_exitCode; }

HANDLE RunProgram(const std::string& command, int show, const std::string& application) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = WORD(show);
  PROCESS_INFORMATION info = {};
  // CreateProcessA takes a writable command-line buffer, hence the private copy.
  std::string line = command;
  if (!CreateProcessA(application.empty() ? nullptr : application.c_str(), &line[0], nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &info)) {
    WriteTrace(PidText() + " RunProgram failed: " + GetLastErrorText());
    return nullptr;
  }
  // Only the process handle goes back, and the caller must close it, as ExtractAndRun does after
  // the wait.
  CloseHandle(info.hThread);
  return info.hProcess;
}

void WaitForExit(HANDLE process) {
  // Waits without a time limit while dispatching messages, so the launcher window keeps working; a
  // null handle returns at once.
  if (process) WaitForObjectsWithMessages(&process, 1, -1);
}

bool HasRoomFor(const std::string& directory, const std::string& package) {
  const TGFileInfo info(package);
  // The need must be strictly below the free bytes, and a missing directory always counts as
  // lacking room.
  return info.SpaceNeeded(directory) < GetDiskFree(directory) && DirectoryExists(directory);
}

std::string RoomierDrive() {
  double freeBytes[3] = {0, 0, 0};
  const char letters[3] = {'C', 'D', 'E'};
  // Example: C: fixed with 2 GB free, D: a CD drive and E: fixed with 40 GB free give {2e9, 0,
  // 4e10}; a drive that is not fixed keeps 0.
  for (int i = 0; i < 3; ++i) {
    // The volume's own figure: nothing is made or written there to learn it.
    const std::string root = std::string(1, letters[i]) + ":\\";
    if (GetDriveTypeA(root.c_str()) == DRIVE_FIXED) freeBytes[i] = GetDiskFree(root);
  }
  const int best = RoomiestDrive(freeBytes, 3);
  const std::string temp = GetTempDir(true);
  // The temporary folder's own drive is never offered, and neither is any drive when no temporary
  // folder is known; upper-casing lets a path starting "c:" match 'C'.
  if (best < 0 || temp.empty() || UpperCase(temp.substr(0, 1))[0] == letters[best]) return std::string();
  return std::string(1, letters[best]) + ":\\";
}

bool ConfirmExtraction(const std::string& directory, const TGFileInfo& descriptor) {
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
  // An empty notice means there is nothing to ask, so extraction goes on without a box.
  if (notice.empty()) return true;
  return AskMsgYesNo(1, notice, descriptor.LangString("Confirm", "Confirm"), 0, descriptor.Charset(),
                     Lang(descriptor, "BtnText"));
}

namespace {

// A setup run in an installation's folder removes the shortcuts the release
// there retires; the agent does so itself, from the release it verified.
void RemoveRetiredShortcuts(const TGFileInfo& program) {
  const std::string folder = GetExeDir(true);
  // The original file gives the installed shortcut paths under UnInstall. The release file flags
  // under NewSetup which of those shortcuts it retires.
  const auto original = ParseIniText(ReadFilePart(folder + program.OriginalFileName(), 0, false, 0));
  const auto release = ParseIniText(ReadFilePart(folder + program.InfoFileName(), 0, false, 0));
  static const char* const kLinks[][2] = {{"RemoveStartUpShortcut", "StartUpLink"},
                                          {"RemoveCheckForNewUpdateShortcut", "CheckforNewUpdateLink"}};
  for (const auto& link : kLinks) {
    const std::string path = IniValue(original, "UnInstall", link[1]);
    // A shortcut is deleted only when its flag is exactly "1" and the path from the original file
    // exists.
    if (IniValue(release, "NewSetup", link[0]) == "1" && FileExists(path)) DeleteFileA(path.c_str());
  }
}

}  // namespace

bool ExtractAndRun(const std::string& directoryIn, const std::string& package, const std::string& agentName,
                   const std::string& parametersIn, bool foreground, HeldUpdate* held) {
  std::string directory = directoryIn;
  // With a held package, the descriptor is read through the open handle and the path is never
  // reopened.
  const TGFileInfo info = held ? TGFileInfo(*held->package) : TGFileInfo(package);
  bool consumed = false;
  // An empty folder means ExtractionDirectory could not make one; the error names the temporary
  // folder and nothing is extracted.
  if (directory.empty()) {
    ShowMsgError(1, GetTempDir(false) + "<P><P>Unable to create Directory!", info.LangString("Error", "Error"),
                 info.Charset(), Lang(info, "BtnText"));
    return false;
  }
  // A folder on another drive, made only when the given one lacks room; it is removed at the end
  // whatever the outcome.
  PrivateDirectory roomier;
  if (info.ShowActivityBar() && g_window) g_window->ShowActivityBar();
  if (g_window) g_window->SetLabel(info.LangString("s1", "Extracting Files..."), info.FontName(), info.Charset(),
                                   info.FontSize());
  if (!HasRoomFor(directory, package)) {
    const std::string drive = RoomierDrive();
    // If no roomier folder can be made, extraction goes on in the original directory despite the
    // shortage.
    if (!drive.empty() && roomier.Create(drive, kExtractionFolderPrefix, IsElevated())) directory = roomier.Path();
  }
  WriteTrace(std::string("========= ForegroundOp=") + (foreground ? "TRUE" : "FALSE") + " ==========");
  // Background runs never ask; a refused notice skips everything down to the clean-up and returns
  // false.
  const bool goOn = !foreground || ConfirmExtraction(directory, info);
  if (goOn) {
    Win32UnPackSystem system;
    system.charset = info.Charset();
    system.buttonCaptions = Lang(info, "BtnText");
    system.errorCaption = info.LangString("Error", "Error");
    system.held = held ? held->package : nullptr;
    system.heldPath = package;
    ExtractRequest request;
    request.packagePath = package;
    request.destination = directory;
    request.agentFileName = agentName;
    // Only a ForcePrompt value of exactly "1" under the span-disk key sets forcePrompt; a missing
    // value reads as "0".
    request.forcePrompt = ReadRegString(kSpanDiskKey, "ForcePrompt", "0", false) == "1";
    request.promptCaption = info.LangString("Attention", "Attention");
    request.promptText = Lang(info, "s8");
    if (foreground && g_window) g_window->Show(true);
    struct NoProgress : ExtractProgress {
      void Restart(int) override {}
      void Step() override {}
    } none;
    ExtractProgress& progress = g_window ? static_cast<ExtractProgress&>(*g_window) : none;
    const ExtractResult extracted = ExtractPackage(request, system, progress);
    const std::string engine = EngineFileName(extracted.launchEntry);
    // A launch entry from a package whose checksum held, but for which EngineFileName gives no
    // program name, is refused and never run.
    if (!extracted.launchEntry.empty() && extracted.checksumOk && engine.empty()) {
      WriteTrace(PidText() + " Launch entry refused: " + extracted.launchEntry);
      system.ErrorBox(extracted.launchEntry + "<P><P>Unsafe launch entry in the package.");
    } else if (!extracted.launchEntry.empty() && extracted.checksumOk) {
      EngineCommandInputs in;
      in.directory = directory;
      in.launchEntry = extracted.launchEntry;
      in.parameters = Trim(parametersIn);
      in.threadTag = ThreadTagNow();
      in.programPath = g_program.programPath;
      in.autoUpdateProg = g_program.autoUpdateProg;
      const std::string command = EngineCommand(in);
      WriteTrace(PidText() + " ==== WinExec(Engine.exe) >>" + command + "<<");
      const std::string atomName = kEngineAtomBase + ThreadTagNow();
      // Added before the engine starts, under this run's tag; the check after the wait tells
      // whether the engine took it.
      GlobalAddAtomA(atomName.c_str());
      HANDLE process =
          RunProgram(command, foreground ? SW_SHOWNORMAL : SW_HIDE, SetTrailingBackslash(directory, true) + engine);
      const std::string dialogClass = kDialogClassBase + ThreadTagNow();
      // The window stays until it has been seen for its minimum time, the
      // engine running meanwhile. Then it is hidden for the rest of the
      // engine's run or its dialogs. After an engine that is already over, a
      // setup's window goes with the setup's end a moment later (hiding it
      // first would only cost time: Wine without a window manager blocks 2 s
      // in it); the agent goes on and hides it.
      if (g_window) {
        g_window->WaitUntilSeen();
        // The update agent always hides the window; a setup hides it only while the engine still
        // runs or its dialog window exists.
        if (g_program.autoUpdateProg || !Ended(process) || FindWindowA(dialogClass.c_str(), nullptr))
          g_window->Show(false);
      }
      WaitForExit(process);
      DWORD code = 0;
      // The exit code is stored only when it could be read; otherwise g_exitCode keeps its earlier
      // value.
      if (process && GetExitCodeProcess(process, &code)) g_exitCode = code;
      if (process && held) held->engineExitCode = int64_t(code);
      if (process) CloseHandle(process);
      WaitWindowGone(dialogClass, "");
      const ATOM atom = GlobalFindAtomA(atomName.c_str());
      // Consumed means the atom is gone after the engine's run; when it is still there, the engine
      // never took it or never started, and it is deleted here.
      consumed = atom == 0;
      if (atom) GlobalDeleteAtom(atom);
      WriteTrace(PidText() + " Engine exit code " + IntToStr(code) + ", atom " + (consumed ? "consumed" : "left"));
      // Retired shortcuts are removed only after an engine that consumed the atom, and only for a
      // setup run, not a held update.
      if (consumed && !held && g_program.descriptor) RemoveRetiredShortcuts(*g_program.descriptor);
    }
    // A failed checksum shows the s7 error whether or not a launch entry was found, and no engine
    // starts.
    if (!extracted.checksumOk) {
      ShowMsgError(1, Lang(info, "s7"), info.LangString("Error", "Error"), info.Charset(), Lang(info, "BtnText"));
    }
  }
  roomier.Remove();
  // True only when an engine ran and took its atom; declined, refused or failed runs return false.
  return consumed;
}

void DownloadAndRun(const std::string& directory, const std::string& folder, const std::string& name) {
  // Dereferenced without a check: RunSetup returns early when no descriptor was set, so callers
  // must have one.
  const TGFileInfo& program = *g_program.descriptor;
  std::string error;
  // A download is checked and extracted from a folder of its own that only
  // administrators may write: in %TEMP% the user could swap the file between
  // the checks and the extraction, or plant a partial one to be continued.
  PrivateDirectory downloads;
  // /hide or a background setup means no questions, no owner window for the transfer and a hidden
  // engine.
  const bool background = g_program.hide || program.BackgroundSetup();
  std::string setupFile = SetTrailingBackslash(folder, true) + name;
  // A setup file that already exists at folder\name is copied rather than downloaded.
  if (FileExists(setupFile)) {
    // The same for a setup file found next to the program: a copy is used.
    const std::string copy = downloads.Create(GetTempDir(false), "DOWNLOAD_", IsElevated())
                                 ? downloads.Path() + "\\" + name
                                 : std::string();
    // TRUE makes the copy fail rather than overwrite a file already at that name.
    if (copy.empty() || !CopyFileA(setupFile.c_str(), copy.c_str(), TRUE)) {
      error = setupFile + "<P><P>Unable to copy the setup file!<P><P>" + GetLastErrorText();
    }
    // On failure setupFile is left empty or names an unwritten copy, but the error set above keeps
    // it from being used.
    setupFile = copy;
  } else {
    if (g_window) g_window->SetLabel(program.LangString("s10", "Downloading File..."), program.FontName(),
                                     program.Charset(), program.FontSize());
    if (program.AskBeforeDownload() && !background) {
      const int64_t size = StrToInt64Def(program.DownloadSize(), 0);
      const std::string question = ReplaceText(Lang(program, "s11"), "<SIZE>", FormatMB(double(size), UserDecimalSeparator()), 0, 0);
      if (!AskMsgYesNo(1, question, program.LangString("Confirm", "Confirm"), 0, program.Charset(),
                       Lang(program, "BtnText")))
        error = "!";
    }
    std::string reason;
    // Checked only while nothing has failed yet; a reason, when given, goes before the s12 text.
    if (error.empty() && !InternetConnected(reason)) {
      error = Lang(program, "s12");
      if (!reason.empty()) error = reason + "<P><P>" + error;
    }
    SetDownloadCancel(false);
    if (error.empty() && !downloads.Create(GetTempDir(false), "DOWNLOAD_", IsElevated())) {
      error = GetTempDir(false) + "<P><P>Unable to create Directory!<P><P>" + GetLastErrorText();
    }
    // Set even when the folder was not made; the error then keeps this path from being used.
    setupFile = downloads.Path() + "\\" + name;
    if (!g_transferBar) {
      g_transferBar.reset(new TProgBar(
          [](int p1, int p2, int p3, int p4, int, const char*) {
            if (g_window) ShowTransferProgress(*g_window, p1, p2, p3, p4);
          },
          ProgBarPause));
    }
    if (error.empty()) {
      std::string content;
      // Background runs, and runs without a window, download with no owner window.
      HTTP_DownloadFile(background || !g_window ? nullptr : g_window->Handle(), folder + "/" + name, setupFile,
                        content, g_transferBar.get(), error);
    }
    // After the transfer, whether it worked or not, the bars restart at 10 steps.
    if (g_window) g_window->Restart(10);
  }
  if (error.empty()) {
    const TGFileInfo setup(setupFile);
    // The file must carry the same token as the program's descriptor; this is checked before the
    // hash.
    if (!program.SameDownloadToken(setup))
      error = HtmlErrorPageMessage(setupFile, "", folder + "/" + name, "Bad Secret Token!", false);
  }
  // A setup that names its download's SHA-256 runs only that file.
  if (error.empty() && !program.DownloadSha256().empty()) {
    Sha256Digest digest{};
    int64_t size = -1;
    const bool hashed = HashFile(setupFile, digest, size);
    // A hash that could not be computed counts as a mismatch.
    if (!hashed || !SameDigest(program.DownloadSha256(), digest)) {
      WriteTrace(PidText() + " Download refused: SHA-256 " + (hashed ? HexOf(digest) : std::string("not computed")) +
                 " of " + setupFile + ", expected " + program.DownloadSha256());
      error = "The downloaded setup is not the one this program expects (SHA-256 mismatch):<P>" + setupFile;
    }
  }
  if (error.empty()) ExtractAndRun(directory, setupFile, "", g_program.parameters, !background);
  // Removed only now, because ExtractAndRun returns only after the engine has finished.
  downloads.Remove();
  if (!error.empty() && error != "!") {
    ShowMsgError(1, error, program.LangString("Error", "Error"), program.Charset(), Lang(program, "BtnText"));
  }
}

void RunSetup(HWND window) {
  // Timer 1 on this window is stopped, so it cannot fire again while the waits below dispatch
  // messages.
  KillTimer(window, 1);
  if (!g_program.descriptor) {
    // Without a descriptor there is nothing to run, and the message loop ends at once.
    PostQuitMessage(0);
    return;
  }
  const TGFileInfo& program = *g_program.descriptor;
  // The Y_ copy runs from the extraction folder: it is already there.
  const std::string directory = ExtractionDirectory();
  std::string folder = program.DownloadFolder();
  // An empty name means no agent copy is made, either here or by ExtractAndRun.
  const std::string agentName = program.MakeAgentCopy() ? program.AgentFileName() : std::string();
  if (program.InternetSetup()) {
    if (!agentName.empty()) {
      std::string name, reason;
      const std::string bare = FileNamePart(agentName);
      // The bare name is checked, and the file is written under the name CheckEntryName returns; a
      // refused name or a missing folder only leaves a trace.
      if (!directory.empty() && CheckEntryName(bare, name, reason)) {
        const std::string contents = ReadFilePart(g_program.programPath, 0, false, 0);
        // The copy holds InternetAgentBytes of the program file's contents and carries the
        // program's DOS time stamp.
        WriteTextFile(directory + "\\" + name, InternetAgentBytes(contents), FileDosStamp(g_program.programPath),
                      false);
      } else {
        WriteTrace(PidText() + " Agent file name refused: " + agentName + " - " + reason);
      }
    }
    // A download file beside the program is preferred unless NoLocalCopy is set; DownloadAndRun
    // then copies it instead of fetching it.
    if (!program.NoLocalCopy() && FileExists(GetExeDir(true) + program.DownloadFileName())) {
      folder = GetExeDir(false);
    }
    DownloadAndRun(directory, folder, program.DownloadFileName());
  } else {
    ExtractAndRun(directory, ProgramPackagePath(), agentName, g_program.parameters, !(g_program.hide || program.BackgroundSetup()));
  }
  // Runs after either path, so a later ExtractionDirectory makes a fresh folder; then the
  // launcher's message loop ends.
  RemoveExtractionDirectory();
  PostQuitMessage(0);
}

void ShowTransferProgress(SetupWindow& window, int p1, int p2, int p3, int p4) {
  // Example: a resumed download reports (0, x, 100, 41), so the bars restart at 100 steps and move
  // on 40; a later (1, 3, ...) moves them 3 more.
  if (p1 != 0) {
    window.Advance(p2);
    return;
  }
  window.Restart(p3);
  // Positions count from 1 at the start of a transfer.
  if (p4 > 1) window.Advance(p4 - 1);
}
