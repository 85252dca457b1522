/*
 * Implements the trace channel. TraceDevice gathers text in a fixed buffer under the sink's lock
 * and passes it to TraceSink::Deliver in chunks. A full buffer and the end of each WriteLine both
 * cause a delivery. The free functions reach the one device set by InstallTraceDevice. Until a
 * device is installed, they do nothing.
 */
#include "foundation/Trace.h"

#include "foundation/DelimitedList.h"

namespace {

// Not owned. The installed device must outlive every trace call that can reach it.
TraceDevice* g_device = nullptr;

}  // namespace

void TraceDevice::Write(const std::string& text) {
  sink_.Lock();
  // Write does not flush, so its tail stays buffered until a later Write fills the buffer or a
  // WriteLine ends the line.
  Append(text);
  sink_.Unlock();
}

void TraceDevice::WriteLine(const std::string& text) {
  sink_.Lock();
  Append(text);
  Append("\r\n");
  Flush();
  sink_.Unlock();
}

void TraceDevice::Append(const std::string& text) {
  for (char c : text) {
    // The flush comes right after the buffer fills, so used_ never passes kBufferSize and a chunk
    // holds at most 128 characters.
    buffer_[used_++] = c;
    if (used_ == kBufferSize) Flush();
  }
}

void TraceDevice::Flush() {
  if (used_ == 0) return;
  std::string chunk(buffer_, used_);
  // used_ is cleared before Deliver runs, so the buffer is already empty for the next Append.
  used_ = 0;
  sink_.Deliver(chunk);
}

bool TraceModeWritesFile(unsigned char mode) { return mode == kTraceFileOnly || mode == kTraceFileAndViewer; }

bool TraceModeSendsToViewer(unsigned char mode) { return mode == kTraceViewerOnly || mode == kTraceFileAndViewer; }

std::string NormalizeLineBreaks(const std::string& chunk, bool previousEndedWithCR) {
  std::string result;
  result.reserve(chunk.size() + 8);
  // For example, "a\rb\n" becomes "a\r\nb\r\n". After a chunk that ended in CR, "\nx" becomes "x".
  for (size_t i = previousEndedWithCR && !chunk.empty() && chunk[0] == '\n' ? 1 : 0; i < chunk.size(); ++i) {
    if (chunk[i] == '\r') {
      if (i + 1 < chunk.size() && chunk[i + 1] == '\n') ++i;
      result += "\r\n";
    } else if (chunk[i] == '\n') {
      result += "\r\n";
    } else {
      result += chunk[i];
    }
  }
  return result;
}

void InstallTraceDevice(TraceDevice* device) { g_device = device; }

void TraceWrite(const std::string& text) {
  if (g_device) g_device->Write(text);
}

void WriteTrace(const std::string& text) {
  if (g_device) g_device->WriteLine(text);
}

void WriteTrace5(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                 const std::string& e) {
  WriteTrace(a + b + c + d + e);
}

void WriteTracePair(const std::string& a, const std::string& b) { WriteTrace("[" + a + "]  [" + b + "]"); }

std::string TraceExceptionLine(const std::string& errorMessage, const std::string& method, const std::string& remark) {
  const std::string labels = "|Method = |Remark = |SX = |ErrMsg = |";
  const struct { int label; const std::string& value; } parts[] = {{0, method}, {1, remark}, {3, errorMessage}};
  std::string line = " --- ";
  for (const auto& part : parts)
    if (!part.value.empty()) line += " [ " + DelimitedList::Item(labels, part.label, "") + part.value + " ] ";
  return line;
}

void TraceException(const std::string& errorMessage, const std::string& method, const std::string& remark) {
  WriteTrace(TraceExceptionLine(errorMessage, method, remark));
}
