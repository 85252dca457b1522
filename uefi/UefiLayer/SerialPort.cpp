// Debug port of the firmware build: the first legacy serial port (COM1),
// polled; the firmware has already programmed its line settings.
#include "Debug.h"

static constexpr UINT16 kComBase = 0x3F8;
static constexpr UINT16 kLineStatus = kComBase + 5;
static constexpr UINT8 kTransmitEmpty = 0x20;

static inline UINT8 InByte(UINT16 port) {
  UINT8 value;
  __asm__ __volatile__("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

static inline VOID OutByte(UINT16 port, UINT8 value) { __asm__ __volatile__("outb %0, %1" : : "a"(value), "Nd"(port)); }

static VOID PutByte(UINT8 value) {
  // Bounded wait: a missing UART must not hang the firmware.
  for (UINTN spin = 0; spin < 100000 && (InByte(kLineStatus) & kTransmitEmpty) == 0; spin++) {
  }
  OutByte(kComBase, value);
}

VOID DebugPortWrite(const CHAR8 *Text, UINTN Length) {
  for (UINTN i = 0; i < Length; i++) {
    if (Text[i] == '\n') PutByte('\r');
    PutByte((UINT8)Text[i]);
  }
}

VOID DebugPortHalt() {
  for (;;) __asm__ __volatile__("cli; hlt");
}
