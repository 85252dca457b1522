/*
 * Tests the version queries: file and product versions from a version resource, the cached OS
 * version info, the OS name table OSNameFor, and the registered owner and organisation. A version
 * resource is built byte by byte with Block and VersionResource and written into a copy of this
 * program, which GetExeVersion and GetProductVersion then read. A child run of that copy checks
 * the running program's own version. Under Wine, copies get their own Windows version through a
 * per-file AppDefaults key and optional compatibility manifests, and a child checks the name it
 * derives.
 */
#include "foundation/win/SystemVersion.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/DelimitedList.h"
#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/tests/win/TestSupport.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/Win64.h"

using namespace testsupport;

namespace {

// ---- a version resource built here, so the test shows its input ----------

std::string Utf16z(const std::string& ascii) {
  std::string out;
  // Each character gets a zero high byte, and a two-byte zero ends the text, so "ab" becomes six
  // bytes.
  for (char c : ascii) out += {c, '\0'};
  return out + std::string(2, '\0');
}

// Pads with zero bytes to the next multiple of four, since a block's value and each child start on
// a four-byte boundary.
void Pad4(std::string& bytes) {
  while (bytes.size() % 4) bytes += '\0';
}

// Builds one version block: a six-byte header of total length, value length and type, then the
// zero-ended UTF-16 key, the value and the children, each aligned to four bytes. The header is
// filled last because its length covers everything after it. For example, key "ab" with no value
// gives 6 + 6 = 12 bytes, length 12.
std::string Block(const std::string& key, const std::string& value, uint16_t valueLength, uint16_t type,
                  const std::vector<std::string>& children) {
  std::string b(6, '\0');
  b += Utf16z(key);
  Pad4(b);
  b += value;
  for (const std::string& child : children) {
    Pad4(b);
    b += child;
  }
  const uint16_t length = uint16_t(b.size());
  memcpy(&b[0], &length, 2);
  memcpy(&b[2], &valueLength, 2);
  memcpy(&b[4], &type, 2);
  return b;
}

// ms and ls are the high and low DWORDs of the version, each packing two 16-bit parts; the same
// numbers serve as both file and product version.
std::string VersionResource(uint32_t ms, uint32_t ls, WORD language, WORD codePage, const std::string& product) {
  VS_FIXEDFILEINFO fixed = {};
  fixed.dwSignature = 0xFEEF04BD;
  fixed.dwStrucVersion = 0x00010000;
  fixed.dwFileVersionMS = fixed.dwProductVersionMS = ms;
  fixed.dwFileVersionLS = fixed.dwProductVersionLS = ls;
  fixed.dwFileFlagsMask = 0x3F;
  fixed.dwFileOS = VOS_NT_WINDOWS32;
  fixed.dwFileType = VFT_APP;
  char key[9];
  // The key is four hex digits of language then four of code page, eight characters plus the zero:
  // 0x0407 and 0x04E4 give "040704E4".
  snprintf(key, sizeof key, "%04x%04X", language, codePage);  // mixed case: the lookup ignores case
  const std::string strings =
      Block("StringFileInfo", "", 0, 1,
            {Block(key, "", 0, 1,
                   {Block("ProductVersion", Utf16z(product), uint16_t(product.size() + 1), 1, {}),
                    Block("CompanyName", Utf16z("Halvoren"), 9, 1, {})})});
  // The translation pairs language and code page, the same pair that names the string table.
  const WORD translation[2] = {language, codePage};
  const std::string vars = Block("VarFileInfo", "", 0, 1,
                                 {Block("Translation", std::string(reinterpret_cast<const char*>(translation), 4), 4, 0, {})});
  // The root block carries the fixed info as its binary value, followed by the string and variable
  // tables.
  return Block("VS_VERSION_INFO", std::string(reinterpret_cast<const char*>(&fixed), sizeof fixed), sizeof fixed, 0,
               {strings, vars});
}

// A copy of this test program carrying the given version resource.
std::string VersionedCopy(const std::string& dir, const std::string& resource) {
  const std::string copy = dir + "\\versioned.exe";
  if (!CopyFileA(OwnPath().c_str(), copy.c_str(), FALSE)) return "";
  // FALSE keeps the copy's existing resources and adds or replaces only the version resource.
  HANDLE update = BeginUpdateResourceA(copy.c_str(), FALSE);
  if (!update) return "";
  std::string data = resource;
  bool ok = UpdateResourceA(update, MAKEINTRESOURCEA(16) /* RT_VERSION */, MAKEINTRESOURCEA(1),
                            MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), &data[0], DWORD(data.size()));
  // When the update failed, EndUpdateResourceA is told to discard the changes, and either failure
  // gives an empty path.
  if (!EndUpdateResourceA(update, !ok) || !ok) return "";
  return copy;
}

