/*
 * Looks up and maintains name tables keyed by language. MatchSupportedLanguage first turns the
 * caller's Language into a span of SupportedLanguages. LookupName and AddName then look for a
 * table entry whose ';'-list holds exactly that span, so a table is matched on the supported code,
 * never on the caller's raw tag. AddName either replaces a name in place or grows the table into a
 * new array with one more entry and a zeroed terminator. FreeNameTable releases the strings and
 * the array, all of which are pool allocations.
 */
#include "NameTable.h"

#include "BaseMemory.h"
#include "MemoryAllocation.h"
#include "Strings.h"

BOOLEAN MatchSupportedLanguage(const CHAR8 *Language, const CHAR8 *SupportedLanguages, BOOLEAN Iso639Language,
                               UINTN *Start, UINTN *Length) {
  if (Language == nullptr || SupportedLanguages == nullptr) return FALSE;
  if (Iso639Language) {
    if (AsciiStrLen(Language) < 3) return FALSE;
    UINTN supportedLength = AsciiStrLen(SupportedLanguages);
    // Steps by three over the concatenated codes, so a match never straddles two codes. In
    // "engfra", "fra" is tried at offset 3 and "gfr" at offset 2 never is. Only the first three
    // letters of Language are compared.
    for (UINTN i = 0; i + 3 <= supportedLength; i += 3) {
      if (AsciiStrnEqualNoCase(SupportedLanguages + i, Language, 3)) {
        *Start = i;
        *Length = 3;
        return TRUE;
      }
    }
    return FALSE;
  }
  // RFC 4646: try the whole tag, then drop subtags from the right.
  UINTN tagLength = AsciiStrLen(Language);
  // Each pass compares the first tagLength characters of Language against whole items. After a
  // miss the tag is cut back past its last '-', for example "en-US" (5) to "en" (2). A tag without
  // a '-' falls to 0, which ends the loop.
  while (tagLength > 0) {
    const CHAR8 *item = SupportedLanguages;
    while (*item != 0) {
      UINTN itemLength = 0;
      while (item[itemLength] != 0 && item[itemLength] != ';') itemLength++;
      // Lengths must be equal, so "en" does not match an "en-GB" item and a prefix never counts.
      if (itemLength == tagLength && AsciiStrnEqualNoCase(item, Language, tagLength)) {
        *Start = (UINTN)(item - SupportedLanguages);
        *Length = itemLength;
        return TRUE;
      }
      item += itemLength;
      if (*item == ';') item++;
    }
    while (tagLength > 0 && Language[tagLength - 1] != '-') tagLength--;
    if (tagLength > 0) tagLength--;  // drop the '-' itself
  }
  return FALSE;
}

// TRUE when the ';'-separated list holds exactly Code (case folded).
static BOOLEAN ListHoldsCode(const CHAR8 *List, const CHAR8 *Code, UINTN CodeLength) {
  const CHAR8 *item = List;
  while (*item != 0) {
    UINTN itemLength = 0;
    while (item[itemLength] != 0 && item[itemLength] != ';') itemLength++;
    if (itemLength == CodeLength && AsciiStrnEqualNoCase(item, Code, CodeLength)) return TRUE;
    item += itemLength;
    if (*item == ';') item++;
  }
  return FALSE;
}

EFI_STATUS LookupName(const CHAR8 *Language, const CHAR8 *SupportedLanguages, const UNICODE_NAME_ENTRY *Table,
                      CHAR16 **Name, BOOLEAN Iso639Language) {
  if (Language == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
  if (SupportedLanguages == nullptr || Table == nullptr) return EFI_UNSUPPORTED;
  UINTN start = 0, length = 0;
  if (!MatchSupportedLanguage(Language, SupportedLanguages, Iso639Language, &start, &length)) return EFI_UNSUPPORTED;
  // The table ends at an entry with a null Language. The first entry whose list holds the matched
  // code wins.
  for (const UNICODE_NAME_ENTRY *entry = Table; entry->Language != nullptr; entry++) {
    if (ListHoldsCode(entry->Language, SupportedLanguages + start, length)) {
      *Name = entry->Name;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS AddName(const CHAR8 *Language, const CHAR8 *SupportedLanguages, UNICODE_NAME_ENTRY **Table,
                   const CHAR16 *Name, BOOLEAN Iso639Language) {
  if (Language == nullptr || SupportedLanguages == nullptr || Table == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN start = 0, length = 0;
  if (!MatchSupportedLanguage(Language, SupportedLanguages, Iso639Language, &start, &length)) return EFI_UNSUPPORTED;

  CHAR16 *nameCopy = (CHAR16 *)AllocateCopyPool(StrSize(Name), Name);
  if (nameCopy == nullptr) return EFI_OUT_OF_RESOURCES;

  UINTN count = 0;
  if (*Table != nullptr) {
    for (UNICODE_NAME_ENTRY *entry = *Table; entry->Language != nullptr; entry++, count++) {
      if (ListHoldsCode(entry->Language, SupportedLanguages + start, length)) {
        // Only the name is replaced; entry->Language is kept. The stored key can therefore be a
        // longer list such as "eng;en" rather than the matched code.
        FreePool(entry->Name);
        entry->Name = nameCopy;
        return EFI_SUCCESS;
      }
    }
  }
  // The new entry's key is the matched supported code, not Language. "en-US" matched against
  // "en;fr" stores "en".
  CHAR8 *languageCopy = (CHAR8 *)AllocateZeroPool(length + 1);
  // count + 2 makes room for the existing entries, the new one, and a zeroed terminator whose null
  // Language ends later walks. A null *Table gives count 0 and a two-entry array.
  UNICODE_NAME_ENTRY *grown = (UNICODE_NAME_ENTRY *)AllocateZeroPool((count + 2) * sizeof(UNICODE_NAME_ENTRY));
  if (languageCopy == nullptr || grown == nullptr) {
    FreePool(languageCopy);
    FreePool(grown);
    FreePool(nameCopy);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(languageCopy, SupportedLanguages + start, length);
  if (count != 0) CopyMem(grown, *Table, count * sizeof(UNICODE_NAME_ENTRY));
  grown[count].Language = languageCopy;
  grown[count].Name = nameCopy;
  // Only the old array is freed. Its entries' Language and Name pointers now live in grown.
  FreePool(*Table);
  *Table = grown;
  return EFI_SUCCESS;
}

VOID FreeNameTable(UNICODE_NAME_ENTRY *Table) {
  if (Table == nullptr) return;
  for (UNICODE_NAME_ENTRY *entry = Table; entry->Language != nullptr; entry++) {
    FreePool(entry->Language);
    FreePool(entry->Name);
  }
  FreePool(Table);
}
