// The agent's proof of life against look-alikes. Wine runs every process as
// one user with administrator rights, so these tests cannot show Windows
// refusing a standard user the administrators' owner; they show that only a
// mutex with that owner and a protected administrators-only list counts, and
// that a window of the right class and program counts only with it.
#include <windows.h>

#include <gtest/gtest.h>
#include <sddl.h>

#include <string>

#include "foundation/win/SystemEnvironment.h"
#include "process/win/AdminOnlyMutex.h"
#include "process/win/ProcessWin.h"

namespace {

std::string UniqueName(const char* what) {
  return std::string("Global\\Brelok.Test.") + what + "." + std::to_string(GetCurrentProcessId()) + "." +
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

// A mutex of the name made the way a look-alike would (nullptr: the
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

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcA(window, message, w, l);
}

}  // namespace

TEST(AdminOnlyMutex, ClaimedThenJoinedThenGone) {
  const std::string name = UniqueName("claim");
  EXPECT_FALSE(TrustedAdminMutexExists(name));
  {
    AdminOnlyMutex first;
    ASSERT_EQ(first.Claim(name), MutexClaim::Claimed) << first.LastError();
    EXPECT_TRUE(TrustedAdminMutexExists(name));
    {
      AdminOnlyMutex successor;
      EXPECT_EQ(successor.Claim(name), MutexClaim::Joined) << successor.LastError();
    }
    EXPECT_TRUE(TrustedAdminMutexExists(name));
  }
  EXPECT_FALSE(TrustedAdminMutexExists(name));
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
    HANDLE squatter = MakeMutex(name, c.sddl);
    ASSERT_NE(squatter, nullptr) << c.what << ": " << GetLastError();
    EXPECT_FALSE(TrustedAdminMutexExists(name)) << c.what;
    AdminOnlyMutex agent;
    EXPECT_EQ(agent.Claim(name), MutexClaim::HeldByOther) << c.what;
    CloseHandle(squatter);
  }
  // The same making as the agent's own is trusted: the rules above are what
  // tells them apart.
  const std::string name = UniqueName("own");
  HANDLE own = MakeMutex(name, "O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)(A;;0x00120000;;;WD)");
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(TrustedAdminMutexExists(name));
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
  HANDLE squatter = MakeMutex(name, nullptr);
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
