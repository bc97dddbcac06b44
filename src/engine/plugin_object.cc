/*
 * Keeps an object's named actions in registration order and sends each call to the first entry
 * whose name matches.
 */
#include "src/engine/plugin_object.h"

namespace zel {

PluginObject::~PluginObject() = default;

bool PluginObject::RegisterAction(std::string action, ActionHandler handler) {
  for (const Entry& entry : actions_) {
    if (entry.action == action) return false;
  }
  actions_.push_back(Entry{std::move(action), std::move(handler)});
  return true;
}

void PluginObject::DispatchAction(const std::string& action, std::string payload, ActionReplyCallback reply) {
  for (Entry& entry : actions_) {
    if (entry.action == action) {
      entry.handler(this, std::move(payload), std::move(reply));
      return;
    }
  }
  // An unknown action is still answered, with false and an empty string; after a match, replying
  // is left to the handler.
  if (reply) reply(false, std::string());
}

void PluginObject::SetContext(std::shared_ptr<PluginContext> context) { context_ = std::move(context); }

}  // namespace zel
