// The UI language: the "lang" switch, else the stored setting, else the
// system's first preferred UI language, mapped onto zh_CN, en_US or ja_JP.
#ifndef CURAVEL_LANGUAGE_H_
#define CURAVEL_LANGUAGE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace curavel {

struct SupportedLanguage {
  std::string code;
  std::string display_name;
};

std::vector<SupportedLanguage> GetSupportedLanguages();

// "zh-"/"zh_" prefixes (exact case) or "zh" in any case give zh_CN, the same
// with "ja" gives ja_JP, everything else en_US.
std::string MapLanguageCode(std::string_view candidate);

// The switch value (read once per process), then `stored`, then the system.
std::string ResolveUiLanguage(const std::string& stored);
// The same rule with every input given.
std::string ResolveUiLanguageFrom(std::string_view switch_value, std::string_view stored,
                                  const std::function<std::string()>& system_language);

// The language part of the user's first preferred UI language, or empty.
std::string GetSystemUiLanguage();
// The language part of the first entry of a preferred-language list
// ("de-DE", "ja-JP", ...) after the multi-string rules.
std::string FirstLanguageOf(const std::vector<std::string>& preferred);

// The system's preferred UI languages: LANGUAGE, else LC_ALL, LC_MESSAGES,
// LANG, in the form "ja-JP". Replaceable for tests.
std::vector<std::string> GetUserPreferredUILanguages();
void SetPreferredUILanguagesForTesting(std::optional<std::vector<std::string>> languages);

}  // namespace curavel

#endif  // CURAVEL_LANGUAGE_H_
