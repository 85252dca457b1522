// The compiler may emit calls to these four for structure copies and
// large initialisers; a freestanding image has no C library to supply them.
#include "BaseMemory.h"

extern "C" {
void *memcpy(void *d, const void *s, size_t n) { return CopyMem(d, s, n); }
void *memmove(void *d, const void *s, size_t n) { return CopyMem(d, s, n); }
void *memset(void *d, int c, size_t n) { return SetMem(d, n, (UINT8)c); }
int memcmp(const void *a, const void *b, size_t n) { return (int)CompareMem(a, b, n); }
}
