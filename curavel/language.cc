/*
 * Chooses the UI language and reduces it to zh_CN, en_US or ja_JP. The first non-empty value among
 * the command-line switch, the stored setting and the system's language wins, and only then is it
 * mapped to a code. The system's language is read from the locale variables as a list of names, of
 * which the first is cut down to its language part. Tests can replace that list, under a mutex.
 */
#include "curavel/language.h"

#include <cstdlib>
#include <mutex>

#include "base/command_line.h"
#include "base/string_util.h"
#include "curavel/app_constants.h"

namespace curavel {

namespace {

std::mutex g_mutex;
std::optional<std::vector<std::string>>& TestLanguages() {
  static std::optional<std::vector<std::string>> languages;
  return languages;
}

bool Matches(std::string_view candidate, std::string_view lang) {
  std::string dash = std::string(lang) + "-";
  std::string underscore = std::string(lang) + "_";
  return candidate.starts_with(dash) || candidate.starts_with(underscore) ||
         base::EqualsCaseInsensitiveASCII(candidate, lang);
}

// "ja_JP.UTF-8@euro" -> "ja-JP"; "C" and "POSIX" say nothing.
std::string LocaleToLanguageName(std::string_view locale) {
  // The cut comes before the test for "C", so that "C.UTF-8" is recognised too and gives an empty
  // name.
  size_t cut = locale.find_first_of(".@");
  if (cut != std::string_view::npos) locale = locale.substr(0, cut);
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::string();
  std::string out(locale);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

}  // namespace

std::vector<SupportedLanguage> GetSupportedLanguages() {
  // These codes must stay in step with the ones MapLanguageCode returns.
  return {{"zh_CN", "简体中文"}, {"en_US", "English"}, {"ja_JP", "日本語"}};
}

std::string MapLanguageCode(std::string_view candidate) {
  if (Matches(candidate, "zh")) return "zh_CN";
  if (Matches(candidate, "ja")) return "ja_JP";
  return "en_US";
}

std::string ResolveUiLanguageFrom(std::string_view switch_value, std::string_view stored,
                                  const std::function<std::string()>& system_language) {
  std::string candidate(switch_value);
  // An unsupported value still wins: switch "fr" with stored "zh_CN" gives en_US. The system is
  // asked only when both are empty.
  if (candidate.empty()) candidate = !stored.empty() ? std::string(stored) : system_language();
  return MapLanguageCode(candidate);
}

std::string ResolveUiLanguage(const std::string& stored) {
  // Set by the first call and kept for the life of the process: if the command line is not
  // initialized by then, the switch stays empty for later calls too.
  static const std::string switch_value = [] {
    if (!base::CommandLine::InitializedForCurrentProcess()) return std::string();
    return base::CommandLine::ForCurrentProcess()->GetSwitchValueNative(curavel::kSwitchLang);
  }();
  return ResolveUiLanguageFrom(switch_value, stored, GetSystemUiLanguage);
}

std::vector<std::string> GetUserPreferredUILanguages() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A replacement list that is set but empty counts as well, and stands for a system without
    // preferences.
    if (TestLanguages()) return *TestLanguages();
  }
  std::vector<std::string> out;
  // The system's locale settings (not the program's configuration).
  const char* language = getenv("LANGUAGE");
  if (language && *language) {
    std::string_view list(language);
    while (!list.empty()) {
      size_t colon = list.find(':');
      std::string name = LocaleToLanguageName(list.substr(0, colon));
      if (!name.empty()) out.push_back(name);
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
    // "ja_JP:en" gives {"ja-JP", "en"}. A list that holds only "C" or blanks gives no name, and
    // the search goes on with the variables below.
    if (!out.empty()) return out;
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(var);
    if (value && *value) {
      std::string name = LocaleToLanguageName(value);
      if (!name.empty()) out.push_back(name);
      // The first variable that is set decides, even if it names nothing: LC_ALL=C with LANG=ja_JP
      // gives an empty list.
      break;
    }
  }
  return out;
}

void SetPreferredUILanguagesForTesting(std::optional<std::vector<std::string>> languages) {
  std::lock_guard<std::mutex> lock(g_mutex);
  TestLanguages() = std::move(languages);
}

std::string FirstLanguageOf(const std::vector<std::string>& preferred) {
  // The multi-string, '-' as '_' and NULs as ',', cut at the last separator
  // within 128 characters.
  std::string text;
  for (const std::string& name : preferred) {
    text += name;
    text += '\0';
  }
  for (char& c : text) {
    if (c == '-') c = '_';
    else if (c == '\0') c = ',';
  }
  // {"de-DE", "ja-JP"} is now "de_DE,ja_JP,". Cutting at a comma avoids half a name; a first name
  // too long to leave a comma within 128 characters empties the text.
  if (text.size() > 128) {
    text.resize(128);
    size_t last = text.rfind(',');
    text.resize(last == std::string::npos ? 0 : last + 1);
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    std::string_view entry(text.data() + pos,
                           (comma == std::string::npos ? text.size() : comma) - pos);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    size_t underscore = entry.find('_');
    // Returns in the first pass, so a blank first entry gives an empty result and the second is
    // not tried. Without an underscore the whole entry is returned.
    return std::string(entry.substr(0, underscore));
  }
  return std::string();
}

std::string GetSystemUiLanguage() { return FirstLanguageOf(GetUserPreferredUILanguages()); }

}  // namespace curavel
