/*
 * Turns an argv or a single Windows-style command line into a program, switches and plain
 * arguments, and writes them back out with quoting. Parsing ends in InitFromArgvLocked, which
 * replaces all three, and the string and argv getters rebuild their output from them. Each
 * object's mutex guards its state, and methods ending in Locked expect it to be held or the object
 * to be unshared. The process-wide instance has a second mutex for its initialised flag, always
 * taken before the object's own.
 */
#include "base/command_line.h"

#include <algorithm>

#include "base/string_util.h"
#include "base/utf_string_conversions.h"

namespace base {

namespace {

constexpr std::string_view kSwitchTerminator = "--";
constexpr char kSwitchValueSeparator = '=';

// Only space and tab separate items; a newline is ordinary text.
template <typename CharT>
bool IsBlank(CharT c) {
  return c == ' ' || c == '\t';
}

// Splits text by the Windows argv rules. Outside the program name, backslashes matter only in
// front of a quote: each pair gives one backslash, and an odd one left over makes the quote
// literal. Empty or blank text gives no items.
template <typename CharT>
std::vector<std::basic_string<CharT>> SplitT(
    std::basic_string_view<CharT> s, bool first_is_program) {
  using String = std::basic_string<CharT>;
  std::vector<String> out;
  size_t i = 0;
  const size_t n = s.size();
  auto skip_blanks = [&] {
    while (i < n && IsBlank(s[i])) ++i;
  };
  skip_blanks();
  if (i >= n) return out;

  if (first_is_program) {
    // A program name that starts with a quote runs to the next quote;
    // otherwise to the first blank. Nothing in it is an escape.
    String item;
    if (s[i] == '"') {
      ++i;
      while (i < n && s[i] != '"') item.push_back(s[i++]);
      // Steps over the closing quote, if there is one. Text directly after it starts the next
      // item: "a"b gives a and b.
      if (i < n) ++i;
    } else {
      while (i < n && !IsBlank(s[i])) item.push_back(s[i++]);
    }
    out.push_back(std::move(item));
    skip_blanks();
  }

  while (i < n) {
    String item;
    // Blanks inside quotes belong to the item, and a quote that is never closed runs to the end of
    // the text.
    bool in_quotes = false;
    while (i < n) {
      const CharT c = s[i];
      if (IsBlank(c) && !in_quotes) break;
      if (c == '\\') {
        size_t run = 0;
        while (i < n && s[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < n && s[i] == '"') {
          // Three backslashes and a quote give one backslash and a literal quote; two and a quote
          // give one backslash and a delimiter.
          item.append(run / 2, CharT('\\'));
          if (run % 2) {
            item.push_back(CharT('"'));
            ++i;
          }
          // An even run leaves the quote to act as a delimiter.
        } else {
          // Not in front of a quote, so the backslashes of a path such as C:\dir stay as they are.
          item.append(run, CharT('\\'));
        }
      } else if (c == '"') {
        // A doubled quote inside quotes is one literal quote and the quoted part goes on: "a""b"
        // gives a"b.
        if (in_quotes && i + 1 < n && s[i + 1] == '"') {
          item.push_back(CharT('"'));
          i += 2;
        } else {
          in_quotes = !in_quotes;
          ++i;
        }
      } else {
        item.push_back(c);
        ++i;
      }
    }
    // Stored even when empty, so that "" on the command line counts as an argument.
    out.push_back(std::move(item));
    skip_blanks();
  }
  return out;
}

// The inverse of SplitT for one argument that is not the program.
template <typename CharT>
std::basic_string<CharT> QuoteT(std::basic_string_view<CharT> arg) {
  // An empty argument needs quotes, or it would vanish between the blanks.
  const bool needs_quotes =
      arg.empty() || std::any_of(arg.begin(), arg.end(), [](CharT c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '"';
      });
  // Backslashes alone need no change, since without a quote behind them they are read literally.
  if (!needs_quotes) return std::basic_string<CharT>(arg);
  std::basic_string<CharT> out;
  out.push_back('"');
  for (size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] == '\\') {
      size_t run = 0;
      while (i < arg.size() && arg[i] == '\\') {
        ++run;
        ++i;
      }
      if (i == arg.size()) {
        // Doubled so that the closing quote stays a delimiter.
        out.append(run * 2, CharT('\\'));
        // The run reached the end of the argument, so no character is left to copy.
        break;
      }
      if (arg[i] == '"') {
        // Two backslashes and a quote are written as five backslashes and a quote, which read back
        // as two backslashes and a literal quote.
        out.append(run * 2 + 1, CharT('\\'));
        out.push_back('"');
      } else {
        out.append(run, CharT('\\'));
        // The character after the run is copied here, because the loop's own increment then steps
        // past it.
        out.push_back(arg[i]);
      }
    } else if (arg[i] == '"') {
      out.push_back('\\');
      out.push_back('"');
    } else {
      out.push_back(arg[i]);
    }
  }
  out.push_back('"');
  return out;
}

// The program item: no escapes exist, so it can only be wrapped in quotes;
// quote characters cannot be carried and are dropped.
template <typename CharT>
std::basic_string<CharT> QuoteProgramT(std::basic_string_view<CharT> program) {
  std::basic_string<CharT> clean;
  clean.reserve(program.size() + 2);
  bool blank = false;
  for (CharT c : program) {
    if (c == CharT('"')) continue;
    blank |= IsBlank(c);
    clean.push_back(c);
  }
  // An empty program is written as "", so that the item after it is not read as the program.
  if (clean.empty() || blank) return CharT('"') + clean + CharT('"');
  return clean;
}

// The longer prefix is tested first, or "--x" would count as "-" with the name "-x". A slash is
// not a prefix.
size_t SwitchPrefixLength(std::string_view arg) {
  if (arg.starts_with("--")) return 2;
  if (arg.starts_with("-")) return 1;
  return 0;
}

// Splits "--name=value" into the switch as spelled (prefix included) and
// its value. False when `arg` is not a switch.
bool ParseSwitch(std::string_view arg, std::string_view* spelled,
                 std::string_view* value) {
  const size_t prefix = SwitchPrefixLength(arg);
  // A bare "-" or "--" has no name and is not a switch.
  if (prefix == 0 || arg.size() == prefix) return false;
  const size_t eq = arg.find(kSwitchValueSeparator, prefix);
  // Refuses "--=v", which has no name. The split is at the first separator, so "--a=b=c" has the
  // value "b=c".
  if (eq == prefix) return false;
  *spelled = arg.substr(0, eq);
  *value = eq == std::string_view::npos ? std::string_view()
                                        : arg.substr(eq + 1);
  return true;
}

// Gives the lookup key: "--Foo", "-foo" and "foo" all become "foo".
std::string NormalizeName(std::string_view name) {
  name.remove_prefix(SwitchPrefixLength(name));
  return ToLowerASCII(name);
}

// An argument that must follow the terminator to be read back as one.
bool LooksLikeSwitch(std::string_view arg) {
  // Wider than ParseSwitch: it also matches "--" itself, which would otherwise be taken as the
  // terminator. A lone "-" reads back as an argument anyway.
  return arg.size() > 1 && arg[0] == '-';
}

// A function-local static, so it is ready even for callers that run during static initialisation.
std::mutex& CurrentMutex() {
  static std::mutex mu;
  return mu;
}
// Guarded by CurrentMutex().
bool g_initialized = false;

}  // namespace

