// Entry of the QEMU test application and its reporting. Result lines go to
// the debug console port (0x402, captured to a file by QEMU) and to the
// firmware console; the end of the run is signalled through the
// isa-debug-exit device so that QEMU stops at once.
#include "TestApp.h"

#include "../../UefiLayer/Debug.h"

const CHAR8 gModuleName[] = "DuxNvmeTestApp";

static inline VOID OutByte(UINT16 port, UINT8 value) { __asm__ __volatile__("outb %0, %1" : : "a"(value), "Nd"(port)); }

static constexpr UINT16 kDebugConsolePort = 0x402;
static constexpr UINT16 kDebugExitPort = 0xF4;

static BOOLEAN gPortOnly = FALSE;

VOID ReportOnlyToPort() { gPortOnly = TRUE; }

VOID ReportLine(const CHAR8 *Line) {
  for (UINTN i = 0; Line[i] != 0; i++) OutByte(kDebugConsolePort, (UINT8)Line[i]);
  OutByte(kDebugConsolePort, '\n');
  if (gPortOnly) return;
  CHAR16 wide[300];
  UnicodeSPrint(wide, sizeof(wide), u"%a\r\n", Line);
  gST->ConOut->OutputString(gST->ConOut, wide);
}

BOOLEAN Report(const CHAR8 *Group, const CHAR8 *Name, BOOLEAN Passed, const CHAR8 *DetailFormat, ...) {
  CHAR8 detail[200];
  va_list marker;
  va_start(marker, DetailFormat);
  AsciiVSPrint(detail, sizeof(detail), DetailFormat, marker);
  va_end(marker);
  CHAR8 line[300];
  AsciiSPrint(line, sizeof(line), "DUXTEST %a.%a %a %a", Group, Name, Passed ? "PASS" : "FAIL", detail);
  ReportLine(line);
  return Passed;
}

const CHAR8 *StatusText(EFI_STATUS Status) {
  static const CHAR8 *const kErrors[] = {
      "EFI_SUCCESS",         "EFI_LOAD_ERROR",      "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE", "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY",        "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES", "EFI_VOLUME_CORRUPTED", "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",        "EFI_MEDIA_CHANGED",    "EFI_NOT_FOUND",        "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",     "EFI_NO_MAPPING",       "EFI_TIMEOUT",          "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED", "EFI_ABORTED"};
  if (Status == EFI_SUCCESS) return kErrors[0];
  UINTN code = Status & ~EFI_ERROR_BIT;
  if (EFI_ERROR(Status) && code < ARRAY_SIZE(kErrors)) return kErrors[code];
  return "EFI_<other>";
}

BOOLEAN ExpectStatus(const CHAR8 *Group, const CHAR8 *Name, EFI_STATUS Actual, EFI_STATUS Expected) {
  return Report(Group, Name, Actual == Expected, "got %a want %a", StatusText(Actual), StatusText(Expected));
}

// The debug layer's port for this application: assertions end the run.
VOID DebugPortWrite(const CHAR8 *Text, UINTN Length) {
  for (UINTN i = 0; i < Length; i++) OutByte(kDebugConsolePort, (UINT8)Text[i]);
}

VOID DebugPortHalt() {
  OutByte(kDebugExitPort, 0x7F);
  for (;;) __asm__ __volatile__("cli; hlt");
}

EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)SystemTable;
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  ReportLine("DUXTEST-BEGIN");
  // The runner names the scenario in a file beside the application.
  CHAR8 mode[32];
  ZeroMem(mode, sizeof(mode));
  EFI_LOADED_IMAGE_PROTOCOL *self = nullptr;
  gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&self);
  UINTN length = self != nullptr ? ReadFileFrom(self->DeviceHandle, u"\\dux-mode.txt", mode, sizeof(mode) - 1) : 0;
  while (length > 0 && (mode[length - 1] == '\n' || mode[length - 1] == '\r')) mode[--length] = 0;
  if (AsciiStrCmp(mode, "namespaces") == 0) {
    RunNamespaceChecks(ImageHandle);
  } else if (AsciiStrCmp(mode, "bench") == 0) {
    RunBenchmark(ImageHandle);
  } else if (AsciiStrCmp(mode, "rom") == 0) {
    // Started by a Shell script: back to it, which leaves the Shell for
    // the firmware's setup browser.
    RunRomChecks(ImageHandle);
    ReportLine("DUXTEST-END");
    return EFI_SUCCESS;
  } else {
    RunCoreChecks(ImageHandle);
  }
  ReportLine("DUXTEST-END");
  OutByte(kDebugExitPort, 0x10);  // QEMU exits with status 0x21
  return EFI_SUCCESS;
}
