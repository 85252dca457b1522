/*
 * Formats printf-style text into a caller's buffer, for both ASCII and UTF-16 output, through one
 * template parameterised on output and format character types. Format walks the format string and
 * parses flags, width and length for each conversion. It writes through a Sink that silently drops
 * characters once only room for the terminator is left. Integers are turned into digit strings and
 * laid out by PutPadded. The four public functions differ only in their types, and the UTF-16 ones
 * turn a byte size into characters before calling Format.
 */
#include "Print.h"

namespace {

template <typename OutChar>
struct Sink {
  OutChar *buffer;
  UINTN capacity;  // characters, including the terminator
  UINTN length;

  // One slot is always kept free: with capacity 4 at most 3 characters are stored, so the
  // terminator always fits. length counts only the characters stored.
  void Put(UINT32 c) {
    if (length + 1 < capacity) buffer[length++] = (OutChar)c;
  }
};

template <typename OutChar>
void PutPadded(Sink<OutChar> &out, const CHAR8 *digits, UINTN count, UINTN width, BOOLEAN zeroPad, BOOLEAN leftAlign,
               BOOLEAN negative) {
  // total includes the sign, so width 5 for -42 gives two padding characters. That is "  -42" by
  // default, "-0042" with '0', and "-42  " with '-'. Left alignment overrides zero padding.
  UINTN total = count + (negative ? 1 : 0);
  if (!leftAlign && !zeroPad) {
    for (UINTN i = total; i < width; i++) out.Put(' ');
  }
  if (negative) out.Put('-');
  if (!leftAlign && zeroPad) {
    for (UINTN i = total; i < width; i++) out.Put('0');
  }
  for (UINTN i = 0; i < count; i++) out.Put((UINT8)digits[i]);
  if (leftAlign) {
    for (UINTN i = total; i < width; i++) out.Put(' ');
  }
}

template <typename OutChar, typename FormatChar>
UINTN Format(OutChar *buffer, UINTN capacity, const FormatChar *format, va_list marker) {
  Sink<OutChar> out{buffer, capacity, 0};
  // Nothing can be written, not even a terminator, so 0 is returned before any Put.
  if (buffer == nullptr || capacity == 0) return 0;
  if (format == nullptr) {
    buffer[0] = 0;
    return 0;
  }
  for (const FormatChar *p = format; *p != 0; p++) {
    if (*p != '%') {
      out.Put((UINT32)*p);
      continue;
    }
    p++;
    BOOLEAN leftAlign = FALSE, zeroPad = FALSE, wide = FALSE;
    UINTN width = 0;
    // Flags may repeat and mix in any order. A '0' that comes after the first width digit is read
    // as part of the width, not as a flag.
    for (;; p++) {
      if (*p == '-') leftAlign = TRUE;
      else if (*p == '0') zeroPad = TRUE;
      else break;
    }
    while (*p >= '0' && *p <= '9') width = width * 10 + (UINTN)(*p++ - '0');
    // Any run of 'l' or 'L' selects 64 bits, so "%lx" and "%llx" read the same argument size.
    while (*p == 'l' || *p == 'L') {
      wide = TRUE;
      p++;
    }
    CHAR8 digits[24];
    UINTN count = 0;
    switch (*p) {
      case 0:
        p--;  // a lone '%' at the end: stop after the loop increment
        break;
      case '%':
        out.Put('%');
        break;
      case 'c':
        // A char argument is promoted to int in a variable argument list, so an int is read here.
        // Put then narrows it to the output character type.
        out.Put((UINT32)va_arg(marker, int));
        break;
      case 'a': {
        const CHAR8 *text = va_arg(marker, const CHAR8 *);
        if (text == nullptr) text = "(null)";
        UINTN n = 0;
        while (text[n] != 0) n++;
        if (!leftAlign) for (UINTN i = n; i < width; i++) out.Put(' ');
        for (UINTN i = 0; i < n; i++) out.Put((UINT8)text[i]);
        if (leftAlign) for (UINTN i = n; i < width; i++) out.Put(' ');
        break;
      }
      case 's': {
        const CHAR16 *text = va_arg(marker, const CHAR16 *);
        if (text == nullptr) text = u"(null)";
        UINTN n = 0;
        while (text[n] != 0) n++;
        if (!leftAlign) for (UINTN i = n; i < width; i++) out.Put(' ');
        for (UINTN i = 0; i < n; i++) out.Put(text[i]);
        if (leftAlign) for (UINTN i = n; i < width; i++) out.Put(' ');
        break;
      }
      case 'd':
      case 'i':
      case 'u': {
        BOOLEAN negative = FALSE;
        UINT64 value;
        if (*p == 'u') {
          value = wide ? va_arg(marker, UINT64) : va_arg(marker, unsigned int);
        } else {
          INT64 s = wide ? va_arg(marker, INT64) : (INT64)va_arg(marker, int);
          negative = s < 0;
          // Negating in unsigned arithmetic keeps the INT64 minimum correct. Its magnitude, 2^63,
          // fits in a UINT64, where -s would overflow.
          value = negative ? (UINT64)0 - (UINT64)s : (UINT64)s;
        }
        CHAR8 reversed[24];
        // The do-while emits "0" for a zero value. Digits come out least significant first and are
        // then reversed into digits. 24 bytes hold the 20 decimal digits of the largest UINT64.
        do {
          reversed[count++] = (CHAR8)('0' + value % 10);
          value /= 10;
        } while (value != 0);
        for (UINTN i = 0; i < count; i++) digits[i] = reversed[count - 1 - i];
        PutPadded(out, digits, count, width, zeroPad, leftAlign, negative);
        break;
      }
      case 'x':
      case 'X': {
        UINT64 value = wide ? va_arg(marker, UINT64) : va_arg(marker, unsigned int);
        CHAR8 reversed[24];
        do {
          // Each nibble indexes the upper-case table. 0x2F gives 'F' then '2', which are reversed
          // into "2F".
          reversed[count++] = "0123456789ABCDEF"[value & 0xF];
          value >>= 4;
        } while (value != 0);
        for (UINTN i = 0; i < count; i++) digits[i] = reversed[count - 1 - i];
        PutPadded(out, digits, count, width, zeroPad, leftAlign, FALSE);
        break;
      }
      default:
        // Unknown conversion: show it as written so the mistake is visible.
        out.Put('%');
        out.Put((UINT32)*p);
        break;
    }
  }
  // out.length never exceeds capacity - 1, so this index stays in range even when the output was
  // cut short.
  buffer[out.length] = 0;
  return out.length;
}

}  // namespace

UINTN UnicodeVSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format_, va_list Marker) {
  // BufferSize is in bytes and an odd count rounds down, so 9 bytes give 4 characters.
  return Format(Buffer, BufferSize / sizeof(CHAR16), Format_, Marker);
}

UINTN UnicodeSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format_, ...) {
  va_list marker;
  va_start(marker, Format_);
  UINTN n = UnicodeVSPrint(Buffer, BufferSize, Format_, marker);
  va_end(marker);
  return n;
}

UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format_, va_list Marker) {
  return Format(Buffer, BufferSize, Format_, Marker);
}

UINTN AsciiSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format_, ...) {
  va_list marker;
  va_start(marker, Format_);
  UINTN n = AsciiVSPrint(Buffer, BufferSize, Format_, marker);
  va_end(marker);
  return n;
}
