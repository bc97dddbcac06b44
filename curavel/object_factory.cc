/*
 * Ties plug-in type names to functions that make them, and hands both to the engine's plug-in
 * manager. One table drives everything: registration walks it to announce types and global
 * objects, and the factory searches the same table later when an object of a type is wanted. The
 * factory keeps only a pointer to the table, so the table has to live as long as the factory does.
 */
#include "curavel/object_factory.h"

#include "plugins/brand_info/brand_info.h"
#include "plugins/event_reporter/event_reporter.h"
#include "plugins/module_block/module_block.h"
#include "plugins/net_detector/http_request_task/http_request_task.h"
#include "plugins/net_detector/network_hardware_detect/network_hardware_detect.h"
#include "plugins/net_detector/vespin_detector/vespin_detector.h"
#include "plugins/system_info/process_detector/proc_detector.h"
#include "plugins/system_info/system_info_querier/installed_software_querier.h"
#include "plugins/system_info/system_info_querier/installed_update_querier.h"
#include "plugins/system_info/system_info_querier/kernel_dump_querier.h"
#include "plugins/system_info/system_info_querier/recently_crash_querier.h"
#include "plugins/system_info/system_info_querier/recently_run_querier.h"
#include "plugins/system_info/system_info/system_info.h"
#include "plugins/task_server/proxy/task_proxy.h"
#include "plugins/tools_kit/monitor_process/monitor_process.h"
#include "plugins/tools_kit/tools_kit.h"

namespace curavel {

namespace {

// Gives every class a maker with the same plain function signature, so its address fits the
// table's create field. T must be default-constructible and derive from PluginObject.
template <typename T>
std::shared_ptr<zel::PluginObject> Make() {
  return std::make_shared<T>();
}

}  // namespace

// The table is built on the first call and lives until the program ends, so factories may keep its
// address. Row order is registration order. The first name is the key Create compares; the second
// may be nullptr, as for the querier rows, which then get no global object.
const std::vector<PluginClassEntry>& BuiltInPluginClasses() {
  // Each plug-in fills in its maker as its class joins the build; a row
  // without one is not registered, so a module may serve the name.
  static const std::vector<PluginClassEntry> table = {
      {"brand_info", "brand_info", &Make<zel::plugin::brand_info::BrandInfo>},
      {"event_reporter", "global.event_reporter", &Make<zel::plugin::event_reporter::EventReporter>},
      {"module_block", "module_block", &Make<zel::plugin::module_block::ModuleBlock>},
      {"VespinDetector", "global.vespin_detector", &Make<zel::plugin::vespin_detector::VespinDetector>},
      {"http_request_task", nullptr, &Make<zel::plugin::http_client::HttpRequestTask>},
      {"network_hardware_detect_task", nullptr, &Make<zel::plugin::network_hardware::NetHardwareDetectTask>},
      {"proc_detector", "global.proc_detector", &Make<zel::plugin::proc_detector::ProcDetector>},
      {"system_info", "global.system_info", &Make<zel::plugin::system_info::SystemInfo>},
      {"installed_software_querier", nullptr, &Make<zel::plugin::system_info_querier::InstalledSoftwareQuerier>},
      {"installed_update_querier", nullptr, &Make<zel::plugin::system_info_querier::InstalledUpdateQuerier>},
      {"kernel_dump_querier", nullptr, &Make<zel::plugin::system_info_querier::KernelDumpInfoQuerier>},
      {"recently_run_querier", nullptr, &Make<zel::plugin::system_info_querier::RecentlyRunQuerier>},
      {"recently_crash_querier", nullptr, &Make<zel::plugin::system_info_querier::RecentlyCrashQuerier>},
      {"task_proxy", "task_proxy", &Make<zel::plugin::task_proxy::TaskProxy>},
      {"tools_kit", "tools_kit", &Make<zel::plugin::tools_kit::ToolsKit>},
      {"monitor_process", "monitor_process", &Make<zel::plugin::monitor_process::MonitorProcess>},
  };
  return table;
}

std::shared_ptr<zel::PluginObject> ObjectFactory::Create(std::string type, std::string) {
  // Names are compared exactly, including case, so "Brand_Info" finds nothing. A row without a
  // maker is passed over, and the result is nullptr when no row fits. The second parameter is
  // ignored.
  for (const PluginClassEntry& entry : *table_)
    if (entry.create && type == entry.type) return entry.create();
  return nullptr;
}

// Decided by name alone, without looking at the table, so a custom table gets the same answer.
bool ObjectFactory::IsLightObject(std::string type) { return type == "http_request_task"; }

bool RegisterPluginObjectClassesFrom(zel::PluginManager* manager,
                                     const std::vector<PluginClassEntry>& table) {
  // All rows share this one factory, which keeps the address of the caller's table. The table must
  // therefore outlive every holder of the factory.
  auto factory = std::make_shared<ObjectFactory>(&table);
  for (const PluginClassEntry& entry : table) {
    if (!entry.create) continue;
    // The result is not looked at, so a refused type does not stop later rows, and its own global
    // object is still registered.
    manager->RegisterPluginObjectFactory(entry.type, factory);
    // Comes after the type's factory because the global object refers to the type by name.
    if (entry.global_name) manager->RegisterGlobalPluginObject(entry.global_name, entry.type, "");
  }
  return true;
}

bool RegisterPluginObjectClasses(zel::PluginManager* manager) {
  return RegisterPluginObjectClassesFrom(manager, BuiltInPluginClasses());
}

}  // namespace curavel
