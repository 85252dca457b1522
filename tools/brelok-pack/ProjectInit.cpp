/*
 * Writes the starting files of a new project: a commented settings file, the sample engine's
 * engine.ini, a README with the build, release and serve commands, an optional copy of the engine,
 * and a key pair under keys/. InitProject first checks the name and that none of its target paths
 * exist, then creates app/ and keys/, derives the package token from the seed and writes each
 * file. ProjectSettingsText fills the language section from DefaultLangString. FirstExisting and
 * ProgramFolder are separate disk lookups that share no state with the rest.
 */
#include "ProjectInit.h"

#include <cstdio>

#include "FsUtil.h"
#include "Signing.h"
#include "foundation/Text.h"
#include "package/LanguageTexts.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace pack {

namespace {

// The name goes into file names and the token, so it must be 1 to 64 characters that std::isalnum
// accepts, or '-' or '_'. The cast to unsigned char keeps bytes above 127 from reaching isalnum as
// negative values.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

// No escaping: the settings parser strips one pair of surrounding double quotes, so a quoted
// default with leading or trailing spaces reads back whole.
std::string Quoted(const std::string& value) { return "\"" + value + "\""; }

// CRLF line ends; InfoFile and Agent come from the same name as info-file and agent-file in
// ProjectSettingsText, so the two files agree. InstallDir is written commented out and shows the
// default for the chosen scope.
std::string EngineIniText(const std::string& name, bool perUser) {
  return "; Settings of the sample setup engine (SampleEngine.exe; docs/ENGINE.md).\r\n"
         "; InfoFile and Agent must equal info-file and agent-file of ../settings.ini.\r\n"
         "[Engine]\r\n"
         "; display name: ProgramName in the .original file, the task's name\r\n"
         "Name=" + name + "\r\n"
         "; the version this folder holds: raise it with each release (release --version)\r\n"
         "Version=1\r\n"
         "InfoFile=" + name + ".Update.info\r\n"
         "Agent=" + name + "Agent.exe\r\n"
         "; machine: all users, a logon task starts the agent; user: this user, the Run key\r\n"
         "Scope=" + (perUser ? "user" : "machine") + "\r\n"
         "; installation folder (environment variables expanded); default below\r\n"
         "; InstallDir=" + (perUser ? "%LOCALAPPDATA%\\" : "%ProgramFiles%\\") + name + "\r\n"
         "; seconds between the agent's probes of the update site; -1: only when asked\r\n"
         "ProbeSecondsInterval=86400\r\n";
}

// Markdown with LF line ends; without a given stub the commands name Stub.exe, or StubUser.exe for
// a per-user project, and per-user projects get --per-user on both command lines.
std::string ReadmeText(const InitOptions& o) {
  const std::string stub = o.stub.empty() ? std::string(o.perUser ? "StubUser.exe" : "Stub.exe") : o.stub;
  const std::string perUser = o.perUser ? " --per-user" : "";
  const std::string name = o.name;
  return "# " + name + "\n\n"
         "Made by `brelok-pack init`. Put your application's files into `app/`\n"
         "beside `SampleEngine.exe` and `engine.ini` (or replace the engine with your\n"
         "own: `docs/ENGINE.md` of Brelok is its contract). `settings.ini` explains\n"
         "every key; `keys/publisher.key` signs releases (keep it secret),\n"
         "`keys/publisher.key.pub` is what installed agents trust.\n\n"
         "## 1. Build the first setup\n\n"
         "```\n"
         "brelok-pack build --folder app --settings settings.ini --stub " + stub + perUser +
         " \\\n    --sign-key keys/publisher.key -o " + name + "-1.exe\n"
         "```\n\n"
         "Run `" + name + "-1.exe` (silently: `" + name + "-1.exe /S`). It installs the\n"
         "application and the update agent `" + name + "Agent.exe`, which starts at logon.\n\n"
         "## 2. Release version 2\n\n"
         "Change `app/` (and `Version=2` in `app/engine.ini`), then:\n\n"
         "```\n"
         "brelok-pack release --folder app --settings settings.ini --stub " + stub + perUser +
         " \\\n    --sign-key keys/publisher.key --version 2 --out site\n"
         "```\n\n"
         "`site/` now holds the signed setup, its `.sig` and `" + name + ".Update.info`.\n\n"
         "## 3. Serve the update site\n\n"
         "```\n"
         "python3 -m http.server 8000 --directory site\n"
         "```\n\n"
         "Any static web server does; `[package] update-site` in `settings.ini` must\n"
         "name where `site/` is served (here http://127.0.0.1:8000). Installed agents\n"
         "probe it every `ProbeSecondsInterval` seconds; `" + name + "Agent.exe /TEST=0`\n"
         "asks the running agent to probe now.\n";
}

}  // namespace

