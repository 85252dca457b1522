// Drives the HTTP client for the scenarios and prints what happened, one
// fact per line:
//   httpget size URL
//   httpget connected
//   httpget get URL TARGET [options]    (TARGET "-": the memory form)
//   httpget errorpage FILE URL           (HtmlErrorPageMessage with the IIS hint)
// Options of get: --user U --password P; --content-out FILE (memory form:
// the bytes go there); --cancel-at N (a window of ours is closed at step N;
// closing it sets the download-cancel flag); --quiet (no STEP lines);
// --no-progress (no progress bar at all); --rate BYTES_PER_SECOND (paced);
// --max-bytes N; --if-none-match ETAG and --if-modified-since DATE (a
// conditional fetch); --window (a window of ours that answers messages
// during the transfer).
// Output: "SIZE n", "CONNECTED 0|1", "INIT pos max",
// "STEP steps text", "ERROR text", "CONTENT n", "MESSAGE text",
// "OUTCOME complete|unchanged|failed", "STATUS n", "RESUMED n", "ETAG text",
// "LASTMODIFIED text", and every trace line as "TRACE line".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/Trace.h"
#include "foundation/win/StartUp.h"
#include "net/TransferProgress.h"
#include "net/win/HttpClientWin.h"

namespace {

class TraceToStdout : public TraceSink {
 public:
  void Lock() override {}
  void Unlock() override {}
  void Deliver(const std::string& chunk) override { text += chunk; }
  void Print() {
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      printf("TRACE %s\n", text.substr(start, end - start).c_str());
    }
  }
  std::string text;
};

HWND g_window = nullptr;
// Messages of pingwindow answered while the transfer ran.
constexpr UINT kPing = WM_APP + 1;
bool g_transferring = false;
int g_pingsDuring = 0;
int g_cancelAt = -1;
int g_steps = 0;
bool g_quiet = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    // What the launcher window does when it is closed during a transfer.
    CancelDownloads();
    printf("CLOSED at step %d\n", g_steps);
    DestroyWindow(window);
    return 0;
  }
  if (message == kPing) {
    if (g_transferring) ++g_pingsDuring;
    return 1;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeWindow() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "BrelokHttpGetWindow";
  RegisterClassA(&wc);
  return CreateWindowA(wc.lpszClassName, "httpget", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                       wc.hInstance, nullptr);
}

class PrintedProgress : public TransferDisplay {
 public:
  void TransferStarted(int position, int steps) override { printf("INIT %d %d\n", position, steps); }
  void TransferAdvanced(int steps, const std::string& text) override {
    ++g_steps;
    if (!g_quiet) printf("STEP %d %s\n", steps, text.c_str());
    // Posted, so the client's own message pause delivers it.
    if (g_steps == g_cancelAt && g_window) PostMessageA(g_window, WM_CLOSE, 0, 0);
  }
};

bool WriteAll(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = bytes.empty() || WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok;
}

int Get(int argc, char** argv) {
  if (argc < 4) return 1;
  const std::string url = argv[2], target = std::string(argv[3]) == "-" ? "" : argv[3];
  std::string contentOut;
  DownloadOptions options;
  bool withProgress = true, withWindow = false;
  for (int i = 4; i < argc; ++i) {
    if (!strcmp(argv[i], "--user") && i + 1 < argc) options.user = argv[++i];
    else if (!strcmp(argv[i], "--password") && i + 1 < argc) options.password = argv[++i];
    else if (!strcmp(argv[i], "--rate") && i + 1 < argc) options.maxBytesPerSecond = strtoul(argv[++i], nullptr, 10);
    else if (!strcmp(argv[i], "--max-bytes") && i + 1 < argc) options.maxBytes = strtoul(argv[++i], nullptr, 10);
    else if (!strcmp(argv[i], "--if-none-match") && i + 1 < argc) options.ifNoneMatch = argv[++i];
    else if (!strcmp(argv[i], "--if-modified-since") && i + 1 < argc) options.ifModifiedSince = argv[++i];
    else if (!strcmp(argv[i], "--window")) withWindow = true;
    else if (!strcmp(argv[i], "--content-out") && i + 1 < argc) contentOut = argv[++i];
    else if (!strcmp(argv[i], "--cancel-at") && i + 1 < argc) g_cancelAt = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--quiet")) g_quiet = true;
    else if (!strcmp(argv[i], "--no-progress")) withProgress = false;
  }
  if (g_cancelAt > 0 || withWindow) g_window = MakeWindow();
  PrintedProgress printed;
  ProgressDispatcher bar(printed, ProgBarPause);
  std::string content;
  AllowDownloads();
  const DWORD started = GetTickCount();
  g_transferring = true;
  const DownloadResult result =
      HTTP_Download(g_window, url, target, options, content, withProgress ? &bar : nullptr);
  g_transferring = false;
  const DWORD elapsed = GetTickCount() - started;
  if (withWindow) printf("PINGED %d\n", g_pingsDuring);
  const Transfer none;
  const Transfer& transfer = result ? result.Value() : none;
  printf("ERROR %s\n", result ? "" : result.Detail().c_str());
  printf("OUTCOME %s\n", !result ? "failed" : transfer.unchanged ? "unchanged" : "complete");
  static const char* const kFaults[] = {"no-connection", "not-found", "status", "wrong-range",
                                        "too-long",      "incomplete", "cancelled", "local-file"};
  printf("FAULT %s\nRETRYAFTER %s\n", result ? "" : kFaults[int(result.Fault().kind)],
         result ? "" : result.Fault().retryAfter.c_str());
  printf("STATUS %d\nRESUMED %u\n", result ? transfer.status : result.Fault().status, unsigned(transfer.resumedFrom));
  printf("ETAG %s\nLASTMODIFIED %s\n", transfer.etag.c_str(), transfer.lastModified.c_str());
  printf("CONTENT %u\n", unsigned(content.size()));
  printf("MS %lu\n", elapsed);
  printf("VISIBLE %d\n", g_window && IsWindow(g_window) ? int(IsWindowVisible(g_window) != 0) : -1);
  if (!contentOut.empty() && !WriteAll(contentOut, content)) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  StartUp();  // as the program starts
  setvbuf(stdout, nullptr, _IONBF, 0);
  TraceToStdout trace;
  TraceDevice device(trace);
  InstallTraceDevice(&device);
  int code = 1;
  const std::string op = argc > 1 ? argv[1] : "";
  if (op == "size" && argc == 3) {
    printf("SIZE %d\n", HTTP_GetFileSize(argv[2]));
    code = 0;
  } else if (op == "connected") {
    std::string error;
    const bool on = InternetConnected(error);
    printf("CONNECTED %d\nERROR %s\n", int(on), error.c_str());
    code = 0;
  } else if (op == "get") {
    code = Get(argc, argv);
  } else if (op == "errorpage" && argc == 4) {
    printf("MESSAGE %s\n", HtmlErrorPageMessage(argv[2], "", argv[3], "default", ErrorPageHint::IisMimeTypes).c_str());
    code = 0;
  } else {
    fprintf(stderr, "usage: httpget size URL | connected | get URL TARGET [options] | errorpage FILE URL\n");
  }
  InstallTraceDevice(nullptr);
  trace.Print();
  UnbindWinInet();
  return code;
}
