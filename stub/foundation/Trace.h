// Trace (formerly BDebug; keeps WriteTrace and the other known names): the
// trace channel: text written to it is buffered (128 characters) and each
// full buffer and each completed line is handed to a sink as one chunk. The
// Windows sink forwards chunks to a debug-viewer window and/or a trace file.
#pragma once
#include <cstddef>
#include <string>

class TraceSink {
 public:
  // Serialises writers: the device holds the lock for a whole write, so the
  // shared buffer is never corrupted (lines of different threads may mix).
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void Deliver(const std::string& chunk) = 0;

 protected:
  ~TraceSink() = default;
};

class TraceDevice {
 public:
  static constexpr size_t kBufferSize = 128;

  explicit TraceDevice(TraceSink& sink) : sink_(sink) {}
  void Write(const std::string& text);
  // Writes the text and CR LF, then flushes: one trace line.
  void WriteLine(const std::string& text);

 private:
  void Append(const std::string& text);
  void Flush();

  TraceSink& sink_;
  char buffer_[kBufferSize];
  size_t used_ = 0;
};

// The debug viewer: any top-level window of this class; it receives each
// chunk as a global atom with the registered message (wParam 1).
constexpr const char kTraceViewerClass[] = ".BDebug.";
constexpr const char kTraceViewerMessageName[] = ".B_DebugMsg.";
constexpr unsigned kTraceViewerWParam = 1;
constexpr const char kTraceFilePath[] = "C:\\ProgramData\\_bdebug.txt";

// Where chunks go, fixed when the program is built.
enum TraceMode : unsigned char { kTraceViewerOnly = 0, kTraceFileOnly = 1, kTraceFileAndViewer = 2 };
bool TraceModeWritesFile(unsigned char mode);
bool TraceModeSendsToViewer(unsigned char mode);

// Every CR LF, lone CR and lone LF becomes CR LF. A line end may be split
// between two chunks: when the previous chunk ended with CR, a leading LF
// belongs to that line end and is dropped (no spurious empty line).
std::string NormalizeLineBreaks(const std::string& chunk, bool previousEndedWithCR = false);

// The process-wide channel; until a device is installed, trace text is dropped.
void InstallTraceDevice(TraceDevice* device);
void TraceWrite(const std::string& text);
void WriteTrace(const std::string& text);
void WriteTrace5(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                 const std::string& e);
void WriteTracePair(const std::string& a, const std::string& b);
// Our code raises no exceptions; failures that a caller catches and reports
// pass their message here.
void TraceException(const std::string& errorMessage, const std::string& method, const std::string& remark);
std::string TraceExceptionLine(const std::string& errorMessage, const std::string& method, const std::string& remark);