// Every key is written with a comment line above it. The whole [download] section is commented
// out, so a new project parses as a plain setup; the commented download token is the package token
// with "-download" appended.
std::string ProjectSettingsText(const std::string& name, bool perUser, const std::string& token) {
  std::string t =
      "; Settings of the " + name + " setups: brelok-pack build/release --settings.\r\n"
      "; Values may be quoted to keep spaces. \"brelok-pack build --help\" explains\r\n"
      "; every key; docs/ENGINE.md says what the setup engine receives.\r\n" +
      (perUser ? "; A per-user project: build with --per-user and StubUser.exe.\r\n"
               : "; A per-machine project: build with Stub.exe (asks for elevation).\r\n") +
      "\r\n"
      "[package]\r\n"
      "; where installed agents fetch the information file (a URL folder)\r\n"
      "update-site = http://127.0.0.1:8000\r\n"
      "; the information file's name there; the engine writes " + name + ".original\r\n"
      "info-file = " + name + ".Update.info\r\n"
      "; the update agent's file name, written beside the engine (make-agent-copy)\r\n"
      "agent-file = " + name + "Agent.exe\r\n"
      "; secret shared by this setup, its releases and inform files\r\n"
      "token = " + token + "\r\n"
      "; 1: the setup runs without its window and notices\r\n"
      "background = 0\r\n"
      "\r\n"
      "; An internet setup downloads the real setup: give the section (it adds the\r\n"
      "; download block), [download] package and token, and internet-setup = 1.\r\n"
      "; [download]\r\n"
      "; the inner setup, relative to this file: its size and SHA-256 are pinned\r\n"
      "; package = " + name + "-1.exe\r\n"
      "; folder = http://127.0.0.1:8000\r\n"
      "; file = " + name + "-1.exe\r\n"
      "; 1: never use a copy of the file lying beside the internet setup\r\n"
      "; no-local-copy = 0\r\n"
      "; must equal the inner setup's own [download] token (checked when building)\r\n"
      "; token = " + token + "-download\r\n"
      "; size: filled from package\r\n"
      "; size =\r\n"
      "\r\n"
      "[trailer]\r\n"
      "; ask before unpacking, showing the space needed (s2..s6)\r\n"
      "extract-notice = 0\r\n"
      "; spanned setups: run a copy from the temporary folder so media can change\r\n"
      "relaunch = 0\r\n"
      "; a moving bar while unpacking\r\n"
      "activity-bar = 0\r\n"
      "; the agent writes X_" + name + "Agent.log beside itself\r\n"
      "agent-log = 1\r\n"
      "; the setup holds no files and downloads [download] file\r\n"
      "internet-setup = 0\r\n"
      "; an internet setup asks (s11) before downloading\r\n"
      "ask-before-download = 0\r\n"
      "; write the update agent (agent-file) beside the engine, which installs it\r\n"
      "make-agent-copy = 1\r\n"
      "; only set on agent copies, never on a setup\r\n"
      "agent = 0\r\n"
      "\r\n"
      "[launch]\r\n"
      "; the setup engine, started after unpacking\r\n"
      "file = SampleEngine.exe\r\n"
      "; extra arguments for it\r\n"
      "arguments =\r\n"
      "\r\n"
      "; The setup's texts; keys left out take these English defaults.\r\n"
      "[language English]\r\n";
  // Each entry pairs a language key with the comment written above it; the file lists the keys in
  // this order.
  const struct {
    const char* key;
    const char* meaning;
  } texts[] = {{"s0", "window title"},
               {"s1", "label while unpacking"},
               {"s2", "extract notice, first line"},
               {"s3", "the same when space is short"},
               {"s4", "space required"},
               {"s5", "space free"},
               {"s6", "the notice's question"},
               {"s7", "damaged setup"},
               {"s8", "insert the next disk"},
               {"s10", "label while downloading"},
               {"s11", "the download question"},
               {"s12", "no internet connection"},
               {"BtnText", "button captions"},
               {"Attention", "caption of notices"},
               {"Confirm", "caption of questions"},
               {"Error", "caption of errors"},
               {"Charset", "Windows character set"},
               {"FontSize", "point size"},
               {"FontName", "face name"}};
  for (const auto& text : texts) {
    const std::string key = text.key;
    // s0 gets a title from the project name, e.g. "Demo Setup" for the name Demo; every other key
    // takes DefaultLangString's text, quoted so surrounding spaces survive parsing.
    const std::string value = key == "s0" ? name + " Setup" : DefaultLangString(key);
    t += "; " + std::string(text.meaning) + "\r\n" + key + " = " + Quoted(value) + "\r\n";
  }
  return t;
}

