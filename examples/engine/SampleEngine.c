/* SampleEngine: a complete, small setup engine for Brelok setups.
 *
 * The setup program unpacks its package into a private folder and starts
 * the package's launch entry - this program - from there. It then
 *   1. copies every file of its own folder into the installation folder,
 *   2. writes <Name>.original, the update agent's description of what is
 *      installed,
 *   3. registers the update agent to start at logon (per machine: a
 *      scheduled task with the highest privileges; per user: the user's Run
 *      key) and starts it,
 *   4. tells the setup program that it succeeded by deleting the global atom
 *      named from /TH_ID=, and exits with 0.
 * Run by the agent for an update (/AutoUpdateProg), it installs into the
 * folder of /OriginalInfoFile= and asks nothing. /S or /hide: no message
 * boxes. "SampleEngine.exe /Uninstall", run from the installation folder,
 * stops the agent and removes its logon registration.
 *
 * Its settings are engine.ini beside it (see docs/ENGINE.md):
 *   [Engine]
 *   Name=Hello                  display name; ProgramName in .original
 *   Version=1                   VersionOriginal
 *   InfoFile=Hello.Update.info  the package's [package] info-file
 *   Agent=HelloAgent.exe        the package's [package] agent-file
 *   Scope=machine               machine or user
 *   InstallDir=                 default %ProgramFiles%\Name or %LOCALAPPDATA%\Name
 *   ProbeSecondsInterval=86400  seconds between the agent's probes
 *
 * Exit codes: 0 installed, 2 engine.ini unusable, 3 a file could not be
 * copied, 4 .original could not be written, 5 the agent could not be
 * registered. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

/* The setup program adds this atom before starting the engine and counts the
 * installation as done when the engine has deleted it. */
#define ENGINE_ATOM_BASE "QzggBzltkzByqcQfjuhUqKvpvqb"
#define RUN_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Run"

enum { EXIT_INSTALLED = 0, EXIT_BAD_SETTINGS = 2, EXIT_COPY_FAILED = 3, EXIT_ORIGINAL_FAILED = 4,
       EXIT_REGISTER_FAILED = 5 };

typedef struct {
  char folder[MAX_PATH];      /* where this program runs from, with "\" */
  char ini[MAX_PATH];
  char name[128], version[32], infoFile[MAX_PATH], agent[MAX_PATH], scope[16];
  char installDir[MAX_PATH];  /* without a trailing "\" */
  char probeInterval[32];
  int silent, update, perUser;
} Engine;

/* The value of a command-line switch such as /TH_ID= (quotes removed), or
 * NULL. With an empty-valued name ("/S") the switch must stand alone. */
static const char* Switch(const char* name, char* value, size_t size) {
  const char* p = GetCommandLineA();
  const size_t length = strlen(name);
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    int quoted = 0;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '"') quoted = !quoted;
      ++p;
    }
    if ((size_t)(p - start) >= length && _strnicmp(start, name, length) == 0 &&
        (name[length - 1] == '=' || (size_t)(p - start) == length)) {
      size_t n = 0;
      for (const char* q = start + length; q < p && n + 1 < size; ++q)
        if (*q != '"') value[n++] = *q;
      value[n] = 0;
      return value;
    }
  }
  return NULL;
}

static int Has(const char* name) {
  char ignored[8];
  return Switch(name, ignored, sizeof ignored) != NULL;
}

static void Message(const Engine* e, const char* text, UINT icon) {
  if (!e->silent) MessageBoxA(NULL, text, e->name[0] ? e->name : "Setup", MB_OK | icon);
}

static int Fail(const Engine* e, int code, const char* what, const char* path) {
  char text[2 * MAX_PATH];
  snprintf(text, sizeof text, "%s:\n%s\n(error %lu)", what, path, GetLastError());
  Message(e, text, MB_ICONERROR);
  return code;
}