class VersionResources : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir("version");
    // MAKELONG(5, 2) puts 2 in the high word and 5 in the low, so the version begins 2.5, and
    // MAKELONG(7, 0) adds 0.7, giving 2.5.0.7.
    copy_ = VersionedCopy(dir_, VersionResource(MAKELONG(5, 2), MAKELONG(7, 0), 0x0407, 0x04E4, "3, 1, 4, 1"));
    ASSERT_FALSE(copy_.empty()) << "could not build the versioned copy";
  }
  void TearDown() override {
    DeleteFileA(copy_.c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  std::string dir_, copy_;
};

}  // namespace

TEST_F(VersionResources, FileAndProductVersionOfAFile) {
  EXPECT_EQ(GetExeVersion(copy_), "2.5.0.7");
  EXPECT_EQ(GetExeVersion(copy_, 3, 4), "002.005.000.007");
  EXPECT_EQ(GetExeVersion(copy_, 1, 2), "2.5");
  // The string of the first translation, commas turned into dots as it stands.
  EXPECT_EQ(GetProductVersion(copy_), "3. 1. 4. 1");
  // With explicit formatting the spaces go and each part is padded, so 2 digits give 03.01.04.01.
  EXPECT_EQ(GetProductVersion(copy_, 2, 4), "03.01.04.01");
  EXPECT_EQ(GetProductVersion(copy_, 1, 3), "3.1.4");
}

TEST_F(VersionResources, OwnVersionOfTheRunningProgram) {
  // The child runs inside the versioned copy, where the empty path means the running program, so
  // it must see the built version.
  EXPECT_EQ(RunChild(copy_, "VersionChild.OwnVersion",
                     {{"BRELOK_EXPECT_FILE", "2.5.0.7"}, {"BRELOK_EXPECT_PRODUCT", "3. 1. 4. 1"}}),
            0u);
}

TEST(VersionChild, OwnVersion) {
  if (!IsChildRun()) GTEST_SKIP() << "runs in a versioned copy";
  EXPECT_EQ(GetExeVersion(""), EnvValue("BRELOK_EXPECT_FILE"));
  EXPECT_EQ(GetProductVersion(""), EnvValue("BRELOK_EXPECT_PRODUCT"));
}

TEST(FileVersion, FilesWithoutVersionGiveEmptyTextAndOneTraceLine) {
  const std::string dir = ScratchDir("noversion");
  const std::string text = dir + "\\plain.txt";
  ASSERT_TRUE(WriteBytes(text, "no resources here"));
  {
    TraceCapture trace;
    EXPECT_EQ(GetExeVersion(text), "");
    // The trace line starts with " --- " and names the method.
    EXPECT_EQ(trace.text.rfind(" --- ", 0), 0u) << trace.text;
    EXPECT_NE(trace.text.find("[ Method = Utils.GetExeVersion() ]"), std::string::npos) << trace.text;
    // The only line end is the last two characters, so one failure writes exactly one line.
    EXPECT_EQ(trace.text.find("\r\n"), trace.text.size() - 2) << "exactly one line: " << trace.text;
  }
  {
    TraceCapture trace;
    EXPECT_EQ(GetProductVersion(text), "");
    EXPECT_EQ(GetExeVersion(dir + "\\missing.exe"), "");
    EXPECT_EQ(GetProductVersion(""), "");  // this test program has no version block
    EXPECT_EQ(GetProductVersion(dir + "\\missing.exe"), "");
  }
  {
    // The empty path names the running program.
    TraceCapture trace;
    EXPECT_EQ(GetExeVersion(""), "");
    // The failure's trace names the resolved program path.
    EXPECT_NE(trace.text.find(GetExePath()), std::string::npos) << trace.text;
  }
  DeleteFileA(text.c_str());
  RemoveDirectoryA(dir.c_str());
}

