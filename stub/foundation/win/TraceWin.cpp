#include "foundation/win/TraceWin.h"

#include "foundation/Text.h"
#include "foundation/win/FilesWin.h"

WindowsTraceSink::WindowsTraceSink(unsigned char mode, const std::string& filePath)
    : mode_(mode), filePath_(filePath), viewerMessage_(RegisterWindowMessageA(kTraceViewerMessageName)) {
  InitializeCriticalSection(&lock_);
}

void WindowsTraceSink::Lock() { EnterCriticalSection(&lock_); }

void WindowsTraceSink::Unlock() { LeaveCriticalSection(&lock_); }

void WindowsTraceSink::Deliver(const std::string& chunk) {
  if (TraceModeWritesFile(mode_)) AppendToFile(filePath_, chunk, fileChunkEndedWithCR_);
  if (!logPath_.empty()) AppendToFile(logPath_, chunk, logChunkEndedWithCR_);
  if (TraceModeSendsToViewer(mode_)) SendToViewer(chunk);
}

void WindowsTraceSink::AppendToFile(const std::string& path, const std::string& chunk, bool& endedWithCR) {
  // Opened per chunk so no handle stays open between lines; failures only
  // lose this chunk for the file.
  const std::string text = NormalizeLineBreaks(chunk, endedWithCR);
  endedWithCR = !chunk.empty() && chunk.back() == '\r';
  int64_t size = 0;
  HANDLE file = OpenLogFileToAppend(path, size);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
}

void WindowsTraceSink::SendToViewer(const std::string& chunk) {
  HWND viewer = FindWindowA(kTraceViewerClass, nullptr);
  if (!viewer || viewerMessage_ == 0) return;
  // A window that did not answer in time may be anyone's: it gets no more
  // lines, so it holds the program up once by the bound, not per line.
  if (viewer == unansweredViewer_) return;
  ATOM atom = GlobalAddAtomA(chunk.c_str());
  if (atom == 0) return;
  DWORD_PTR ignored = 0;
  if (!SendMessageTimeoutA(viewer, viewerMessage_, kTraceViewerWParam, atom, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                           kViewerAnswerMs, &ignored)) {
    unansweredViewer_ = viewer;
  }
  GlobalDeleteAtom(atom);
}

namespace {

WindowsTraceSink& Sink() {
  static WindowsTraceSink sink(kTraceMode, kTraceFilePath);
  return sink;
}

}  // namespace

void StartTrace() {
  static TraceDevice device(Sink());
  InstallTraceDevice(&device);
}

void AddTraceLogFile(const std::string& path) {
  Sink().Lock();
  Sink().AddLogFile(path);
  Sink().Unlock();
}

std::string PidText() { return IntToStr(GetCurrentProcessId()); }

void WriteTraceWithPid(const std::string& text) { WriteTrace(PidText() + text); }
