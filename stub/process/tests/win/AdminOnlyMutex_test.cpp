// The agent's proof of life against look-alikes. Wine runs every process as
// one user with administrator rights, so these tests cannot show Windows
// refusing a standard user the administrators' owner or namespace; they show
// that only a mutex with that owner and a protected administrators-only list
// counts, that a window of the right class and program counts only with it,
// and, through stand-ins for the private-namespace calls Wine lacks, what the
// namespace is asked to admit and that nothing outside it counts.
#include <windows.h>

#include <gtest/gtest.h>
#include <sddl.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "foundation/win/SystemEnvironment.h"
#include "process/win/AdminOnlyMutex.h"
#include "process/win/ProcessWin.h"

namespace {

std::string UniqueName(const char* what) {
  return std::string("Brelok.Test.") + what + "." + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(GetTickCount());
}

// The SID of this process's user, as SDDL text.
std::string UserSidText() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  char buffer[256];
  DWORD size = 0;
  std::string text;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    char* sid = nullptr;
    if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

const char kAgentSddl[] = "O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)(A;;0x00120000;;;WD)";

// A mutex of the full name made the way a look-alike would (nullptr: the
// caller's default security).
HANDLE MakeMutex(const std::string& name, const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (sddl && !ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  HANDLE mutex = CreateMutexA(sddl ? &attributes : nullptr, FALSE, name.c_str());
  if (descriptor) LocalFree(descriptor);
  return mutex;
}

// The global name, as on a system without private namespaces.
const PrivateNamespaceCalls* const kGlobalName = nullptr;

// Stand-ins for the private-namespace calls, which Wine lacks. A namespace is
// an object directory of the session named after the prefix, so objects
// named "<prefix>\name" land in it and it goes with its last handle, as a
// namespace does; what the namespace was asked to be is recorded.
struct FakeBoundary {
  std::vector<std::string> sids;
};

struct FakeNamespaces {
  std::vector<std::string> boundarySids;  // of the last namespace made or opened
  PSECURITY_DESCRIPTOR madeWith = nullptr;  // copy of what the last one was made with
  DWORD refuseWith = 0;                     // making fails with this error
  int vanishingRivals = 0;                  // makings that find one closed before it can be opened
  int opens = 0;
};
FakeNamespaces g_fake;

using NtDirectoryFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
const LONG kNameCollision = LONG(0xC0000035);

std::wstring DirectoryPath(LPCWSTR prefix) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const std::wstring root =
      session == 0 ? L"\\BaseNamedObjects" : L"\\Sessions\\" + std::to_wstring(session) + L"\\BaseNamedObjects";
  return root + L"\\" + prefix;
}

LONG CallDirectory(const char* entry, HANDLE* directory, LPCWSTR prefix) {
  const NtDirectoryFn call =
      reinterpret_cast<NtDirectoryFn>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), entry)));
  std::wstring path = DirectoryPath(prefix);
  UNICODE_STRING name = {USHORT(path.size() * 2), USHORT(path.size() * 2), &path[0]};
  OBJECT_ATTRIBUTES attributes = {sizeof attributes, nullptr, &name, 0, nullptr, nullptr};
  return call(directory, 0xF000F /* every directory right */, &attributes);
}

HANDLE WINAPI FakeCreateBoundary(LPCWSTR, ULONG) { return reinterpret_cast<HANDLE>(new FakeBoundary); }

BOOL WINAPI FakeAddSid(HANDLE* boundary, PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return FALSE;
  reinterpret_cast<FakeBoundary*>(*boundary)->sids.push_back(text);
  LocalFree(text);
  return TRUE;
}

VOID WINAPI FakeDeleteBoundary(HANDLE boundary) { delete reinterpret_cast<FakeBoundary*>(boundary); }