TEST(FileVersion, StubProgramCarriesItsVersionBlock) {
  // Stub.exe is built beside this test program.
  const std::string stub = GetExeDir(Backslash::With) + "Stub.exe";
  if (!Exists(stub)) GTEST_SKIP() << "no Stub.exe beside the tests";
  const std::string file = GetExeVersion(stub);
  // Reformatting with one digit and four parts leaves the text unchanged only if it is four plain
  // numbers.
  EXPECT_EQ(VersionText(file, 1, 4), file) << "four plain numbers";
  EXPECT_NE(file, "0.0.0.0");
  // Its resource script gives the fixed file version and the "ProductVersion"
  // string (under the upper-case block name "040904E4") the same value.
  EXPECT_EQ(GetProductVersion(stub), file);
  EXPECT_EQ(GetExeVersion(stub, 3, 2), VersionText(file, 3, 2));
}

TEST(FileVersion, KernelVersionIsFourNumbers) {
  const std::string kernel = GetKernelVersion();
  // The kernel version is the product version of kernel32.dll in the system directory.
  EXPECT_EQ(kernel, GetProductVersion(GetSystemDir(Backslash::With) + "kernel32.dll"));
  EXPECT_EQ(VersionText(kernel, 1, 4), kernel) << "four plain numbers: " << kernel;
  EXPECT_NE(GetExeVersion(GetSystemDir(Backslash::With) + "kernel32.dll"), "");
}

TEST(OSVersion, NameFollowsWhatTheSystemReports) {
  OSVERSIONINFOA raw = {};
  raw.dwOSVersionInfoSize = sizeof raw;
  ASSERT_TRUE(GetVersionExA(&raw));
  const OSVERSIONINFOA& v = GetOSVersionInfo();
  // The same cached object comes back on every call.
  EXPECT_EQ(&v, &GetOSVersionInfo()) << "cached";
  // 148 is the size of OSVERSIONINFOA.
  EXPECT_EQ(v.dwOSVersionInfoSize, 148u);
  EXPECT_EQ(v.dwPlatformId, raw.dwPlatformId);
  // Below this bound the cached info must match the raw call; otherwise its major, minor and build
  // must be the first three numbers of the kernel library's version.
  if (!(raw.dwMajorVersion >= 6 && raw.dwMinorVersion >= 3)) {
    EXPECT_EQ(v.dwMajorVersion, raw.dwMajorVersion);
    EXPECT_EQ(v.dwMinorVersion, raw.dwMinorVersion);
    EXPECT_EQ(v.dwBuildNumber, raw.dwBuildNumber);
  } else {
    const std::string list = "." + GetKernelVersion() + ".";
    EXPECT_EQ(std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
                  std::to_string(v.dwBuildNumber),
              VersionText(GetKernelVersion(), 1, 3));
  }

  // 64-bit as the system shows it elsewhere: a WOW64 process sees
  // PROCESSOR_ARCHITEW6432 and has a WOW64 system directory.
  char wow64Dir[MAX_PATH];
  // A process counts as WOW64 only when both signs agree: the variable is set and a WOW64 system
  // directory exists.
  const bool wow64 = !EnvValue("PROCESSOR_ARCHITEW6432").empty() &&
                     GetSystemWow64DirectoryA(wow64Dir, sizeof wow64Dir) > 0;
  EXPECT_EQ(IsWindows64(), wow64);

  OSVERSIONINFOEXA ex = {};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)));
  // A server is any product type other than workstation, or a system where SM_SERVERR2 is nonzero.
  EXPECT_EQ(IsServer(), ex.wProductType != VER_NT_WORKSTATION || GetSystemMetrics(SM_SERVERR2) != 0);

  const OSNameInfo info = GetOSName();
  // The name and flag must match what the OSNameFor table gives for the cached numbers, the
  // bitness, the server flag and the service pack text.
  const OSNameInfo expected = OSNameFor({v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber, v.dwPlatformId},
                                        wow64, IsServer(), v.szCSDVersion);
  EXPECT_EQ(info.version, std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion));
  EXPECT_EQ(info.name, expected.name);
  EXPECT_EQ(info.flag, expected.flag);
  EXPECT_EQ(GetOSFlag(), info.flag);
  // The service pack is the raw text with surrounding white space trimmed.
  EXPECT_EQ(info.servicePack, Trim(raw.szCSDVersion));
  EXPECT_NE(info.name, "NTx") << "a known system: " << info.version;
  EXPECT_TRUE(IsWinNT());
  EXPECT_EQ(IsWinXP(), info.version == "5.1");
  // Windows 8 or later means 6.2 and above, so 6.1 fails and 10.0 passes.
  EXPECT_EQ(IsWin8OrLater(), v.dwMajorVersion > 6 || (v.dwMajorVersion == 6 && v.dwMinorVersion >= 2));
  std::printf("OS: %s %s build %u flag 0x%X sp '%s'\n", info.version.c_str(), info.name.c_str(), unsigned(info.build),
              unsigned(info.flag), info.servicePack.c_str());
}

