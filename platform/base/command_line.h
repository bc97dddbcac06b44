// The process command line: a program, "--name=value" switches and plain
// arguments, with the Windows string form in both directions.
//
// Every member locks the object, so one thread may change the process
// command line while others read it. Accessors return copies.
#ifndef BASE_COMMAND_LINE_H_
#define BASE_COMMAND_LINE_H_

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_path.h"

namespace base {

// Splits a Windows command-line text the way CommandLineToArgvW does:
// blanks and tabs separate items; double quotes group blanks into an item
// and are removed; 2n backslashes before a quote give n backslashes and the
// quote delimits, 2n+1 give n backslashes and a literal quote; backslashes
// elsewhere are literal; inside quotes a doubled quote is one literal
// quote. With `first_is_program` the first item follows the program-name
// rules: quotes group and are removed, backslashes are always literal.
std::vector<std::string> SplitWindowsCommandLine(std::string_view text,
                                                 bool first_is_program = true);
std::vector<std::u16string> SplitWindowsCommandLine(
    std::u16string_view text, bool first_is_program = true);

// Quotes one item so that SplitWindowsCommandLine gives it back unchanged
// (as a non-program item). Items without blanks or quotes stay as they are.
std::string QuoteForCommandLineToArgv(std::string_view arg);
std::u16string QuoteForCommandLineToArgv(std::u16string_view arg);

// The program item of a command line: it knows no escapes, so it is wrapped
// in double quotes when empty or holding a blank or tab, and double quotes
// in it, which it cannot carry, are dropped.
std::string QuoteProgramForCommandLine(std::string_view program);
std::u16string QuoteProgramForCommandLine(std::u16string_view program);

// As QuoteForCommandLineToArgv, but always in double quotes (trailing
// backslashes doubled so the closing quote stays one), for tools that want
// every path quoted.
std::string QuoteAlwaysForCommandLineToArgv(std::string_view arg);

class CommandLine {
 public:
  using StringType = std::string;
  using StringVector = std::vector<std::string>;
  using SwitchMap = std::map<std::string, std::string, std::less<>>;

  enum NoProgram { NO_PROGRAM };

  explicit CommandLine(NoProgram);
  explicit CommandLine(const FilePath& program);
  CommandLine(int argc, const char* const* argv);
  explicit CommandLine(const StringVector& argv);
  CommandLine(const CommandLine& other);
  CommandLine& operator=(const CommandLine& other);
  ~CommandLine();

  // Sets up the process command line from main's arguments. Answers false
  // (and changes nothing) when it was already set up.
  static bool Init(int argc, const char* const* argv);
  // Forgets the process command line (tests).
  static void Reset();
  static bool InitializedForCurrentProcess();
  // The process command line; never null (empty before Init).
  static CommandLine* ForCurrentProcess();

  // Parses a Windows command-line text (program first).
  static CommandLine FromString(std::string_view command_line);
  static CommandLine FromString(std::u16string_view command_line);
  void ParseFromString(std::string_view command_line);

  // Replaces everything with `argv` (program first). Items starting with
  // "--" or "-" are switches until a lone "--", which ends switches.
  void InitFromArgv(int argc, const char* const* argv);
  void InitFromArgv(const StringVector& argv);

  // The Windows form: the program (quoted when it holds blanks), the
  // switches in the order they were added, then the arguments, preceded by
  // "--" when one of them would read as a switch. Each item is quoted as
  // SplitWindowsCommandLine expects, so FromString gives the same line.
  StringType GetCommandLineString() const;
  StringType GetArgumentsString() const;

  // Program, switches ("--name" or "--name=value", with the prefix they
  // were given), then arguments.
  StringVector argv() const;

  FilePath GetProgram() const;
  void SetProgram(const FilePath& program);

  // Switch names are compared without regard to ASCII case.
  bool HasSwitch(std::string_view name) const;
  // The value when it is all ASCII, else empty.
  std::string GetSwitchValueASCII(std::string_view name) const;
  StringType GetSwitchValueNative(std::string_view name) const;
  FilePath GetSwitchValuePath(std::string_view name) const;
  SwitchMap GetSwitches() const;

  // A repeated switch keeps its place and takes the new value. `name` may
  // carry its own prefix ("-x"); "--" is used otherwise.
  void AppendSwitch(std::string_view name);
  void AppendSwitchASCII(std::string_view name, std::string_view value);
  void AppendSwitchNative(std::string_view name, std::string_view value);
  void AppendSwitchPath(std::string_view name, const FilePath& value);
  void RemoveSwitch(std::string_view name);

  StringVector GetArgs() const;
  void AppendArg(std::string_view arg);
  void AppendArgNative(std::string_view arg) { AppendArg(arg); }
  void AppendArgPath(const FilePath& path) { AppendArg(path.value()); }

 private:
  struct Switch {
    std::string key;      // lower case, without prefix
    std::string spelled;  // prefix as given, then `key`
    std::string value;
  };
  using Switches = std::vector<Switch>;

  void InitFromArgvLocked(const StringVector& argv);
  void SetSwitchLocked(std::string_view spelled, std::string_view value);
  std::string ArgumentsStringLocked() const;
  StringVector SwitchItemsLocked() const;

  mutable std::mutex mu_;
  FilePath program_;
  Switches switches_;
  StringVector args_;
};

}  // namespace base

#endif  // BASE_COMMAND_LINE_H_
