// The Windows command-line quoter and splitter (CommandLineToArgvW rules).
// Pure functions without dependencies; every Windows-style command line of
// the system is built and split with these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace win {

// The program as base::QuoteProgramForCommandLine gives it (in double quotes
// when it holds a blank or tab; it knows no escapes, so a double quote in it
// is dropped), then the arguments, each quoted as
// base::QuoteForCommandLineToArgv does.
std::string BuildCommandLine(const std::vector<std::string>& argv);
std::u16string BuildCommandLine(const std::vector<std::u16string>& argv);

// CommandLineToArgvW:
// - the first item is a program name: up to the next double quote when it
//   starts with one, else up to the first blank or tab; no escapes;
// - then blanks and tabs outside quotes separate items; a double quote
//   toggles quoting and is removed; 2n backslashes before a quote give n
//   backslashes and the quote toggles, 2n+1 give n backslashes and a literal
//   quote; other backslashes are literal; inside quotes "" gives a literal
//   quote and quoting goes on.
// An empty or blank text gives no items.
std::vector<std::string> SplitCommandLine(std::string_view command_line);
std::vector<std::u16string> SplitCommandLine(std::u16string_view command_line);

}  // namespace win