namespace {

// Wine takes a program's Windows version from
// HKCU\Software\Wine\AppDefaults\<file name>\Version, so a copy of this
// program under its own name sees another version while every other program
// of the shared prefix keeps the default.
bool SetWineVersionFor(const std::string& fileName, const char* version) {
  const std::string key = "Software\\Wine\\AppDefaults\\" + fileName;
  // A null version deletes the per-file key instead, so the program gets the default again.
  if (!version) return RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str()) == ERROR_SUCCESS;
  HKEY handle;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  // The length includes the terminating zero.
  LONG rc = RegSetValueExA(handle, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), DWORD(strlen(version) + 1));
  RegCloseKey(handle);
  return rc == ERROR_SUCCESS;
}

}  // namespace

// Compatibility manifests: which systems a program declares it knows.
constexpr const char kWin81Id[] = "{1f676c76-80e1-4239-95bb-83d0f6d0da78}";
constexpr const char kWin10Id[] = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}";

// Writes a compatibility manifest into exe, listing each given id as a supported system, and
// replaces resource 1 of that type.
bool AddManifest(const std::string& exe, const std::vector<const char*>& supportedOS) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
      "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><application>\r\n";
  for (const char* id : supportedOS) xml += std::string("<supportedOS Id=\"") + id + "\"/>\r\n";
  xml += "</application></compatibility></assembly>\r\n";
  HANDLE update = BeginUpdateResourceA(exe.c_str(), FALSE);
  if (!update) return false;
  bool ok = UpdateResourceA(update, MAKEINTRESOURCEA(24) /* RT_MANIFEST */, MAKEINTRESOURCEA(1),
                            MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), &xml[0], DWORD(xml.size()));
  // The changes are discarded if the resource update failed.
  return EndUpdateResourceA(update, !ok) && ok;
}

TEST(OSVersion, NamesUnderOtherWindowsVersions) {
  // Only Wine's ntdll exports wine_get_version, so its absence means the test is not running under
  // Wine.
  if (!GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")) GTEST_SKIP() << "needs Wine";
  if (!IsWindows64()) GTEST_SKIP() << "the expected names are those of a 64-bit prefix";
  const std::vector<const char*> none, upTo81 = {kWin81Id}, upTo10 = {kWin81Id, kWin10Id};
  // A program without a manifest for 8.1 or 10 is told 6.2; one declaring
  // 8.1 but not 10 is told at most 6.3, which the kernel library's version
  // corrects (Wine's kernel32 says 10.0 whatever version it plays).
  const struct {
    // Each case gives Wine's version setting, the manifest ids, and the expected version text and
    // names for a workstation and a server.
    const char* wineVersion;
    const std::vector<const char*>& manifest;
    const char* version;
    const char* workstationName;
    const char* serverName;
  } cases[] = {
      {"win10", upTo10, "10.0", "10.64", "10.64"},     {"win10", upTo81, "10.0", "10.64", "10.64"},
      {"win10", none, "6.2", "8.64", "2012.64"},       {"win81", upTo81, "10.0", "10.64", "10.64"},
      {"win8", none, "6.2", "8.64", "2012.64"},        {"win7", none, "6.1", "7.64", "2008R2.64"},
      {"win2008r2", none, "6.1", "7.64", "2008R2.64"}, {"vista", none, "6.0", "Vista.64", "2008.64"},
      {"win2003", none, "5.2", "XP.64", "XP.64"},
  };
  const std::string dir = ScratchDir("winver");
  int n = 0;
  for (const auto& c : cases) {
    // Each copy gets its own file name, from the process id and a counter, because Wine looks up
    // the version by file name.
    const std::string fileName = "winver-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n) + ".exe";
    const std::string copy = dir + "\\" + fileName;
    ASSERT_TRUE(CopyFileA(OwnPath().c_str(), copy.c_str(), FALSE));
    if (!c.manifest.empty()) {
      ASSERT_TRUE(AddManifest(copy, c.manifest));
    }
    ASSERT_TRUE(SetWineVersionFor(fileName, c.wineVersion));
    EXPECT_EQ(RunChild(copy, "VersionChild.ReportedName",
                       {{"BRELOK_EXPECT_VERSION", c.version},
                        {"BRELOK_EXPECT_NAME", c.workstationName},
                        {"BRELOK_EXPECT_SERVER_NAME", c.serverName}}),
              0u)
        << c.wineVersion << " with " << c.manifest.size() << " manifest entries";
    // The per-file key is deleted even after a failed child, so later programs keep the default.
    SetWineVersionFor(fileName, nullptr);
    DeleteFileA(copy.c_str());
  }
  RemoveDirectoryA(dir.c_str());
}

TEST(VersionChild, ReportedName) {
  if (!IsChildRun()) GTEST_SKIP() << "runs in a copy with its own Windows version";
  OSVERSIONINFOA raw = {};
  raw.dwOSVersionInfoSize = sizeof raw;
  ASSERT_TRUE(GetVersionExA(&raw));
  const OSNameInfo info = GetOSName();
  std::printf("reported %lu.%lu.%lu, kernel32 %s, server %d -> %s %s flag 0x%X\n", raw.dwMajorVersion,
              raw.dwMinorVersion, raw.dwBuildNumber, GetKernelVersion().c_str(), int(IsServer()), info.version.c_str(),
              info.name.c_str(), unsigned(info.flag));
  EXPECT_EQ(info.version, EnvValue("BRELOK_EXPECT_VERSION"));
  // Wine's 32-bit side does not always tell a server from a workstation of
  // the same version; the name must follow what this process is told.
  EXPECT_EQ(info.name, EnvValue(IsServer() ? "BRELOK_EXPECT_SERVER_NAME" : "BRELOK_EXPECT_NAME"));
  const OSVERSIONINFOA& v = GetOSVersionInfo();
  // The flag is checked against the table with 64-bit set, because the parent only runs these
  // cases on a 64-bit prefix.
  EXPECT_EQ(info.flag, OSNameFor({v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber, v.dwPlatformId}, true,
                                 IsServer()).flag);
}

namespace {

// Sets or deletes one value of the CurrentVersion key in one registry view.
void SetCurrentVersionValue(const char* name, const char* value, REGSAM view) {
  HKEY key;
  // An ASSERT_EQ failure in this void helper returns from it, leaving the value untouched.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                          KEY_SET_VALUE | view, &key),
            ERROR_SUCCESS);
  // A null value deletes the named value.
  if (value) RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(strlen(value) + 1));
  else RegDeleteValueA(key, name);
  RegCloseKey(key);
}

