/*
 * Picks one language entry per process from a package's language block, looks up text keys in it,
 * and supplies built-in English defaults. The user's primary language code becomes a name through
 * the name table, and ChooseLanguageEntry matches that name, then "English", against the block's
 * entries. SelectedLanguageEntry caches the first result in g_entry, and LangStringOf reads keys
 * from it. An entry of "*" makes every lookup return its fallback.
 */
#include "package/LanguageTexts.h"

#include <vector>

#include "foundation/DelimitedList.h"
#include "foundation/Text.h"
#include "package/PackageFormat.h"

namespace {

// Items are "NAME = code" between "|" separators. Codes below 10 carry a leading zero so that a
// padded two-digit code can be found as a substring. A code shared by two names, such as 26,
// resolves to the first one.
const char kLanguageNames[] =
    "|AFRIKAANS    = 54|ALBANIAN     = 28|ARABIC       = 01|BASQUE       = 45|BELARUSIAN   = 35|BULGARIAN    = 02"
    "|CATALAN      = 03|CHINESE      = 04|CROATIAN     = 26|CZECH        = 05|DANISH       = 06|DUTCH        = 19"
    "|ENGLISH      = 09|ESTONIAN     = 37|FAEROESE     = 56|FARSI        = 41|FINNISH      = 11|FRENCH       = 12"
    "|GERMAN       = 07|GREEK        = 08|HEBREW       = 13|HUNGARIAN    = 14|ICELANDIC    = 15|INDONESIAN   = 33"
    "|ITALIAN      = 16|JAPANESE     = 17|KOREAN       = 18|LATVIAN      = 38|LITHUANIAN   = 39|NORWEGIAN    = 20"
    "|POLISH       = 21|PORTUGUESE   = 22|ROMANIAN     = 24|RUSSIAN      = 25|SERBIAN      = 26|SLOVAK       = 27"
    "|SLOVENIAN    = 36|SPANISH      = 10|SWEDISH      = 29|THAI         = 30|TURKISH      = 31|UKRAINIAN    = 34"
    "|VIETNAMESE   = 42|CHINESE(SIMPLIFIED)  = 2052|CHINESE(TRADITIONAL) = 1028|DUTCH(FLEMISH)       = 2067"
    "|DUTCH(STANDARD)      = 1043|PORTUGUESE(PORTUGAL) = 2070|PORTUGUESE(BRAZIL)   = 1046"
    "|SERBIAN(LATIN)       = 2074|SERBIAN(CYRILIC)     = 3098|";

struct KeyDefault {
  const char* key;
  const char* text;
};

// The same keys, in the same order, as kLanguageKeys.
const KeyDefault kDefaults[] = {
    {"s0", "Brelok Installation Suite"},
    {"s1", "Extracting Files..."},
    {"s2", "Brelok will extract files to your Temp Drive (<DRIVE>)<P>"},
    {"s3", "Limited Free Space on your Temp Drive! (<DRIVE>)<P>"},
    {"s4", "<P>Estimated space required on your Temp drive is: <T>  <SPACE_REQ> MB<P>"},
    {"s5", "Free space available on your Temp drive is: <T>  <SPACE_AVAIL> MB<P>"},
    {"s6", "<P>Continue with Setup?<P>"},
    {"s7", "Bad CRC!<P>This indicates that your setup file might be corrupted..."},
    {"s8", "Please insert <B>DISK #<DISK_NUM></B> and press OK to continue"},
    {"s10", "Downloading File..."},
    {"s11",
     "<b>INTERNET DOWNLOAD</b><p><p>Brelok will download the Setup File from the Internet...<p>Please make sure your "
     "Internet connection is properly set.<p><p>Continue with Setup?<p><P>Size: <SIZE> MB<P>"},
    {"s12", "No valid Internet Connection.<p>Can not Download File!"},
    {"BtnText", "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|"},
    {"Attention", "Attention"},
    {"Confirm", "Confirm"},
    {"Error", "Error"},
    {"Charset", "0"},
    {"FontSize", "8"},
    {"FontName", "Tahoma"},
};

// 9 is the code ENGLISH carries in the name table.
int g_primaryLanguage = 9;
// Holds the process-wide choice together with g_entry; ResetLanguageChoice clears both.
bool g_chosen = false;
std::string g_entry;

}  // namespace