std::vector<std::string> SplitWindowsCommandLine(std::string_view text,
                                                 bool first_is_program) {
  return SplitT(text, first_is_program);
}

std::vector<std::u16string> SplitWindowsCommandLine(std::u16string_view text,
                                                    bool first_is_program) {
  return SplitT(text, first_is_program);
}

std::string QuoteForCommandLineToArgv(std::string_view arg) {
  return QuoteT(arg);
}

std::u16string QuoteForCommandLineToArgv(std::u16string_view arg) {
  return QuoteT(arg);
}

std::string QuoteProgramForCommandLine(std::string_view program) {
  return QuoteProgramT(program);
}

std::u16string QuoteProgramForCommandLine(std::u16string_view program) {
  return QuoteProgramT(program);
}

// Like QuoteForCommandLineToArgv, but with quotes even where they are not needed.
std::string QuoteAlwaysForCommandLineToArgv(std::string_view arg) {
  std::string quoted = QuoteT(arg);
  if (quoted.starts_with('"')) return quoted;
  size_t tail = 0;
  while (tail < arg.size() && arg[arg.size() - 1 - tail] == '\\') ++tail;
  quoted = "\"";
  quoted += arg;
  quoted.append(tail, '\\');
  quoted += '"';
  return quoted;
}

CommandLine::CommandLine(NoProgram) {}

CommandLine::CommandLine(const FilePath& program) : program_(program) {}

CommandLine::CommandLine(int argc, const char* const* argv) {
  InitFromArgv(argc, argv);
}

CommandLine::CommandLine(const StringVector& argv) {
  // No lock is needed, as no other thread can know the object yet.
  InitFromArgvLocked(argv);
}

// The mutex is not copied. The members are assigned in the body because the other object's lock
// has to be taken before they are read.
CommandLine::CommandLine(const CommandLine& other) {
  std::lock_guard<std::mutex> lock(other.mu_);
  program_ = other.program_;
  switches_ = other.switches_;
  args_ = other.args_;
}

