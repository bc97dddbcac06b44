// One machine's histories in the real file formats, for the page's runs
// against the real query plug-ins: two uninstall entries (a system component
// and one without a display name), a kernel dump, two crash reports, a
// prefetch file and an update history with a failure.
#ifndef CURAVEL_UI_PAGE_ADVANCED_DIAGNOSTICS_TEST_FIXTURE_MACHINE_H_
#define CURAVEL_UI_PAGE_ADVANCED_DIAGNOSTICS_TEST_FIXTURE_MACHINE_H_

#include <filesystem>

namespace curavel::curavel_test {

// Writes the files under `root`, the machine root, registry.reg included.
void WriteFixtureMachine(const std::filesystem::path& root);

}  // namespace curavel::curavel_test

#endif  // CURAVEL_UI_PAGE_ADVANCED_DIAGNOSTICS_TEST_FIXTURE_MACHINE_H_