// Directories do not count; an empty list or no match gives "".
std::string FirstExisting(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    const FileStat st = StatPath(c);
    if (st.exists && !st.isDir) return c;
  }
  return std::string();
}

std::string ProgramFolder(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  // GetModuleFileNameA returns 0 on failure, which yields an empty folder; argv0 is not used on
  // Windows.
  char path[MAX_PATH] = {};
  if (!GetModuleFileNameA(nullptr, path, MAX_PATH)) return std::string();
  return DirOf(path);
#else
  // readlink writes no terminator, so the path is built from the returned length n; when readlink
  // fails, the folder of argv0 is used instead, or DirOf("") when argv0 is null.
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? DirOf(std::string(path, size_t(n))) : DirOf(argv0 ? argv0 : "");
#endif
}

Result<std::vector<std::string>> InitProject(const InitOptions& o) {
  std::vector<std::string> written;
  // Every check runs before anything is created, so a refused call leaves the disk untouched.
  if (!ValidName(o.name))
    return Fail("--name: 1 to 64 letters, digits, \"-\" and \"_\" (it names files)");
  // dir may be missing or an existing folder; only an existing non-folder is refused.
  const FileStat st = StatPath(o.dir);
  if (st.exists && !st.isDir)
    return Fail(o.dir + " is a file");
  const std::string app = o.dir + kSep + "app", keys = o.dir + kSep + "keys";
  // Only these four paths are checked, so a folder with unrelated files in it is accepted.
  // Failures after MakeDirs leave the folders and any files already written in place.
  for (const std::string& path : {o.dir + kSep + "settings.ini", o.dir + kSep + "README.md", app, keys}) {
    if (StatPath(path).exists) return Fail(path + " exists; init writes a new project and replaces nothing");
  }
  if (!MakeDirs(app) || !MakeDirs(keys))
    return Fail("cannot create " + app + " and " + keys);
  // The token is the name, '-', and 16 hex digits of the seed, lowest nibble first: seed 0x1234
  // gives "Name-4321000000000000".
  std::string token = o.name + "-";
  uint64_t bits = o.seed;
  for (int i = 0; i < 16; ++i, bits >>= 4) token += "0123456789abcdef"[bits & 15];
  // The array order is the order the files are written and listed in written.
  const struct {
    std::string path, text;
  } files[] = {{o.dir + kSep + "settings.ini", ProjectSettingsText(o.name, o.perUser, token)},
               {app + kSep + "engine.ini", EngineIniText(o.name, o.perUser)},
               {o.dir + kSep + "README.md", ReadmeText(o)}};
  for (const auto& f : files) {
    if (!WriteNewFile(f.path, f.text, FileReaders::kEveryone))
      return Fail("cannot write " + f.path);
    written.push_back(f.path);
  }
  // The engine copy is optional; with no engine path app/ holds only engine.ini, while
  // settings.ini still names SampleEngine.exe as the launch file.
  if (!o.engine.empty()) {
    std::string bytes;
    const std::string target = app + kSep + "SampleEngine.exe";
    if (!ReadWholeFile(o.engine, bytes) || !WriteNewFile(target, bytes, FileReaders::kEveryone))
      return Fail("cannot copy " + o.engine + " to " + target);
    written.push_back(target);
  }
  // Key generation comes last. Both the key and its .pub are recorded only once GenerateKeyFiles
  // has succeeded.
  const std::string key = keys + kSep + "publisher.key";
  TRY(GenerateKeyFiles(key));
  written.push_back(key);
  written.push_back(key + ".pub");
  return written;
}

}  // namespace pack
