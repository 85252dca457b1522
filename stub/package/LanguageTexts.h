// LanguageTexts (formerly SLangId; keeps LangStringOf, DefaultLangString and
// the other known names): language strings of a package: the choice of one language entry per
// process, the lookup of keys and the built-in English defaults.
#pragma once
#include <string>

// Name for a primary language code from the language-name table ("" when
// none matches; a substring match, so 52 finds CHINESE(SIMPLIFIED)).
std::string LanguageNameOf(int code);
// The primary language of the user's locale, captured by the Windows layer
// at start-up; 9 (English) until then or when the locale gives none.
void SetUserPrimaryLanguage(int code);
std::string UserLanguageName();

// The language entry chosen from a language block by the rules: the user's
// language, the only entry, "English", else "*" (every key its default).
std::string ChooseLanguageEntry(const std::string& languageBlock);
// The process-wide entry: chosen from the first block asked, then fixed.
const std::string& SelectedLanguageEntry(const std::string& languageBlock);
// Forgets the choice (tests only; the program chooses once).
void ResetLanguageChoice();

// LangString of a descriptor whose language block is given.
std::string LangStringOf(const std::string& languageBlock, const std::string& key, const std::string& fallback);
// Value of key in one entry; "" for a key present with an empty value.
std::string EntryValue(const std::string& entry, const std::string& key, const std::string& fallback);

// The built-in default of a package language key ("" for unknown keys).
std::string DefaultLangString(const std::string& key);
// Every key of the package language block, in table order, as a "|" list.
extern const char kLanguageKeys[];
