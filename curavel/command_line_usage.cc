/*
 * Builds the fixed texts for the help and version switches and decides whether a start ends with
 * one of them. EarlyExitText looks only at which switches are present and hands back a string, so
 * printing and exiting are left to its caller.
 */
#include "curavel/command_line_usage.h"

#include "base/command_line.h"
#include "curavel/app_constants.h"

namespace curavel {

std::string UsageText() {
  // The unit test reads this text by its layout and in this order, so a new switch has to be added
  // here and, at the same position, in the test's list.
  return "Usage: zel_curavel [--switch[=value] ...]\n"
         "  --brand=<name>                   the product to diagnose\n"
         "  --display-name=<text>            the product's name as shown, with --brand\n"
         "  --geo=<region>                   the region of the product's services, with --brand\n"
         "  --lang=<locale>                  the language of the window: en_US, ja_JP or zh_CN\n"
         "  --diagnose-on-start              start a diagnosis once the window is shown\n"
         "  --msg-handle=<handle>            the product window told about a diagnosis it asked for\n"
         "  --msg-id=<id>                    the message id of those reports, with --msg-handle\n"
         "  --previous-pid=<pid>             the instance this one replaces (set by a restart)\n"
         "  --proxy-server=<host:port>       check the network through this proxy\n"
         "  --no-proxy-server                check the network without a proxy\n"
         "  --proxy-system                   check the network through the system's proxy settings\n"
         "  --enable-chromium-proxy-resolver resolve proxy scripts in the request layer\n"
         "  --help                           print this text and exit\n"
         "  --version                        print the version and exit\n";
}

std::string VersionText() { return std::string("zel_curavel ") + kVersion + "\n"; }

std::optional<std::string> EarlyExitText(const base::CommandLine& command_line) {
  // Help is tested first, so `--version --help` gives the usage whatever the order on the command
  // line.
  if (command_line.HasSwitch("help")) return UsageText();
  if (command_line.HasSwitch("version")) return VersionText();
  return std::nullopt;
}

}  // namespace curavel