static int ReadSettings(Engine* e) {
  GetModuleFileNameA(NULL, e->folder, MAX_PATH);
  strrchr(e->folder, '\\')[1] = 0;
  snprintf(e->ini, sizeof e->ini, "%sengine.ini", e->folder);
  GetPrivateProfileStringA("Engine", "Name", "", e->name, sizeof e->name, e->ini);
  GetPrivateProfileStringA("Engine", "Version", "1", e->version, sizeof e->version, e->ini);
  GetPrivateProfileStringA("Engine", "InfoFile", "", e->infoFile, sizeof e->infoFile, e->ini);
  GetPrivateProfileStringA("Engine", "Agent", "", e->agent, sizeof e->agent, e->ini);
  GetPrivateProfileStringA("Engine", "Scope", "machine", e->scope, sizeof e->scope, e->ini);
  GetPrivateProfileStringA("Engine", "ProbeSecondsInterval", "86400", e->probeInterval, sizeof e->probeInterval,
                           e->ini);
  e->perUser = _stricmp(e->scope, "user") == 0;
  if (!e->name[0] || !e->infoFile[0] || !e->agent[0] || (!e->perUser && _stricmp(e->scope, "machine") != 0))
    return 0;
  char dir[MAX_PATH], fallback[MAX_PATH];
  snprintf(fallback, sizeof fallback, "%s\\%s", e->perUser ? "%LOCALAPPDATA%" : "%ProgramFiles%", e->name);
  GetPrivateProfileStringA("Engine", "InstallDir", fallback, dir, sizeof dir, e->ini);
  if (!ExpandEnvironmentStringsA(dir, e->installDir, MAX_PATH)) return 0;
  /* An update goes where the agent keeps its information file. */
  char info[MAX_PATH];
  if (e->update && Switch("/OriginalInfoFile=", info, sizeof info) && strrchr(info, '\\')) {
    *strrchr(info, '\\') = 0;
    strcpy(e->installDir, info);
  }
  return 1;
}

/* Copies the tree below from (with "\") to to (without), replacing files. */
static int CopyTree(const char* from, const char* to, char* failed) {
  char pattern[MAX_PATH], source[MAX_PATH], target[MAX_PATH];
  WIN32_FIND_DATAA found;
  CreateDirectoryA(to, NULL);
  snprintf(pattern, sizeof pattern, "%s*", from);
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return 1;
  int ok = 1;
  do {
    if (!strcmp(found.cFileName, ".") || !strcmp(found.cFileName, "..")) continue;
    snprintf(source, sizeof source, "%s%s", from, found.cFileName);
    snprintf(target, sizeof target, "%s\\%s", to, found.cFileName);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      strcat(source, "\\");
      ok = CopyTree(source, target, failed);
    } else if (!CopyFileA(source, target, FALSE)) {
      strcpy(failed, target);
      ok = 0;
    }
  } while (ok && FindNextFileA(search, &found));
  FindClose(search);
  return ok;
}

/* <Name>.original: named like the information file up to its first ".". */
static void OriginalPath(const Engine* e, char* path) {
  char base[MAX_PATH];
  strcpy(base, e->infoFile);
  if (strchr(base, '.')) *strchr(base, '.') = 0;
  snprintf(path, MAX_PATH, "%s\\%s.original", e->installDir, base);
}

static int WriteOriginal(const Engine* e) {
  char path[MAX_PATH];
  OriginalPath(e, path);
  /* Keys the agent keeps (ProbeSecondsLast, Stamp, ...) stay as they are. */
  return WritePrivateProfileStringA("OriginalSetup", "VersionOriginal", e->version, path) &&
         WritePrivateProfileStringA("OriginalSetup", "ProgramName", e->name, path) &&
         (e->update || WritePrivateProfileStringA("OriginalSetup", "ProbeSecondsInterval", e->probeInterval, path)) &&
         WritePrivateProfileStringA("Directories", "TargetDir", e->installDir, path);
}

static void TaskName(const Engine* e, char* name) { snprintf(name, 160, "%s Update Agent", e->name); }

/* Runs a command without a window and returns its exit code (-1: not run). */
static long RunHidden(char* command) {
  STARTUPINFOA startup = {sizeof startup};
  PROCESS_INFORMATION process;
  DWORD code = (DWORD)-1;
  if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &startup, &process))
    return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return (long)code;
}

/* Per machine: a logon task for every user, run with the highest privileges
 * the user has, so that an agent that requires elevation starts without a
 * prompt. schtasks takes the task as XML (UTF-16). */