HANDLE WINAPI FakeCreateNamespace(LPSECURITY_ATTRIBUTES attributes, LPVOID boundary, LPCWSTR prefix) {
  g_fake.boundarySids = static_cast<FakeBoundary*>(boundary)->sids;
  LocalFree(g_fake.madeWith);
  g_fake.madeWith = nullptr;
  char* text = nullptr;
  if (attributes && ConvertSecurityDescriptorToStringSecurityDescriptorA(
                        attributes->lpSecurityDescriptor, SDDL_REVISION_1,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
    ConvertStringSecurityDescriptorToSecurityDescriptorA(text, SDDL_REVISION_1, &g_fake.madeWith, nullptr);
    LocalFree(text);
  }
  if (g_fake.refuseWith) {
    SetLastError(g_fake.refuseWith);
    return nullptr;
  }
  if (g_fake.vanishingRivals > 0) {
    --g_fake.vanishingRivals;
    SetLastError(ERROR_ALREADY_EXISTS);
    return nullptr;
  }
  HANDLE directory = nullptr;
  const LONG status = CallDirectory("NtCreateDirectoryObject", &directory, prefix);
  SetLastError(status == kNameCollision ? ERROR_ALREADY_EXISTS : status ? ERROR_GEN_FAILURE : 0);
  return status ? nullptr : directory;
}

HANDLE WINAPI FakeOpenNamespace(LPVOID boundary, LPCWSTR prefix) {
  ++g_fake.opens;
  g_fake.boundarySids = static_cast<FakeBoundary*>(boundary)->sids;
  HANDLE directory = nullptr;
  const LONG status = CallDirectory("NtOpenDirectoryObject", &directory, prefix);
  SetLastError(status ? ERROR_PATH_NOT_FOUND : 0);
  return status ? nullptr : directory;
}

BOOLEAN WINAPI FakeCloseNamespace(HANDLE space, ULONG) { return CloseHandle(space) != FALSE; }

const PrivateNamespaceCalls kFakeNamespaces = {FakeCreateBoundary, FakeAddSid,        FakeDeleteBoundary,
                                               FakeCreateNamespace, FakeOpenNamespace, FakeCloseNamespace};

bool IsSidOf(PSID sid, WELL_KNOWN_SID_TYPE type) { return sid && IsWellKnownSid(sid, type); }

// Whether descriptor is owned by Administrators and its protected list
// admits Administrators and SYSTEM and nobody else.
bool AdmitsOnlyAdministratorsAndSystem(PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  PACL dacl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!descriptor || !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !IsSidOf(owner, WinBuiltinAdministratorsSid) || !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
      !present || !dacl || !GetSecurityDescriptorControl(descriptor, &control, &revision) || !(control & SE_DACL_PROTECTED))
    return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return false;
    if (static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const PSID sid = PSID(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart);
    if (!IsSidOf(sid, WinBuiltinAdministratorsSid) && !IsSidOf(sid, WinLocalSystemSid)) return false;
  }
  return dacl->AceCount > 0;
}

void ResetFake() {
  LocalFree(g_fake.madeWith);
  g_fake = FakeNamespaces();
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcA(window, message, w, l);
}

}  // namespace

TEST(AdminOnlyMutex, ClaimedThenJoinedThenGone) {
  const std::string name = UniqueName("claim");
  EXPECT_FALSE(TrustedAdminMutexExists(name, kGlobalName));
  {
    AdminOnlyMutex first(kGlobalName);
    ASSERT_EQ(first.Claim(name), MutexClaim::Claimed) << first.LastError();
    EXPECT_EQ(first.Place(), MutexPlace::GlobalName);
    EXPECT_TRUE(TrustedAdminMutexExists(name, kGlobalName));
    {
      AdminOnlyMutex successor(kGlobalName);
      EXPECT_EQ(successor.Claim(name), MutexClaim::Joined) << successor.LastError();
    }
    EXPECT_TRUE(TrustedAdminMutexExists(name, kGlobalName));
  }
  EXPECT_FALSE(TrustedAdminMutexExists(name, kGlobalName));
}

TEST(AdminOnlyMutex, LookAlikesAreNotTrustedNorJoined) {
  const std::string user = UserSidText();
  ASSERT_FALSE(user.empty());
  const std::string userOwned = "O:" + user + "D:P(A;;GA;;;BA)(A;;GA;;;SY)(A;;0x00120000;;;WD)";
  const struct {
    const char* what;
    const char* sddl;
  } cases[] = {
      {"the maker's default security", nullptr},
      {"owned by the user", userOwned.c_str()},
      {"everyone may take it", "O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)(A;;GA;;;WD)"},
      {"everyone may change its list", "O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)(A;;0x00160000;;;WD)"},
      {"list not protected", "O:BAD:(A;;GA;;;BA)(A;;GA;;;SY)"},
      {"no list at all", "O:BA"},
  };
  for (const auto& c : cases) {
    const std::string name = UniqueName("lookalike");
    HANDLE squatter = MakeMutex("Global\\" + name, c.sddl);
    ASSERT_NE(squatter, nullptr) << c.what << ": " << GetLastError();
    EXPECT_FALSE(TrustedAdminMutexExists(name, kGlobalName)) << c.what;
    AdminOnlyMutex agent(kGlobalName);
    EXPECT_EQ(agent.Claim(name), MutexClaim::HeldByOther) << c.what;
    CloseHandle(squatter);
  }
  // The same making as the agent's own is trusted: the rules above are what
  // tells them apart.
  const std::string name = UniqueName("own");
  HANDLE own = MakeMutex("Global\\" + name, kAgentSddl);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(TrustedAdminMutexExists(name, kGlobalName));
  CloseHandle(own);
}

