/*
 * Asks the engine for one named object and passes it to a callback, using a replaceable
 * weak-pointer factory to decide whether a late answer still counts.
 */
#include "curavel/global_object_client.h"

namespace curavel {

GlobalObjectClient::GlobalObjectClient(std::string object_name)
    : object_name_(std::move(object_name)),
      weak_factory_(std::make_unique<base::WeakPtrFactory<GlobalObjectClient>>(this)) {}

GlobalObjectClient::~GlobalObjectClient() = default;

bool GlobalObjectClient::RequestObject(zel::ObjectCallback on_object) {
  if (!engine_) return false;
  base::WeakPtr<GlobalObjectClient> weak = weak_factory_->GetWeakPtr();
  engine_->GetGlobalObject(object_name_, [weak, on_object = std::move(on_object)](std::shared_ptr<zel::Object> object) {
    if (weak.get() && object) on_object(std::move(object));
  });
  return true;
}

void GlobalObjectClient::CancelRequests() {
  // Destroying the old factory invalidates pointers held by pending callbacks; later requests take
  // theirs from the new one.
  weak_factory_ = std::make_unique<base::WeakPtrFactory<GlobalObjectClient>>(this);
}

}  // namespace curavel