static int RegisterLogonTask(const Engine* e, const char* agentPath) {
  char xml[4096], xmlPath[MAX_PATH], name[160], command[1024];
  snprintf(xml, sizeof xml,
           "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
           "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
           "  <Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger></Triggers>\r\n"
           "  <Principals><Principal id=\"Author\"><GroupId>S-1-5-32-545</GroupId>"
           "<RunLevel>HighestAvailable</RunLevel></Principal></Principals>\r\n"
           "  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
           "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
           "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"
           "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit></Settings>\r\n"
           "  <Actions Context=\"Author\"><Exec><Command>%s</Command></Exec></Actions>\r\n"
           "</Task>\r\n",
           agentPath);
  WCHAR wide[4096];
  const int chars = MultiByteToWideChar(CP_ACP, 0, xml, -1, wide + 1, 4095);
  wide[0] = 0xFEFF;
  snprintf(xmlPath, sizeof xmlPath, "%s\\agent-task.xml", e->installDir);
  HANDLE file = CreateFileA(xmlPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD written = 0;
  const BOOL ok = file != INVALID_HANDLE_VALUE && chars > 0 &&
                  WriteFile(file, wide, (DWORD)(chars * sizeof(WCHAR)), &written, NULL);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!ok) return 0;
  TaskName(e, name);
  snprintf(command, sizeof command, "schtasks.exe /Create /TN \"%s\" /XML \"%s\" /F", name, xmlPath);
  /* The definition stays in the installation folder: what was asked for. */
  return RunHidden(command) == 0;
}

static int RegisterAgent(const Engine* e, const char* agentPath) {
  if (!e->perUser) return RegisterLogonTask(e, agentPath);
  char value[MAX_PATH + 2], name[160];
  HKEY key;
  snprintf(value, sizeof value, "\"%s\"", agentPath);
  TaskName(e, name);
  if (RegCreateKeyExA(HKEY_CURRENT_USER, RUN_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) != ERROR_SUCCESS)
    return 0;
  const LONG result = RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)value, (DWORD)strlen(value) + 1);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

static void StartAgent(const char* agentPath, const char* arguments) {
  char command[MAX_PATH + 64];
  snprintf(command, sizeof command, "\"%s\" %s", agentPath, arguments);
  STARTUPINFOA startup = {sizeof startup};
  PROCESS_INFORMATION process;
  if (CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    WaitForSingleObject(process.hProcess, 30000);  /* the launcher only starts the agent's X_ copy */
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
}

static int Uninstall(Engine* e) {
  char agentPath[MAX_PATH], name[160], command[512], original[MAX_PATH];
  strcpy(e->installDir, e->folder);
  e->installDir[strlen(e->installDir) - 1] = 0;
  snprintf(agentPath, sizeof agentPath, "%s\\%s", e->installDir, e->agent);
  StartAgent(agentPath, "/STOP=0");
  TaskName(e, name);
  if (e->perUser) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, name);
      RegCloseKey(key);
    }
  } else {
    snprintf(command, sizeof command, "schtasks.exe /Delete /TN \"%s\" /F", name);
    RunHidden(command);
  }
  OriginalPath(e, original);
  DeleteFileA(original);
  Message(e, "The update agent is stopped and no longer starts at logon.", MB_ICONINFORMATION);
  return EXIT_INSTALLED;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)instance, (void)previous, (void)commandLine, (void)show;
  Engine e = {0};
  char tag[64], agentPath[MAX_PATH], failed[MAX_PATH] = "";
  e.update = Has("/AutoUpdateProg");
  e.silent = e.update || Has("/S") || Has("/hide");
  if (!ReadSettings(&e)) return Fail(&e, EXIT_BAD_SETTINGS, "engine.ini lacks Name, InfoFile or Agent, or has a bad Scope", e.ini);
  if (Has("/Uninstall")) return Uninstall(&e);

  if (!CopyTree(e.folder, e.installDir, failed)) return Fail(&e, EXIT_COPY_FAILED, "Cannot write", failed);
  if (!WriteOriginal(&e)) return Fail(&e, EXIT_ORIGINAL_FAILED, "Cannot write the .original file in", e.installDir);
  snprintf(agentPath, sizeof agentPath, "%s\\%s", e.installDir, e.agent);
  /* An update keeps the registration; the agent restarts itself. */
  if (!e.update) {
    if (!RegisterAgent(&e, agentPath)) return Fail(&e, EXIT_REGISTER_FAILED, "Cannot register the update agent", agentPath);
    StartAgent(agentPath, "");
  }

  /* Success, as the setup program counts it: the atom it added is gone. */
  if (Switch("/TH_ID=", tag, sizeof tag)) {
    char atomName[128];
    snprintf(atomName, sizeof atomName, "%s%s", ENGINE_ATOM_BASE, tag);
    const ATOM atom = GlobalFindAtomA(atomName);
    if (atom) GlobalDeleteAtom(atom);
  }
  char done[2 * MAX_PATH];
  snprintf(done, sizeof done, "%s version %s is installed in\n%s", e.name, e.version, e.installDir);
  Message(&e, done, MB_ICONINFORMATION);
  return EXIT_INSTALLED;
}
