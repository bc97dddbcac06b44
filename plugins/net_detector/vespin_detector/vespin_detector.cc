/*
 * Turns engine actions into calls on the shared worker and its answers into replies. Init() binds
 * each action name to one of three paths: a direct call with one reply, a task with a single
 * result (RunSingleResult), or a task whose partial results become events until a final one
 * becomes a reply (RunStream). On the task paths the worker runs the started callback before it
 * routes a result, which puts the id reply ahead of the result. A start that fails is answered
 * once, with the error code as text.
 */
#include "plugins/net_detector/vespin_detector/vespin_detector.h"

#include <utility>

#include "base/json_text.h"
#include "base/logging.h"

namespace zel::plugin::vespin_detector {

namespace {

// Also used for success by some actions: code 0 gives "error_code: 0", and kDetectBadArgument
// gives "error_code: -1001".
std::string ErrorText(int32_t code) { return "error_code: " + std::to_string(code); }

// The caller passes this number back under another key, "request_id", to cancel the task.
std::string FirstReply(uint32_t task_id) {
  return base::WriteJsonText(nlohmann::json{{"action_request_id", task_id}});
}

}  // namespace

VespinDetector::VespinDetector(WorkerGetter worker) : worker_(std::move(worker)) {}

VespinDetector::~VespinDetector() = default;

bool VespinDetector::Init() {
  RegisterAction("get_adapters_info", &VespinDetector::GetAdaptersInfo);
  RegisterAction("get_cert_list", &VespinDetector::GetCertList);
  RegisterAction("vespin_cancel_task", &VespinDetector::CancelTask);
  RegisterAction("cert_import", &VespinDetector::ImportCert);
  RegisterSingleResult("get_network_enviroment", Answer::kTwice,
                       [](VespinDetecter* w, const std::string&, uint32_t* id, auto cb, auto started) {
                         return w->DetectNetworkEnvironment(id, std::move(cb), std::move(started));
                       });
  RegisterSingleResult("domain_detect", Answer::kTwice,
                       [](VespinDetecter* w, const std::string& payload, uint32_t* id, auto cb, auto started) {
                         return w->DoDomainDetect(payload, id, std::move(cb), std::move(started));
                       });
  RegisterAction("netlink_detect", &VespinDetector::NetlinkDetect);
  RegisterAction("net_speed_test", &VespinDetector::NetSpeedTest);
  struct EnvAction {
    const char* action;
    int32_t sub_type;
    Answer answer;
  };
  // The numbers are the sub-types passed to DoEnvDetect(). With kResultOnly the caller is never
  // told the task id, so its first reply is already the result.
  const EnvAction env_actions[] = {{"get_vpn_info", 3, Answer::kTwice},
                                     {"get_client_info", 6, Answer::kTwice},
                                     {"get_dns_info", 5, Answer::kTwice},
                                     {"get_hosts_info", 1, Answer::kTwice},
                                     {"get_system_proxy_info", 4, Answer::kResultOnly},
                                     {"get_routetable_info", 2, Answer::kTwice}};
  auto env = [this](const EnvAction& a) {
    // Copied because the registered starter outlives both the table and the temporary passed for
    // get_firewall_status; capturing `a` by reference would dangle.
    int32_t sub_type = a.sub_type;
    RegisterSingleResult(a.action, a.answer,
                         [sub_type](VespinDetecter* w, const std::string&, uint32_t* id, auto cb, auto started) {
                           return w->DoEnvDetect(sub_type, id, std::move(cb), std::move(started));
                         });
  };
  for (const EnvAction& a : env_actions) env(a);
  const std::pair<const char*, int32_t> detect_actions[] = {
      {"dns_detect", 1}, {"connect_detect", 2}, {"http_request_detect", 3}, {"get_ip_info", 4}};
  for (const auto& [action, sub_type] : detect_actions) {
    // A plain copy, since C++17 does not let a lambda capture a structured binding by name.
    int32_t type = sub_type;
    RegisterSingleResult(action, Answer::kTwice,
                         [type](VespinDetecter* w, const std::string& payload, uint32_t* id, auto cb, auto started) {
                           return w->DoDetect(type, payload, id, std::move(cb), std::move(started));
                         });
  }
  env({"get_firewall_status", 7, Answer::kTwice});
  RegisterAction("set_proxy_config", &VespinDetector::SetProxyConfig);
  RegisterSingleResult("get_proxy_config", Answer::kResultOnly,
                       [](VespinDetecter* w, const std::string&, uint32_t* id, auto cb, auto started) {
                         return w->QueryProxyConfig(id, std::move(cb), std::move(started));
                       });
  return true;
}

// The default worker is shared by the whole process, so this ends detection for every other user
// of it too: their later calls get "not enabled".
void VespinDetector::Uninit() {
  if (VespinDetecter* worker = worker_()) worker->Shutdown();
}

// The stored action captures no `this`; it works on the object the engine passes in at call time.
// The cast therefore relies on these actions being run only on a VespinDetector.
void VespinDetector::RegisterSingleResult(const char* action, Answer answer, Starter starter) {
  RegisterAction(action, [answer, starter = std::move(starter)](zel::PluginObject* object, std::string payload,
                                                                zel::ActionReplyCallback reply) {
    static_cast<VespinDetector*>(object)->RunSingleResult(answer, starter, payload, std::move(reply));
  });
}

// Each callback holds its own copy of `reply`, so the original is still there to report a failed
// start. For a kTwice action whose task gets id 101, the caller first receives the JSON with
// action_request_id 101 and then the result; if the start is refused, it receives only a false
// reply.
void VespinDetector::RunSingleResult(Answer answer, const Starter& starter, const std::string& payload,
                                     zel::ActionReplyCallback reply) {
  VespinDetecter::ResultCallback on_result = [reply](const std::string& json) { reply(true, json); };
  VespinDetecter::StartedCallback started;
  // For kResultOnly `started` stays empty, which the worker's methods also have as their default.
  if (answer == Answer::kTwice) started = [reply](uint32_t task_id) { reply(true, FirstReply(task_id)); };
  uint32_t task_id = 0;
  int32_t code = starter(worker_(), payload, &task_id, std::move(on_result), std::move(started));
  if (code != kDetectOk) reply(false, ErrorText(code));
}

// Gives the id at once, fires an event for each unfinished result and replies a second time with
// the finished one. The finished result is not fired as an event, so a listener has to take it
// from the reply.
void VespinDetector::RunStream(bool speed_test, const std::string& payload, zel::ActionReplyCallback reply) {
  // Held weakly, so a running task does not keep the context in existence after its other owners
  // let it go.
  std::weak_ptr<zel::PluginContext> context = GetContext();
  std::weak_ptr<int> alive = alive_;
  VespinDetecter::StreamCallback on_result = [reply, context, alive, speed_test](const std::string& json) {
    if (alive.expired()) return;
    nlohmann::json parsed = base::ParseJsonText(json);
    // A result that is not a JSON object is only logged: it produces neither an event nor a reply,
    // and the task goes on.
    if (!parsed.is_object()) {
      LOG(ERROR) << "parse network environment detect param failed";
      return;
    }
    bool finished = false;
    // The two streams mark their end in different places. A speed test ends with
    // {"DownloadTest":{"finished":true}}; a top-level "finished" does not end it, and without a
    // DownloadTest object the result counts as partial.
    if (speed_test) {
      auto download = parsed.find("DownloadTest");
      finished = download != parsed.end() && download->is_object() && base::JsonBool(*download, "finished");
    } else {
      finished = base::JsonBool(parsed, "finished");
    }
    if (finished) {
      reply(true, json);
    } else if (auto c = context.lock()) {
      c->FireEvent(speed_test ? "speed_test_detect_data" : "netlink_detect_data", json);
    }
  };
  VespinDetecter::StartedCallback started = [reply](uint32_t task_id) { reply(true, FirstReply(task_id)); };
  uint32_t task_id = 0;
  VespinDetecter* worker = worker_();
  int32_t code = speed_test ? worker->DoNetSpeedTest(payload, &task_id, std::move(on_result), std::move(started))
                            : worker->DoNetDetect(payload, &task_id, std::move(on_result), std::move(started));
  if (code != kDetectOk) reply(false, ErrorText(code));
}

void VespinDetector::NetlinkDetect(std::string payload, zel::ActionReplyCallback reply) {
  RunStream(false, payload, std::move(reply));
}

void VespinDetector::NetSpeedTest(std::string payload, zel::ActionReplyCallback reply) {
  RunStream(true, payload, std::move(reply));
}

// Answers synchronously with a single reply. A failure carries an empty text, so the caller learns
// that it failed but not the code.
void VespinDetector::GetAdaptersInfo(std::string, zel::ActionReplyCallback reply) {
  std::string out;
  int32_t code = worker_()->QueryAdaptersInfo(&out);
  reply(code == kDetectOk, code == kDetectOk ? out : std::string());
}

void VespinDetector::GetCertList(std::string payload, zel::ActionReplyCallback reply) {
  std::string out;
  int32_t code = worker_()->QueryCertList(payload, &out);
  reply(code == kDetectOk, code == kDetectOk ? out : std::string());
}

void VespinDetector::CancelTask(std::string payload, zel::ActionReplyCallback reply) {
  nlohmann::json json = base::ParseJsonText(payload);
  // Checked before the worker is asked for, so malformed input neither creates it nor reaches the
  // library.
  if (!json.is_object()) {
    LOG(ERROR) << " json parse failed: " << payload;
    reply(false, "parse json failed");
    return;
  }
  // Expects the number that the first reply carried as "action_request_id".
  int32_t code = worker_()->CancelTask(static_cast<int32_t>(base::JsonInt(json, "request_id")));
  reply(code == kDetectOk, ErrorText(code));
}

void VespinDetector::ImportCert(std::string payload, zel::ActionReplyCallback reply) {
  int32_t code = worker_()->ImportCert(payload);
  // The text carries the code, which lets the caller tell kDetectCertExists (-2001) from
  // kDetectCertImportFailed (-2002).
  reply(code == kDetectOk, ErrorText(code));
}

void VespinDetector::SetProxyConfig(std::string payload, zel::ActionReplyCallback reply) {
  int32_t code = worker_()->SetProxyConfig(payload);
  // Success or failure is told by the flag alone; the text is empty either way.
  reply(code == kDetectOk, std::string());
}

}  // namespace zel::plugin::vespin_detector
