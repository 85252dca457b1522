// Language-keyed name tables of the component-name services.
//
// A table is an array of entries ended by one whose Language is null. An
// entry's Language is a ';'-separated list of codes ("eng;en"). Lookups
// come in two flavours: ISO 639-2 (three-letter codes, SupportedLanguages
// a plain concatenation such as "engfra") and RFC 4646 (SupportedLanguages
// ';'-separated such as "en;fr", and "en-US" matching "en" by dropping
// subtags from the right).
#pragma once

#include "UefiBase.h"

struct UNICODE_NAME_ENTRY {
  CHAR8 *Language;
  CHAR16 *Name;
};

EFI_STATUS LookupName(const CHAR8 *Language, const CHAR8 *SupportedLanguages, const UNICODE_NAME_ENTRY *Table,
                      CHAR16 **Name, BOOLEAN Iso639Language);
// Adds a copy of (Language, Name) to a table kept in pool memory (the
// table may start out null). A language already present is replaced.
EFI_STATUS AddName(const CHAR8 *Language, const CHAR8 *SupportedLanguages, UNICODE_NAME_ENTRY **Table,
                   const CHAR16 *Name, BOOLEAN Iso639Language);
VOID FreeNameTable(UNICODE_NAME_ENTRY *Table);

// The code of SupportedLanguages that serves Language, as (start, length)
// into SupportedLanguages; FALSE when none does.
BOOLEAN MatchSupportedLanguage(const CHAR8 *Language, const CHAR8 *SupportedLanguages, BOOLEAN Iso639Language,
                               UINTN *Start, UINTN *Length);
