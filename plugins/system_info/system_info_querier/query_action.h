// The frame every query plug-in shares: one action "query" that ignores its
// payload, runs the plug-in's collector on the object's own engine thread
// (the engine calls action handlers there) and answers with the collector's
// flag and the list as a compact JSON array ("[]" when empty, also when the
// flag is false).
#ifndef PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_QUERY_ACTION_H_
#define PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_QUERY_ACTION_H_

#include <string>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "plugin_object.h"
#include "plugins/system_info/public/querier_records.h"

namespace zel::plugin::system_info_querier {

inline constexpr char kQueryAction[] = "query";

// A collector clears the list, appends its records and returns the flag.
template <typename Record>
using Collector = bool (*)(std::vector<Record>* list);

template <typename Record>
bool RegisterQueryAction(zel::PluginObject* object, Collector<Record> collect) {
  return object->RegisterAction(
      kQueryAction, [collect](zel::PluginObject*, std::string, zel::ActionReplyCallback reply) {
        std::vector<Record> list;
        bool ok = collect(&list);
        std::string text = base::WriteJsonText(ToJsonArray(list));
        list.clear();
        if (reply) reply(ok, std::move(text));
      });
}

}  // namespace zel::plugin::system_info_querier

#endif  // PLUGINS_SYSTEM_INFO_SYSTEM_INFO_QUERIER_QUERY_ACTION_H_