const char kLanguageKeys[] = "|s0|s1|s2|s3|s4|s5|s6|s7|s8|s10|s11|s12|BtnText|Attention|Confirm|Error|Charset|FontSize|FontName|";

std::string LanguageNameOf(int code) {
  std::string k = IntToStr(code);
  // Padding matters: an unpadded "9" would first match DUTCH = 19, while "09" reaches ENGLISH.
  if (k.size() < 2) k = ZeroPad(k, 2);
  // One pass over the items of the literal, in order.
  const std::string table = kLanguageNames;
  for (size_t at = 1; at < table.size();) {
    const size_t close = table.find('|', at);
    const std::string item = table.substr(at, close - at);
    // The search covers the whole item, name included, and the first item containing k wins. The
    // result is the trimmed text before "=".
    if (item.find(k) != std::string::npos) return Trim(item.substr(0, item.find('=')));
    at = close + 1;
  }
  return std::string();
}

// Zero or negative codes fall back to 9.
void SetUserPrimaryLanguage(int code) { g_primaryLanguage = code > 0 ? code : 9; }

std::string UserLanguageName() { return LanguageNameOf(g_primaryLanguage); }

std::string ChooseLanguageEntry(const std::string& block) {
  // Entries are scanned, never collected: a hostile block may hold millions.
  if (DelimitedList::Count(block) == 0) return "*";
  // Returns the first entry whose first item equals name. Failing that, it returns the only entry
  // when the block holds exactly one, else "". An empty name matches nothing.
  auto named = [&](const std::string& name) -> std::string {
    std::string found, only;
    int count = 0;
    ForEachPackageListItem(block, [&](std::string entry) {
      if (++count == 1) only = entry;
      if (!name.empty() && SameTextTrimmed(PackageListItem(entry, 0), name)) {
        found = std::move(entry);
        return false;
      }
      return true;
    });
    if (found.empty() && count == 1) found = only;
    return found;
  };
  std::string entry = named(UserLanguageName());
  if (entry.empty()) entry = named("English");
  // An entry of one character or less could not hold a key either.
  return entry.size() > 1 ? entry : std::string("*");
}

// Later calls return the first block's entry, even when they pass a different block.
const std::string& SelectedLanguageEntry(const std::string& languageBlock) {
  if (!g_chosen) {
    g_entry = ChooseLanguageEntry(languageBlock);
    g_chosen = true;
  }
  return g_entry;
}

void ResetLanguageChoice() {
  g_chosen = false;
  g_entry.clear();
}

std::string EntryValue(const std::string& entry, const std::string& key, const std::string& fallback) {
  // Covers "*" and empty entries, so every key gets its fallback.
  if (entry.size() <= 1) return fallback;
  // Spaces before "=" go in one pass here; the list helper would rescan the
  // whole entry for every one of them.
  std::string cleaned;
  cleaned.reserve(entry.size());
  // Example: "s1   = Text" becomes "s1= Text"; spaces after "=" are left for the list helper.
  for (char c : entry) {
    if (c == '=')
      while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
    cleaned += c;
  }
  return DelimitedList::Value(cleaned, key, fallback, DelimitedList::Spaces::FirstRun);
}

std::string LangStringOf(const std::string& languageBlock, const std::string& key, const std::string& fallback) {
  return EntryValue(SelectedLanguageEntry(languageBlock), key, fallback);
}

// Linear search over kDefaults with an exact key comparison.
std::string DefaultLangString(const std::string& key) {
  for (const KeyDefault& d : kDefaults)
    if (key == d.key) return d.text;
  return std::string();
}
