// Test client of the update agent: an application window that asks to be
// linked and records the notifications it gets; once linked it sends agent
// commands to the agent's window and records their results.
//
// Usage: agentclient.exe out=PATH msg=N [commands=CODE:ARG,...] [ms=N]
// Writes "hwnd=H" (decimal) first, then "note=W,L" per notification and
// "result=CODE:ARG=R" per command; ends at notification 43 or after ms.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_out;
UINT g_message = 0;
std::string g_commands;
bool g_done = false;

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.compare(0, name.size() + 1, name + "=") == 0) return a.substr(name.size() + 1);
  }
  return fallback;
}

void Append(const std::string& line) {
  FILE* f = fopen(g_out.c_str(), "ab");
  if (!f) return;
  fprintf(f, "%s\r\n", line.c_str());
  fclose(f);
}

void SendCommands(HWND agent) {
  size_t from = 0;
  while (from < g_commands.size()) {
    size_t comma = g_commands.find(',', from);
    if (comma == std::string::npos) comma = g_commands.size();
    const std::string item = g_commands.substr(from, comma - from);
    const size_t colon = item.find(':');
    const WPARAM code = WPARAM(atoi(item.substr(0, colon).c_str()));
    const LPARAM arg = colon == std::string::npos ? 0 : LPARAM(atoi(item.substr(colon + 1).c_str()));
    DWORD_PTR result = 0;
    SendMessageTimeoutA(agent, 0x465, code, arg, SMTO_NORMAL, 10000, &result);
    Append("result=" + item + "=" + std::to_string(long(LRESULT(result))));
    from = comma + 1;
  }
}

LRESULT CALLBACK ClientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_message && g_message != 0) {
    Append("note=" + std::to_string(unsigned(wParam)) + "," + std::to_string(long(lParam)));
    if (wParam == 50) SendCommands(HWND(lParam));
    if (wParam == 43) g_done = true;
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  g_out = Arg(argc, argv, "out", "");
  g_message = UINT(atoi(Arg(argc, argv, "msg", "49001").c_str()));
  g_commands = Arg(argc, argv, "commands", "");
  const DWORD ms = DWORD(atoi(Arg(argc, argv, "ms", "120000").c_str()));
  WNDCLASSA cls = {};
  cls.lpfnWndProc = ClientProc;
  cls.hInstance = GetModuleHandleA(nullptr);
  cls.lpszClassName = "BrelokAgentClient";
  RegisterClassA(&cls);
  HWND window = CreateWindowExA(0, cls.lpszClassName, "Agent client", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                cls.hInstance, nullptr);
  Append("hwnd=" + std::to_string(uintptr_t(window)));
  const DWORD start = GetTickCount();
  MSG msg;
  while (!g_done && GetTickCount() - start < ms) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(20);
  }
  Append(g_done ? "end=43" : "end=timeout");
  return 0;
}
