// The UI thread's client of one global object of the engine: it is given the
// engine by whoever owns it and asks it for the object by name.
#ifndef CURAVEL_GLOBAL_OBJECT_CLIENT_H_
#define CURAVEL_GLOBAL_OBJECT_CLIENT_H_

#include <memory>
#include <string>

#include "base/weak_ptr.h"
#include "src/engine/engine.h"

namespace curavel {

class GlobalObjectClient {
 public:
  GlobalObjectClient(const GlobalObjectClient&) = delete;
  GlobalObjectClient& operator=(const GlobalObjectClient&) = delete;

  // The engine to ask; null once the engine goes away. Not owned.
  void SetEngine(zel::Engine* engine) { engine_ = engine; }
  const std::string& object_name() const { return object_name_; }

 protected:
  explicit GlobalObjectClient(std::string object_name);
  ~GlobalObjectClient();

  // Asks the engine for the object; `on_object` runs on the UI thread with
  // the object when the engine has one, unless CancelRequests ran first.
  // False when there is no engine to ask.
  bool RequestObject(zel::ObjectCallback on_object);
  // Answers still on their way are dropped.
  void CancelRequests();

 private:
  std::string object_name_;
  zel::Engine* engine_ = nullptr;
  std::unique_ptr<base::WeakPtrFactory<GlobalObjectClient>> weak_factory_;
};

}  // namespace curavel

#endif  // CURAVEL_GLOBAL_OBJECT_CLIENT_H_