CommandLine& CommandLine::operator=(const CommandLine& other) {
  // Without this, self-assignment would lock one mutex twice.
  if (this == &other) return *this;
  // Takes both locks without deadlock, even when another thread assigns the other way round.
  std::scoped_lock lock(mu_, other.mu_);
  program_ = other.program_;
  switches_ = other.switches_;
  args_ = other.args_;
  return *this;
}

CommandLine::~CommandLine() = default;

// Only the first call takes effect; later ones return false and leave the command line as it is
// until Reset().
bool CommandLine::Init(int argc, const char* const* argv) {
  std::lock_guard<std::mutex> lock(CurrentMutex());
  if (g_initialized) return false;
  ForCurrentProcess()->InitFromArgv(argc, argv);
  g_initialized = true;
  return true;
}

// Clears the instance in place, so pointers from ForCurrentProcess() stay valid.
void CommandLine::Reset() {
  std::lock_guard<std::mutex> lock(CurrentMutex());
  *ForCurrentProcess() = CommandLine(NO_PROGRAM);
  g_initialized = false;
}

bool CommandLine::InitializedForCurrentProcess() {
  std::lock_guard<std::mutex> lock(CurrentMutex());
  return g_initialized;
}

CommandLine* CommandLine::ForCurrentProcess() {
  // Never destroyed: threads may still read it while the process exits.
  static CommandLine* const current = new CommandLine(NO_PROGRAM);
  return current;
}

CommandLine CommandLine::FromString(std::string_view command_line) {
  CommandLine cl(NO_PROGRAM);
  cl.ParseFromString(command_line);
  return cl;
}

CommandLine CommandLine::FromString(std::u16string_view command_line) {
  return FromString(UTF16ToUTF8(command_line));
}

void CommandLine::ParseFromString(std::string_view command_line) {
  command_line = TrimWhitespaceASCII(command_line);
  StringVector argv;
  // Text that is empty after trimming leaves argv empty, which clears the object.
  if (!command_line.empty()) argv = SplitWindowsCommandLine(command_line);
  std::lock_guard<std::mutex> lock(mu_);
  InitFromArgvLocked(argv);
}

void CommandLine::InitFromArgv(int argc, const char* const* argv) {
  StringVector v;
  // A null entry becomes an empty string, since a std::string cannot be built from null.
  for (int i = 0; i < argc; ++i) v.emplace_back(argv[i] ? argv[i] : "");
  InitFromArgv(v);
}

void CommandLine::InitFromArgv(const StringVector& argv) {
  std::lock_guard<std::mutex> lock(mu_);
  InitFromArgvLocked(argv);
}

// Replaces the whole state. Switches and arguments may be mixed: for "prog -a x --b=1 -- --c" the
// switches are a and b, and the arguments are x and --c. A value is only read after '=', so x does
// not belong to -a.
void CommandLine::InitFromArgvLocked(const StringVector& argv) {
  program_ = argv.empty() ? FilePath() : FilePath(argv[0]);
  switches_.clear();
  args_.clear();
  bool parse_switches = true;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // Only the first terminator is dropped; a second one is kept as an argument.
    if (parse_switches && arg == kSwitchTerminator) {
      parse_switches = false;
      continue;
    }
    std::string_view spelled, value;
    if (parse_switches && ParseSwitch(arg, &spelled, &value)) {
      SetSwitchLocked(spelled, value);
    } else {
      args_.push_back(arg);
    }
  }
}

void CommandLine::SetSwitchLocked(std::string_view spelled,
                                  std::string_view value) {
  // The prefix stays as given; the name is kept in lower case.
  std::string key = NormalizeName(spelled);
  const size_t prefix = SwitchPrefixLength(spelled);
  std::string text =
      (prefix == 0 ? std::string("--") : std::string(spelled.substr(0, prefix))) +
      key;
  // A repeated switch takes the new value and prefix but keeps its place, so keys stay unique:
  // "--a=1 --b --A=2" leaves a=2, then b.
  for (auto& s : switches_) {
    if (s.key == key) {
      s.spelled = std::move(text);
      s.value = value;
      return;
    }
  }
  switches_.push_back({std::move(key), std::move(text), std::string(value)});
}