TEST(AdminOnlyMutex, AWindowOfTheAgentsClassCountsOnlyWithTheMutex) {
  const std::string windowClass = UniqueName("class").substr(7);  // no namespace in a class name
  WNDCLASSA wc = {};
  wc.lpfnWndProc = PlainWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = windowClass.c_str();
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND window = CreateWindowA(windowClass.c_str(), "", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  // This process plays the agent: its own file, elevated (as Wine runs it).
  const std::string self = GetExePath();
  ASSERT_TRUE(ElevatedProgramHasWindow(windowClass, self));
  const std::string name = UniqueName("agent");
  EXPECT_FALSE(ElevatedProgramIsRunning(name, windowClass, self)) << "window alone";
  HANDLE squatter = MakeMutex("Global\\" + name, nullptr);
  ASSERT_NE(squatter, nullptr);
  EXPECT_FALSE(ElevatedProgramIsRunning(name, windowClass, self)) << "window and a look-alike mutex";
  CloseHandle(squatter);
  {
    AdminOnlyMutex agent;
    ASSERT_EQ(agent.Claim(name), MutexClaim::Claimed) << agent.LastError();
    EXPECT_TRUE(ElevatedProgramIsRunning(name, windowClass, self));
    EXPECT_FALSE(ElevatedProgramIsRunning(name, windowClass, "C:\\elsewhere\\X_agent.exe")) << "other program";
  }
  EXPECT_FALSE(ElevatedProgramIsRunning(name, windowClass, self)) << "mutex released";
  DestroyWindow(window);
  UnregisterClassA(windowClass.c_str(), wc.hInstance);
}

TEST(AdminOnlyMutex, InTheNamespaceOfAdministratorsOnly) {
  ResetFake();
  const std::string name = UniqueName("namespace");
  {
    AdminOnlyMutex agent(&kFakeNamespaces);
    ASSERT_EQ(agent.Claim(name), MutexClaim::Claimed) << agent.LastError();
    EXPECT_EQ(agent.Place(), MutexPlace::PrivateNamespace);
    // Only a member of Administrators is within the boundary, and only
    // Administrators and SYSTEM may open the namespace.
    EXPECT_EQ(g_fake.boundarySids, std::vector<std::string>{"S-1-5-32-544"});
    EXPECT_TRUE(AdmitsOnlyAdministratorsAndSystem(g_fake.madeWith));
    EXPECT_TRUE(TrustedAdminMutexExists(name, &kFakeNamespaces));
    EXPECT_FALSE(TrustedAdminMutexExists(name, kGlobalName)) << "nothing under the global name";
    {
      AdminOnlyMutex successor(&kFakeNamespaces);
      EXPECT_EQ(successor.Claim(name), MutexClaim::Joined) << successor.LastError();
      EXPECT_GE(g_fake.opens, 1) << "the predecessor's namespace opened, not a second one made";
    }
    EXPECT_TRUE(TrustedAdminMutexExists(name, &kFakeNamespaces));
  }
  EXPECT_FALSE(TrustedAdminMutexExists(name, &kFakeNamespaces)) << "gone with the agent";
  ResetFake();
}

TEST(AdminOnlyMutex, WithNamespacesNothingOutsideCounts) {
  ResetFake();
  // The global name taken first, even with the agent's own owner and list:
  // neither seen as the agent nor in the agent's way.
  const std::string name = UniqueName("global");
  HANDLE squatter = MakeMutex("Global\\" + name, kAgentSddl);
  ASSERT_NE(squatter, nullptr);
  EXPECT_FALSE(TrustedAdminMutexExists(name, &kFakeNamespaces));
  {
    AdminOnlyMutex agent(&kFakeNamespaces);
    EXPECT_EQ(agent.Claim(name), MutexClaim::Claimed) << agent.LastError();
  }
  CloseHandle(squatter);
  // A look-alike inside the namespace (a process let past the boundary)
  // still does not count.
  AdminNamespace space(kFakeNamespaces);
  ASSERT_TRUE(space.MakeOrOpen()) << space.LastError();
  HANDLE inside = MakeMutex(AdminNamespace::ObjectName(name), nullptr);
  ASSERT_NE(inside, nullptr) << GetLastError();
  EXPECT_FALSE(TrustedAdminMutexExists(name, &kFakeNamespaces));
  {
    AdminOnlyMutex agent(&kFakeNamespaces);
    EXPECT_EQ(agent.Claim(name), MutexClaim::HeldByOther);
  }
  CloseHandle(inside);
  ResetFake();
}

TEST(AdminOnlyMutex, ANamespaceRefusedIsAFailureNotAGlobalName) {
  ResetFake();
  const std::string name = UniqueName("refused");
  g_fake.refuseWith = ERROR_ACCESS_DENIED;  // e.g. a caller outside the boundary
  {
    AdminOnlyMutex agent(&kFakeNamespaces);
    EXPECT_EQ(agent.Claim(name), MutexClaim::Failed);
    EXPECT_EQ(agent.LastError(), DWORD(ERROR_ACCESS_DENIED));
    HANDLE global = OpenMutexA(SYNCHRONIZE, FALSE, ("Global\\" + name).c_str());
    EXPECT_EQ(global, nullptr) << "fell back to the name anyone can take";
    if (global) CloseHandle(global);
  }
  // A rival namespace closed between the failed making and the opening: made
  // again rather than given up.
  g_fake.refuseWith = 0;
  g_fake.vanishingRivals = 2;
  {
    AdminOnlyMutex agent(&kFakeNamespaces);
    EXPECT_EQ(agent.Claim(name), MutexClaim::Claimed) << agent.LastError();
    EXPECT_EQ(g_fake.opens, 2);
  }
  ResetFake();
}
