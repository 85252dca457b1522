// TraceWin (formerly BDebugWin; keeps StartTrace and PidText): the Windows
// end of the trace channel: the viewer message and the trace file.
#pragma once
#include <windows.h>

#include <string>

#include "foundation/Trace.h"

#ifndef BRELOK_TRACE_MODE
#define BRELOK_TRACE_MODE 0
#endif
constexpr unsigned char kTraceMode = BRELOK_TRACE_MODE;

class WindowsTraceSink : public TraceSink {
 public:
  // How long a viewer may take to take one line.
  static constexpr UINT kViewerAnswerMs = 1000;

  WindowsTraceSink(unsigned char mode, const std::string& filePath);
  void Lock() override;
  void Unlock() override;
  void Deliver(const std::string& chunk) override;
  // Every later chunk goes to this file too (the setup's /log=).
  void AddLogFile(const std::string& path) { logPath_ = path; }

 private:
  // endedWithCR: the file's last chunk ended with CR (a CR LF may be split).
  static void AppendToFile(const std::string& path, const std::string& chunk, bool& endedWithCR);
  void SendToViewer(const std::string& chunk);

  CRITICAL_SECTION lock_;
  unsigned char mode_;
  std::string filePath_;
  UINT viewerMessage_;
  bool fileChunkEndedWithCR_ = false;
  std::string logPath_;
  bool logChunkEndedWithCR_ = false;
  HWND unansweredViewer_ = nullptr;
};

// Installs the process-wide trace device (build-time mode, fixed file); it
// lives until the process ends. Call before anything else writes a trace.
void StartTrace();
// The trace from now on goes to path as well, whatever the build-time mode.
void AddTraceLogFile(const std::string& path);
// The decimal process id that starts many trace lines.
std::string PidText();
// A trace line that starts with it.
void WriteTraceWithPid(const std::string& text);
