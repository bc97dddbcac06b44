// Minidump files with a module list, as the dump reader's tests and fuzz
// seeds need them.
#ifndef PLUGINS_TOOLS_KIT_TEST_DUMP_FIXTURE_H_
#define PLUGINS_TOOLS_KIT_TEST_DUMP_FIXTURE_H_

#include <string>
#include <vector>

namespace zel::plugin::tools_kit::testing {

// A header, a directory with one module list stream, the names (UTF-8,
// stored as UTF-16) before the list.
std::string ModuleListDump(const std::vector<std::string>& names);

}  // namespace zel::plugin::tools_kit::testing

#endif  // PLUGINS_TOOLS_KIT_TEST_DUMP_FIXTURE_H_
