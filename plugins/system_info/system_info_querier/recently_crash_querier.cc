/*
 * Answers the query action with one record per readable crash report that yields entries. The
 * collector resolves the Windows report folder to a path it can walk, reads each report whole,
 * splits it into key and value pairs, and copies a few known keys into fields of their own before
 * moving all pairs into the record. Failures on the way shorten the list but do not change the
 * flag, which stays true.
 */
#include "plugins/system_info/system_info_querier/recently_crash_querier.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/string_util.h"
#include "plugins/system_info/system_info_querier/querier_files.h"
#include "plugins/system_info/system_info_querier/query_action.h"
#include "win/environment.h"
#include "win/path_resolver.h"
#include "win/time.h"
#include "win/utf.h"

namespace zel::plugin::system_info_querier {

namespace {

// Ends in a backslash, so JoinWindowsPath adds none.
constexpr char kReportFolderText[] = "%PROGRAMDATA%\\Microsoft\\Windows\\WER\\";
constexpr char kReportFileName[] = "Report.wer";

// Unicode White_Space within the BMP.
constexpr char16_t kUnicodeWhitespace[] =
    u"\u0009\u000A\u000B\u000C\u000D\u0020\u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
    u"\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000";

// Trims before converting, because the white space set is made of UTF-16 units.
std::string TrimmedUtf8(const std::u16string& text) {
  return win::Utf16ToUtf8(base::TrimString(text, kUnicodeWhitespace));
}

// The first of several equal keys wins. The result points into entries and is valid only while
// they stay unchanged.
const std::string* FindEntry(const WerEntries& entries, std::string_view key) {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

RecentlyCrashQuerier::~RecentlyCrashQuerier() = default;

bool RecentlyCrashQuerier::Init() {
  RegisterQueryAction<RecentlyCrashInfo>(this, &CollectRecentlyCrashes);
  return true;
}

void RecentlyCrashQuerier::Uninit() {}

WerEntries ParseWerReport(std::string_view bytes) {
  WerEntries entries;
  // Without the FF FE mark, or with nothing after it, the report counts as having no entries.
  if (bytes.size() <= 2 || static_cast<uint8_t>(bytes[0]) != 0xFF || static_cast<uint8_t>(bytes[1]) != 0xFE)
    return entries;
  std::u16string key;
  std::u16string value;
  bool in_value = false;
  // Stops before an odd last byte, which cannot form a unit.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                          (static_cast<uint16_t>(static_cast<uint8_t>(bytes[i + 1])) << 8));
    if (unit == u'\r' || unit == u'\n') {
      // The line end stores the pair. In a CR LF pair the LF finds the key already cleared, so
      // "A=1" followed by both gives one entry, and blank lines give none.
      if (!key.empty()) {
        entries.emplace_back(TrimmedUtf8(key), TrimmedUtf8(value));
        key.clear();
        value.clear();
      }
      in_value = false;
    } else if (unit == u'=') {
      in_value = true;
    } else {
      (in_value ? value : key).push_back(unit);
    }
  }
  return entries;
}

int64_t ParseWerEventTime(std::string_view value) {
  // from_chars takes a '-' but no '+'.
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    // Once the '+' is gone, from_chars would take "+-5" as -5, so this form is refused here.
    if (!digits.empty() && digits.front() == '-') return 0;
  }
  int64_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The number must use up the whole text: "12x" gives 0, as do an empty value and one too large
  // for 64 bits.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return win::FileTimeToUnixMs(static_cast<uint64_t>(number));
}

const std::string& WerReportFolder() {
  // Initialised on the first call and then kept, including an empty result after a failure; later
  // changes to the environment are not seen.
  static const std::string folder = [] {
    std::u16string source = win::Utf8ToUtf16(kReportFolderText);
    // The first call only asks for the length, which includes the ending NUL.
    uint32_t needed = win::ExpandEnvironmentStrings(source, nullptr, 0);
    if (needed == 0) return std::string();
    std::u16string expanded(needed, u'\0');
    uint32_t written = win::ExpandEnvironmentStrings(source, expanded.data(), needed);
    // A larger count means the text no longer fits, as when the variable grew between the two
    // calls.
    if (written == 0 || written > needed) return std::string();
    // Drops the ending NUL: a count of 5 leaves 4 characters.
    expanded.resize(written - 1);
    return win::Utf16ToUtf8(expanded);
  }();
  return folder;
}

bool CollectRecentlyCrashesUnder(const std::string& windows_folder, std::vector<RecentlyCrashInfo>* list) {
  list->clear();
  // No folder means no reports, which is a successful, empty answer.
  if (windows_folder.empty()) return true;
  std::optional<std::filesystem::path> root = win::ResolveWindowsPath(windows_folder);
  if (!root) return true;
  std::error_code ec;
  // Directory links are not followed, so a link loop cannot recurse.
  std::filesystem::recursive_directory_iterator it(*root, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  // An error while advancing ends the walk; reports collected before it stay in the list.
  for (std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    if (entry.path().filename() != kReportFileName) continue;
    // Links, folders and special files are refused by the read; unreadable
    // reports are skipped without a line.
    std::optional<std::string> bytes = ReadWholeFile(entry.path(), kReportFileMaxSize, /*log_skip=*/false);
    if (!bytes) continue;
    WerEntries entries = ParseWerReport(*bytes);
    if (entries.empty()) continue;

    std::string relative;
    // Rebuilds the path below the root with backslashes, whatever separator the host uses. Folder
    // "a" holding "Report.wer" gives "a\Report.wer", which is joined to the Windows folder, so the
    // record shows the Windows path and not the resolved one.
    for (const std::filesystem::path& part : entry.path().lexically_relative(*root)) {
      if (!relative.empty()) relative += '\\';
      relative += part.string();
    }
    RecentlyCrashInfo info;
    info.file_name = kReportFileName;
    info.file_path = JoinWindowsPath(windows_folder, relative);
    // The lookups return pointers into entries, so these copies must come before the move into
    // info.kv. A key that is not there leaves its fields untouched.
    if (const std::string* app = FindEntry(entries, "AppPath")) {
      info.process_path = *app;
      // For "C:\a\b.exe" the name is "b.exe".
      info.process_name = LastPathComponent(*app);
    }
    if (const std::string* time = FindEntry(entries, "EventTime")) info.event_time = ParseWerEventTime(*time);
    if (const std::string* name = FindEntry(entries, "FriendlyEventName")) info.event_name = *name;
    info.kv = std::move(entries);
    list->push_back(std::move(info));
  }
  return true;
}

bool CollectRecentlyCrashes(std::vector<RecentlyCrashInfo>* list) {
  return CollectRecentlyCrashesUnder(WerReportFolder(), list);
}

}  // namespace zel::plugin::system_info_querier
