/*
 * Publishes the state of a process table as JSON events and answers named actions about it. A task
 * that posts itself again calls Publish about once a second, and the get_proc_info action calls
 * the same path at once. Publish has BuildPublication sample the GPU, refresh the table and turn
 * it into totals, a brand tree and a process list, then fires the three events in that order. The
 * other actions list modules or executables, change the brand or query settings that later
 * publications use, or restart a program. All of them share the one table behind table_.
 */
#include "plugins/system_info/process_detector/proc_detector.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/json_text.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/string_util.h"
#include "base/task_runner.h"
#include "plugins/system_info/common/text_file.h"

namespace zel::plugin::proc_detector {

using namespace zel::sysinfo;
using zel::proc_detector::ModuleSet;
using zel::proc_detector::ProcEntry;
using zel::proc_detector::ProcUsageBefore;

namespace {

constexpr base::TimeDelta kLoopDelay = base::Microseconds(1000000);

// Merges by adapter: the first usage of an adapter is stored whole, and later ones with the same
// adapter_luid add only their percentages to it.
void AddGpu(std::vector<GpuUsage>* totals, const GpuUsage& usage) {
  for (GpuUsage& total : *totals) {
    if (total.adapter_luid == usage.adapter_luid) {
      total.gpu_usage_3d_percent += usage.gpu_usage_3d_percent;
      total.gpu_usage_copy_percent += usage.gpu_usage_copy_percent;
      total.gpu_usage_encode_percent += usage.gpu_usage_encode_percent;
      total.gpu_usage_decode_percent += usage.gpu_usage_decode_percent;
      total.gpu_usage_other_percent += usage.gpu_usage_other_percent;
      return;
    }
  }
  totals->push_back(usage);
}

// Parses an object payload; logs and answers failure otherwise.
bool ParsePayload(const std::string& payload, nlohmann::json* out, const zel::ActionReplyCallback& reply) {
  *out = base::ParseJsonText(payload);
  // Valid JSON that is not an object, such as [1], is refused too. The failure reply has been sent
  // by the time this returns false, so callers must simply return.
  if (out->is_discarded() || !out->is_object()) {
    LOG(INFO) << "parse exception";
    if (reply) reply(false, std::string());
    return false;
  }
  return true;
}

void Reply(const zel::ActionReplyCallback& reply, bool ok, std::string text) {
  if (reply) reply(ok, std::move(text));
}

}  // namespace

// Adds up the entries of the last refresh. The GPU figures come from the table's GPU source by
// pid, so a sample should precede this call, as in BuildPublication.
SystemTotalUsage BuildTotals(ProcInfoNt& table) {
  SystemTotalUsage totals;
  uint64_t read_bytes = 0;
  uint64_t write_bytes = 0;
  for (const auto& [pid, entry] : table.processes()) {
    totals.private_bytes += entry->private_bytes;
    totals.working_set += entry->working_set;
    totals.page_faults += entry->page_faults;
    read_bytes += entry->read_bytes_delta;
    write_bytes += entry->write_bytes_delta;
    totals.io_read_count_delta += entry->read_ops_delta;
    totals.io_write_count_delta += entry->write_ops_delta;
    for (const GpuUsage& usage : table.gpu().GetUsage(pid)) AddGpu(&totals.gpu_info, usage);
  }
  totals.proc_num = table.processes().size();
  totals.cpu_usage_percent = table.GetSystemCpuFraction() * 100.0f;
  // 2500 bytes read in an interval of 1000 ms give 2500 * 1000 / 1000 = 2500 bytes per second. A
  // zero interval leaves both rates at their defaults instead of dividing by zero.
  if (uint64_t ms = table.interval_ms(); ms != 0) {
    totals.io_read_rate_bps = read_bytes * 1000 / ms;
    totals.io_write_rate_bps = write_bytes * 1000 / ms;
  }
  return totals;
}

// Lists the brand's processes depth first, each name indented by two spaces per level. It finds
// the oldest matching process, groups all matches by parent pid and walks down from the oldest
// one's parent. Without a brand name or a match the list is empty.
std::vector<ProcUsageInfo> BuildBrandTree(const ProcInfoNt& table) {
  std::vector<ProcUsageInfo> tree;
  const std::string& brand = table.brand_name();
  if (brand.empty()) return tree;
  std::vector<ProcUsageInfo> products;
  for (const auto& info : table.sorted()) {
    if (!ImageNameMatches(info->name, brand)) continue;
    // Works on a copy, because the name is changed below and the table's own record must stay as
    // it is.
    ProcUsageInfo copy = *info;
    constexpr std::string_view kType = " --type=";
    size_t at = copy.cmd_line.find(kType);
    if (at != std::string::npos) {
      // "Kalvo --type=renderer --lang=en" turns the name into "Kalvo (renderer)". When the type
      // ends the command line, end is npos and the rest of the line is taken.
      size_t start = at + kType.size();
      size_t end = copy.cmd_line.find(' ', start);
      copy.name += " (" + copy.cmd_line.substr(start, end == std::string::npos ? end : end - start) + ")";
    }
    products.push_back(std::move(copy));
  }
  if (products.empty()) return tree;
  // Start times here have clock-tick resolution, so a child started in its
  // parent's tick ties with it: among equals, a process whose parent is not a
  // product process is the older one.
  std::unordered_set<uint32_t> product_pids;
  for (const ProcUsageInfo& p : products) product_pids.insert(p.pid);
  // From here on products must not grow or be reordered: oldest and the groups below hold pointers
  // to its elements.
  const ProcUsageInfo* oldest = &products.front();
  for (const ProcUsageInfo& p : products) {
    if (p.running_time_us > oldest->running_time_us ||
        (p.running_time_us == oldest->running_time_us && product_pids.contains(oldest->parent_pid) &&
         !product_pids.contains(p.parent_pid))) {
      oldest = &p;
    }
  }
  // Starting at the parent, which need not be a product process, puts the oldest process and its
  // product siblings on the top level. Product processes under an unrelated parent are not reached
  // and stay out of the tree.
  uint32_t root = oldest->parent_pid;
  uint64_t limit = oldest->running_time_us;

  uint8_t key = table.sort_key();
  uint32_t info = table.sort_info();
  std::unordered_map<uint32_t, std::vector<const ProcUsageInfo*>> groups;
  for (const ProcUsageInfo& p : products) groups[p.parent_pid].push_back(&p);
  for (auto& [parent, children] : groups) {
    // Siblings follow the table's current sort settings, and the stable sort leaves equal ones in
    // table order.
    std::stable_sort(children.begin(), children.end(),
                     [&](const ProcUsageInfo* a, const ProcUsageInfo* b) { return ProcUsageBefore(*a, *b, key, info); });
  }

  // Parent links that form a loop of processes with equal running times would pass the time check
  // below, so without this set the recursion would not end.
  std::unordered_set<uint32_t> added;
  std::string indent;
  std::function<void(uint32_t, uint64_t)> walk = [&](uint32_t pid, uint64_t max_running) {
    auto group = groups.find(pid);
    if (group == groups.end()) return;
    for (const ProcUsageInfo* child : group->second) {
      // A process cannot have run longer than the one that started it, so the parent's pid now
      // belongs to a newer process. Equal times pass, since parent and child can start in the same
      // tick.
      if (child->running_time_us > max_running) {
        LOG(INFO) << "parent pid " << pid << " maybe used again";
        break;
      }
      if (added.contains(child->pid)) {
        LOG(INFO) << "pid " << child->pid << " has already added";
        continue;
      }
      added.insert(child->pid);
      ProcUsageInfo copy = *child;
      copy.name = indent + copy.name;
      tree.push_back(std::move(copy));
      indent += "  ";
      // The child's own running time becomes the limit for its children. The indent is shared by
      // all levels, so it is shortened again after the call.
      walk(child->pid, child->running_time_us);
      indent.resize(indent.size() - 2);
    }
  };
  walk(root, limit);
  return tree;
}

bool BuildPublication(ProcInfoNt& table, const ProcInfoRequest& request, Publication* out) {
  table.gpu().Sample();
  // On failure out is left untouched, as it is for an absent pid below: it is written only once
  // all three parts exist.
  if (!table.Refresh()) return false;
  SystemTotalUsage totals = BuildTotals(table);
  std::vector<ProcUsageInfo> brand = BuildBrandTree(table);

  nlohmann::json top = nlohmann::json::array();
  if (!request.use_pid) {
    uint32_t top_n = table.top_n();
    uint32_t copied = 0;
    for (const auto& info : table.sorted()) {
      // A top_n of 0 means no limit, and one above the number of processes lists them all.
      if (top_n != 0 && copied >= top_n) break;
      top.push_back(nlohmann::json(*info));
      ++copied;
    }
  } else {
    // A request for one pid narrows only this list; the totals and the brand tree still cover the
    // whole table.
    auto it = table.processes().find(request.pid);
    if (it == table.processes().end()) return false;
    std::shared_ptr<ProcUsageInfo> info = table.MakeUsageInfo(*it->second);
    if (!info) return false;
    top.push_back(nlohmann::json(*info));
  }
  out->total_usage = base::WriteJsonText(nlohmann::json(totals));
  out->brand = base::WriteJsonText(nlohmann::json(brand));
  out->top_n = base::WriteJsonText(top);
  return true;
}

// By name, the table is refreshed and the modules of every accessible match are gathered. By pid,
// the table is used as last refreshed, and an unknown pid gives an empty list.
std::vector<ProcModuleInfo> ListModules(ProcInfoNt& table, const ProcModuleQuery& query) {
  // One set for all matching processes, so a library that several of them map is listed once.
  ModuleSet modules;
  if (!query.proc_name.empty()) {
    table.Refresh();
    std::string wanted = query.proc_name;
    // "kalvo" becomes "kalvo.exe", which still finds a process named "Kalvo", because
    // ImageNameMatches ignores case and compares without the suffix too.
    if (wanted.size() <= 4 || !base::EndsWith(wanted, ".exe", base::CompareCase::INSENSITIVE_ASCII)) {
      wanted += ".exe";
    }
    for (const auto& [pid, entry] : table.processes()) {
      if (entry->accessible && ImageNameMatches(entry->name, wanted)) {
        zel::proc_detector::ReadModules(table.roots().proc, pid, &modules);
      }
    }
  } else {
    auto it = table.processes().find(query.pid);
    if (it != table.processes().end()) zel::proc_detector::ReadModules(table.roots().proc, query.pid, &modules);
  }
  return std::vector<ProcModuleInfo>(modules.begin(), modules.end());
}

std::vector<ProcPathInfo> ListExecutables(ProcInfoNt& table) {
  std::vector<ProcPathInfo> list;
  if (!table.Refresh()) return list;
  std::set<std::string> seen;
  for (const auto& [pid, entry] : table.processes()) {
    // The first process met with a path supplies the name. Processes without a path share the
    // empty one and so make a single entry.
    if (seen.insert(entry->path).second) list.push_back({entry->name, entry->path});
  }
  std::sort(list.begin(), list.end(), [](const ProcPathInfo& a, const ProcPathInfo& b) { return a.path < b.path; });
  return list;
}

// The table is not owned, so one passed in must outlive the detector.
ProcDetector::ProcDetector(ProcInfoNt* table) : table_(table ? table : &ProcInfoNt::GetInstance()) {}

ProcDetector::~ProcDetector() = default;

bool ProcDetector::Init() {
  RegisterAction("get_proc_mods", &ProcDetector::OnGetProcMods);
  RegisterAction("get_all_procs", &ProcDetector::OnGetAllProcs);
  RegisterAction("get_proc_info", &ProcDetector::OnGetProcInfo);
  RegisterAction("set_brand_info", &ProcDetector::OnSetBrandInfo);
  RegisterAction("set_query_info", &ProcDetector::OnSetQueryInfo);
  RegisterAction("proc_restart", &ProcDetector::OnProcRestart);
  // The task holds only a weak pointer, so it does not keep the detector alive. The first
  // publication comes one delay after Init, not at once.
  base::SingleThreadTaskRunner::GetCurrentDefault()->PostDelayedTask(
      base::Location("Init"),
      base::OnceClosure([weak = AsWeakPtr(), context = GetContext()]() { GetProcInfoRunloop(weak, context); }),
      kLoopDelay);
  return true;
}

void ProcDetector::Uninit() {}

void ProcDetector::Publish(const ProcInfoRequest& request, const std::shared_ptr<zel::PluginContext>& context) {
  Publication publication;
  // The table is sampled and refreshed even without a context; only the events are left out.
  if (!BuildPublication(*table_, request, &publication) || !context) return;
  context->FireEvent(kEventTotalUsage, std::move(publication.total_usage));
  context->FireEvent(kEventBrand, std::move(publication.brand));
  context->FireEvent(kEventTopN, std::move(publication.top_n));
}

// Posts itself again after each publication, also after one that failed, and ends when the
// detector is gone. The delay counts from the end of the work, so slow publications stretch the
// period.
void GetProcInfoRunloop(base::WeakPtr<ProcDetector> detector, std::shared_ptr<zel::PluginContext> context) {
  if (!detector) {
    LOG(INFO) << "stop get proc info";
    return;
  }
  detector->Publish(ProcInfoRequest{}, context);
  base::SingleThreadTaskRunner::GetCurrentDefault()->PostDelayedTask(
      base::Location("GetProcInfoRunloop"),
      base::OnceClosure([detector, context]() { GetProcInfoRunloop(detector, context); }), kLoopDelay);
}

void ProcDetector::OnGetProcMods(std::string payload, zel::ActionReplyCallback reply) {
  nlohmann::json json;
  if (!ParsePayload(payload, &json, reply)) return;
  Reply(reply, true, base::WriteJsonText(nlohmann::json(ListModules(*table_, ProcModuleQueryFromJson(json)))));
}

void ProcDetector::OnGetAllProcs(std::string, zel::ActionReplyCallback reply) {
  std::vector<ProcPathInfo> list = ListExecutables(*table_);
  // An empty list is taken as a failed refresh, which ListExecutables reports in no other way.
  if (list.empty()) {
    Reply(reply, false, "flush all procs failed");
    return;
  }
  Reply(reply, true, base::WriteJsonText(nlohmann::json(list)));
}

void ProcDetector::OnGetProcInfo(std::string payload, zel::ActionReplyCallback reply) {
  nlohmann::json json;
  if (!ParsePayload(payload, &json, reply)) return;
  // The reply says only that the request was parsed: for an absent pid no event is fired, yet the
  // answer is still success.
  Publish(ProcInfoRequestFromJson(json), GetContext());
  Reply(reply, true, std::string());
}

void ProcDetector::OnSetBrandInfo(std::string payload, zel::ActionReplyCallback reply) {
  nlohmann::json json;
  if (!ParsePayload(payload, &json, reply)) return;
  table_->SetBrand(ProcPathInfoFromJson(json));
  Reply(reply, true, std::string());
}

void ProcDetector::OnSetQueryInfo(std::string payload, zel::ActionReplyCallback reply) {
  nlohmann::json json;
  if (!ParsePayload(payload, &json, reply)) return;
  // Replaces the settings as a whole: "{}" sets the sort key, sort info and top_n back to 0.
  table_->SetQuery(ProcQueryInfoFromJson(json));
  Reply(reply, true, std::string());
}

void ProcDetector::OnProcRestart(std::string payload, zel::ActionReplyCallback reply) {
  nlohmann::json json;
  if (!ParsePayload(payload, &json, reply)) return;
  bool ok = table_->Restart(ProcRestartParamFromJson(json));
  Reply(reply, ok, std::string());
}

}  // namespace zel::plugin::proc_detector