std::string GetCurrentVersionValue(const char* name, REGSAM view) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ | view, &key) !=
      ERROR_SUCCESS) {
    return "";
  }
  char value[1024] = {0};
  // One byte is held back so the buffer stays zero-ended even when the stored string lacks its
  // zero.
  DWORD size = sizeof value - 1, type = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  // Any failure, including a missing value, reads as empty text.
  return rc == ERROR_SUCCESS ? value : "";
}

}  // namespace

TEST(Names, RegisteredOwnerAndOrganisationFromTheNativeView) {
  // The native view is the 64-bit view on a 64-bit system and the process's own view otherwise.
  const REGSAM native = IsWindows64() ? KEY_WOW64_64KEY : 0;
  const std::string owner = GetCurrentVersionValue("RegisteredOwner", native);
  const std::string organisation = GetCurrentVersionValue("RegisteredOrganization", native);

  SetCurrentVersionValue("RegisteredOwner", "  Brelok Owner \t", native);
  SetCurrentVersionValue("RegisteredOrganization", " Halvoren Test ", native);
  // A different organisation in the 32-bit view must not be what the getter returns, showing it
  // reads the native view.
  if (IsWindows64()) SetCurrentVersionValue("RegisteredOrganization", "wrong view", KEY_WOW64_32KEY);
  // Leading and trailing spaces and tabs are trimmed.
  EXPECT_EQ(GetRegisteredOwner(), "Brelok Owner");
  EXPECT_EQ(GetRegisteredOrganization(), "Halvoren Test");

  SetCurrentVersionValue("RegisteredOwner", nullptr, native);
  SetCurrentVersionValue("RegisteredOrganization", nullptr, native);
  // Without the values, the owner falls back to the user name and the organisation to empty text.
  EXPECT_EQ(GetRegisteredOwner(), GetUserName());  // the default
  EXPECT_EQ(GetRegisteredOrganization(), "");

  // Writes back the values read at the start.
  SetCurrentVersionValue("RegisteredOwner", owner.c_str(), native);
  SetCurrentVersionValue("RegisteredOrganization", organisation.c_str(), native);
}