CommandLine::StringVector CommandLine::SwitchItemsLocked() const {
  StringVector out;
  for (const auto& s : switches_) {
    std::string item = s.spelled;
    // A switch with an empty value is written without '=', so "--a=" comes back as "--a".
    if (!s.value.empty()) {
      item.push_back(kSwitchValueSeparator);
      item.append(s.value);
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::string CommandLine::ArgumentsStringLocked() const {
  std::string out;
  auto add = [&out](const std::string& item) {
    if (!out.empty()) out.push_back(' ');
    out.append(QuoteForCommandLineToArgv(item));
  };
  for (const auto& item : SwitchItemsLocked()) add(item);
  // Without the terminator an argument such as "-x" would be parsed back as a switch.
  const bool need_terminator =
      std::any_of(args_.begin(), args_.end(), [](const std::string& a) {
        return LooksLikeSwitch(a);
      });
  if (need_terminator) add(std::string(kSwitchTerminator));
  for (const auto& arg : args_) add(arg);
  return out;
}

CommandLine::StringType CommandLine::GetCommandLineString() const {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string args = ArgumentsStringLocked();
  // Avoids returning a lone pair of quotes for an empty object.
  if (program_.empty() && args.empty()) return {};
  std::string out = QuoteProgramForCommandLine(program_.value());
  if (!args.empty()) {
    out.push_back(' ');
    out.append(args);
  }
  return out;
}

CommandLine::StringType CommandLine::GetArgumentsString() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ArgumentsStringLocked();
}

// The items are unquoted and the program comes first even when empty, so the result can be handed
// back to InitFromArgv.
CommandLine::StringVector CommandLine::argv() const {
  std::lock_guard<std::mutex> lock(mu_);
  StringVector out;
  out.push_back(program_.value());
  for (auto& item : SwitchItemsLocked()) out.push_back(std::move(item));
  if (std::any_of(args_.begin(), args_.end(),
                  [](const std::string& a) { return LooksLikeSwitch(a); }))
    out.emplace_back(kSwitchTerminator);
  out.insert(out.end(), args_.begin(), args_.end());
  return out;
}

FilePath CommandLine::GetProgram() const {
  std::lock_guard<std::mutex> lock(mu_);
  return program_;
}

void CommandLine::SetProgram(const FilePath& program) {
  std::lock_guard<std::mutex> lock(mu_);
  program_ = program;
}

// The name may be given with or without a prefix and in either case.
bool CommandLine::HasSwitch(std::string_view name) const {
  const std::string key = NormalizeName(name);
  std::lock_guard<std::mutex> lock(mu_);
  return std::any_of(switches_.begin(), switches_.end(),
                     [&key](const Switch& s) { return s.key == key; });
}

// A value with non-ASCII characters is returned as empty, just like a missing switch.
std::string CommandLine::GetSwitchValueASCII(std::string_view name) const {
  std::string value = GetSwitchValueNative(name);
  return IsStringASCII(value) ? value : std::string();
}

CommandLine::StringType CommandLine::GetSwitchValueNative(
    std::string_view name) const {
  const std::string key = NormalizeName(name);
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& s : switches_) {
    if (s.key == key) return s.value;
  }
  // A missing switch and one without a value look the same here; HasSwitch tells them apart.
  return {};
}

FilePath CommandLine::GetSwitchValuePath(std::string_view name) const {
  return FilePath(GetSwitchValueNative(name));
}

// Keyed by the lower-case name without prefix, so the spelling and the order given are lost.
CommandLine::SwitchMap CommandLine::GetSwitches() const {
  std::lock_guard<std::mutex> lock(mu_);
  SwitchMap out;
  for (const auto& s : switches_) out[s.key] = s.value;
  return out;
}

void CommandLine::AppendSwitch(std::string_view name) {
  AppendSwitchNative(name, {});
}

void CommandLine::AppendSwitchASCII(std::string_view name,
                                    std::string_view value) {
  AppendSwitchNative(name, value);
}

void CommandLine::AppendSwitchNative(std::string_view name,
                                     std::string_view value) {
  // The other Append methods for switches end here as well. A name that is empty or only a prefix
  // is ignored.
  if (NormalizeName(name).empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  SetSwitchLocked(name, value);
}

void CommandLine::AppendSwitchPath(std::string_view name,
                                   const FilePath& value) {
  AppendSwitchNative(name, value.value());
}

void CommandLine::RemoveSwitch(std::string_view name) {
  const std::string key = NormalizeName(name);
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(switches_, [&key](const Switch& s) { return s.key == key; });
}

// Returns a copy, which the caller can use after the lock is released.
CommandLine::StringVector CommandLine::GetArgs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return args_;
}

// The text is not parsed, so "-x" added here stays an argument; the terminator is put in front
// when the line is written out.
void CommandLine::AppendArg(std::string_view arg) {
  std::lock_guard<std::mutex> lock(mu_);
  args_.emplace_back(arg);
}

}  // namespace base
