#include "msgbox/win/MsgBoxWin.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// What the shown box was found to be, read from a thread timer that the
// box's own message loop dispatches.
struct SeenBox {
  bool found = false;
  HWND owner = nullptr;
  std::string title;
  bool closeGreyed = false;
  int32_t result = -1;
};
SeenBox g_seen;

void CALLBACK LookAtBox(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = FindWindowA(kMsgBoxClass, nullptr);
  if (!box) return;
  KillTimer(nullptr, timer);
  g_seen.found = true;
  g_seen.owner = GetWindow(box, GW_OWNER);
  char title[64] = {};
  GetWindowTextA(box, title, sizeof title);
  g_seen.title = title;
  const UINT state = GetMenuState(GetSystemMenu(box, FALSE), SC_CLOSE, MF_BYCOMMAND);
  g_seen.closeGreyed = state != UINT(-1) && (state & MF_GRAYED);
  PostMessageA(box, WM_SYSCHAR, 'O', 0);  // Alt+O: the OK button, even with Close greyed
}

HWND MakeOwner() {
  WNDCLASSA cls = {};
  cls.lpfnWndProc = DefWindowProcA;
  cls.hInstance = GetModuleHandleA(nullptr);
  cls.lpszClassName = "BrelokMsgBoxOwner";
  RegisterClassA(&cls);
  return CreateWindowExA(0, cls.lpszClassName, "owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                         cls.hInstance, nullptr);
}

SeenBox ShowAndLook(MsgBoxDisplay display) {
  g_seen = SeenBox();
  SetTimer(nullptr, 0, 100, LookAtBox);
  // The box closes itself after 3 s should the key not reach it.
  const int32_t result = ShowMsgBox(display, "text", "Attention", 3000, kMsgIconExclamation, 1, "");
  g_seen.result = result;
  return g_seen;
}

}  // namespace

// The caption style and the owner reach the box.
TEST(MsgBoxDisplay, OwnerAndCaptionStyleReachTheBox) {
  HWND owner = MakeOwner();
  ASSERT_NE(owner, nullptr);
  const struct {
    const char* name;
    MsgBoxDisplay display;
    HWND owner;
    bool closeGreyed;
  } cases[] = {
      {"title", MsgBoxDisplay(MsgCaptionStyle::Title), nullptr, false},
      {"greyed", MsgBoxDisplay(MsgCaptionStyle::TitleCloseGreyed), nullptr, true},
      {"title, owner", MsgBoxDisplay(MsgCaptionStyle::Title, owner), owner, false},
      {"greyed, owner", MsgBoxDisplay(MsgCaptionStyle::TitleCloseGreyed, owner), owner, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SeenBox seen = ShowAndLook(c.display);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.owner, c.owner);
    EXPECT_EQ(seen.title, "Attention");
    EXPECT_EQ(seen.closeGreyed, c.closeGreyed);
    EXPECT_EQ(seen.result, kMsgOk);
  }
  DestroyWindow(owner);
}
