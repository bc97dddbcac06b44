// Ping and traceroute of the library beside Debian's ping and traceroute,
// over the routed path of namespaces (client – r1 – r2 – target) of the
// benchmark's own, with the library's probe plan: a 10-probe ping and ICMP
// and TCP traceroutes of at most 5 hops, each to its final message;
// loss-free and with every 4th probe dropped at r1. Run by hand; each case
// runs once and takes seconds. A summary after the table compares hops,
// "*" positions, counts and wall times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/logging.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"
#include "testing/netns.h"

namespace {

namespace netns = zc::testing::netns;
using netns::RoutedPath;
using Clock = std::chrono::steady_clock;

constexpr int kTcpPort = 7443;

// The values index kToolNames and are the first half of the result keys, so the two lists must
// keep the same order.
enum Tool { kPing, kTraceIcmp, kTraceTcp };
const char* kToolNames[] = {"ping", "traceroute ICMP", "traceroute TCP"};

// Both sides must write the shape in exactly the same format, because the summary compares the two
// strings as they are. A failed run puts its error text here, which then shows up as a difference.
struct Outcome {
  std::string shape;  // ping "sent/received", traceroute "ip ip ip|ip * ip|..."
  double seconds = 0;
};
// The loss half of the key is 0 or 1. Being ordered maps, they make the summary list the tools in
// enum order, loss-free first.
std::map<std::pair<int, int>, Outcome> g_ours, g_peer;  // (tool, loss)

bool SetUpPath() {
  // Runs on the first call only. A failure is remembered too, so later cases skip at once rather
  // than build the path again.
  static bool ok = [] {
    if (!netns::MakeRoutedPath()) return false;
    if (netns::ListenIn(RoutedPath::kTargetName, RoutedPath::kTarget, kTcpPort) < 0) return false;
    std::string config = "{}";
    VespinBuffer buffer{config.data(), static_cast<int32_t>(config.size()), 0};
    return InitializeVespinSDK(&buffer) == 0;
  }();
  return ok;
}

// Every 4th probe of the tool dropped at r1, the counter starting afresh.
bool SetLoss(Tool tool, bool loss) {
  // Naming the table first creates it if it is absent, so the delete after it cannot fail on the
  // first run. Without loss, this alone clears what an earlier case left.
  std::string rules = "table ip zc_loss\ndelete table ip zc_loss\n";
  if (loss) {
    // Only opening SYNs count for TCP; a reset or an ACK sent by the client would otherwise
    // advance the counter and shift which probe is lost.
    const char* match = tool == kTraceTcp ? "tcp flags & (syn | ack | rst) == syn"
                                          : "icmp type echo-request";
    // The counter yields 0, 1, 2, 3, 0 and so on, and 3 is dropped. Of ten pings the 4th and 8th
    // are lost, giving "10/8"; at three probes a hop, the 4th probe is the first one of hop 2.
    rules += std::string("table ip zc_loss {\n chain pre {\n  type filter hook prerouting priority 0;\n") +
             "  iifname \"zc_r1a\" ip daddr " + RoutedPath::kTarget + " " + match +
             " numgen inc mod 4 == 3 drop\n }\n}\n";
  }
  return netns::NftIn(RoutedPath::kR1Name, rules);
}

class Results {
 public:
  // Static so that it can serve as a plain function pointer; the object comes back through
  // user_data and must live until the final message has been handled.
  static void OnResult(const VespinTaskResult* result) {
    auto* self = static_cast<Results*>(result->user_data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->messages_.push_back(base::ParseJsonText(std::string(result->json, result->json_length)));
    // Notifying with the mutex still held keeps the waiter from returning, and its caller from
    // destroying this object, while the condition variable is in use.
    self->cv_.notify_all();
  }
  // Blocks with no time limit until the newest message has "finished" set, then returns a copy of
  // all messages in order of arrival, since the hops are spread over the earlier ones.
  std::vector<nlohmann::json> WaitFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return !messages_.empty() && base::JsonBool(messages_.back(), "finished"); });
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> messages_;
};

// Each unfinished message is one hop and must hold data.route; an entry without "ip" is an
// unanswered probe and becomes "*".
std::string HopsOfMessages(const std::vector<nlohmann::json>& messages) {
  std::string text;
  for (const auto& m : messages) {
    // The final message closes the run and is no hop; taking it in would add a stray "|" at the
    // end.
    if (base::JsonBool(m, "finished")) continue;
    if (!text.empty()) text += "|";
    std::string line;
    for (const auto& entry : m["data"]["route"]) {
      if (!line.empty()) line += " ";
      line += entry.contains("ip") ? entry["ip"].get<std::string>() : "*";
    }
    text += line;
  }
  return text;
}

// Type 0 starts a ping and type 1 a traceroute, which uses TCP when the inner type is 1. The time
// runs from just before the start call to the arrival of the final message.
Outcome RunOurs(Tool tool) {
  std::string params;
  if (tool == kPing)
    params = std::string(R"({"type":0,"params":{"ip":")") + RoutedPath::kTarget + R"(","nums":10}})";
  else if (tool == kTraceIcmp)
    params = std::string(R"({"type":1,"params":{"ip":")") + RoutedPath::kTarget + R"(","maxttl":5}})";
  else
    params = std::string(R"({"type":1,"params":{"type":1,"ip":")") + RoutedPath::kTarget +
             R"(","port":)" + std::to_string(kTcpPort) + R"(,"maxttl":5}})";
  Results results;
  VespinCallback cb{&Results::OnResult, &results};
  VespinBuffer buffer{params.data(), static_cast<int32_t>(params.size()), 0};
  uint32_t id = 0;
  const auto start = Clock::now();
  // Returning here is fine for `results`, as nobody waits on it; the text becomes the shape and
  // the time stays 0.
  if (StartVespinNetTool(&buffer, &id, &cb) != 0) return {"start failed", 0};
  std::vector<nlohmann::json> messages = results.WaitFinished();
  Outcome o;
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (tool == kPing) {
    // The ping totals are read from the last message, which WaitFinished guarantees is the
    // finished one.
    const nlohmann::json& info = messages.back()["info"];
    o.shape = std::to_string(base::JsonInt(info, "send_packet")) + "/" +
              std::to_string(base::JsonInt(info, "recv_packet"));
  } else {
    o.shape = HopsOfMessages(messages);
  }
  return o;
}

// traceroute -n lines: " 2  10.80.2.2  0.1 ms  * 0.2 ms" → "10.80.2.2 * 10.80.2.2".
std::string HopsOfTraceroute(const std::string& output) {
  std::istringstream in(output);
  std::string line, text;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    // The address is declared afresh for each line, so one hop's address never carries over to the
    // next.
    std::istringstream words(line);
    std::string word, ip, hop;
    words >> word;  // hop number
    while (words >> word) {
      if (word == "*") {
        hop += hop.empty() ? "*" : " *";
      } else if (word == "ms") {
        continue;
      } else if (word.find('.') != std::string::npos && std::count(word.begin(), word.end(), '.') == 3) {
        // Three dots tell an address from a time such as "0.1". It is only remembered here,
        // because traceroute prints it once for several answers from the same router.
        ip = word;
      } else {
        hop += (hop.empty() ? "" : " ") + ip;  // a time: one answered probe
      }
    }
    if (!text.empty()) text += "|";
    text += hop;
  }
  return text;
}

// One probe at a time (-N 1) keeps the sending order fixed, so the drops fall on predictable
// positions. The zeros in "2,0,0" turn off the shortened waits, so a lost probe costs the full 2
// s. Ten pings 0.5 s apart take at least 4.5 s.
Outcome RunPeer(Tool tool) {
  std::vector<std::string> argv;
  if (tool == kPing)
    argv = {"ping", "-n", "-c", "10", "-i", "0.5", "-W", "3", RoutedPath::kTarget};
  else if (tool == kTraceIcmp)
    argv = {"traceroute", "-n", "-N", "1", "-q", "3", "-w", "2,0,0", "-z", "0.5", "-m", "5", "-I",
            RoutedPath::kTarget};
  else
    argv = {"traceroute", "-n", "-N", "1", "-q", "3", "-w", "2,0,0", "-z", "0.5", "-m", "5", "-T",
            "-p", std::to_string(kTcpPort), RoutedPath::kTarget};
  std::string output;
  const auto start = Clock::now();
  const int status = netns::Run(argv, &output);
  Outcome o;
  // Unlike the library's time, this one includes starting the process and waiting for its exit.
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (tool == kPing) {
    std::smatch m;
    // The exit status is not consulted when the summary line is found: ping also exits non-zero
    // when no reply came, and that is still a valid "10/0".
    if (std::regex_search(output, m, std::regex(R"((\d+) packets transmitted, (\d+) received)")))
      o.shape = m[1].str() + "/" + m[2].str();
    else
      o.shape = "exit " + std::to_string(status) + ": " + output;
  } else {
    o.shape = status == 0 ? HopsOfTraceroute(output) : "exit " + std::to_string(status) + ": " + output;
  }
  return o;
}

void Case(benchmark::State& state, Tool tool, bool ours) {
  const bool loss = state.range(0) != 0;
  if (!SetUpPath()) {
    state.SkipWithError("the routed path could not be made");
    return;
  }
  for (auto _ : state) {
    // Renewed before every run, so that ours and the peer both start with the drop counter at
    // zero.
    if (!SetLoss(tool, loss)) {
      state.SkipWithError("nft failed");
      return;
    }
    Outcome o = ours ? RunOurs(tool) : RunPeer(tool);
    // The cases use manual time, so loading the nft rules is not part of the reported figure.
    state.SetIterationTime(o.seconds);
    (ours ? g_ours : g_peer)[{tool, loss}] = o;
    state.SetLabel(o.shape);
  }
}

void BM_Ours_Ping(benchmark::State& s) { Case(s, kPing, true); }
void BM_Peer_Ping(benchmark::State& s) { Case(s, kPing, false); }
void BM_Ours_TraceIcmp(benchmark::State& s) { Case(s, kTraceIcmp, true); }
void BM_Peer_TraceIcmp(benchmark::State& s) { Case(s, kTraceIcmp, false); }
void BM_Ours_TraceTcp(benchmark::State& s) { Case(s, kTraceTcp, true); }
void BM_Peer_TraceTcp(benchmark::State& s) { Case(s, kTraceTcp, false); }

// Two runs per function, loss 0 and loss 1, of a single iteration each, as one run already takes
// seconds.
#define ZC_CASE(fn) \
  BENCHMARK(fn)->ArgName("loss")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)
ZC_CASE(BM_Ours_Ping);
ZC_CASE(BM_Peer_Ping);
ZC_CASE(BM_Ours_TraceIcmp);
ZC_CASE(BM_Peer_TraceIcmp);
ZC_CASE(BM_Ours_TraceTcp);
ZC_CASE(BM_Peer_TraceTcp);

// Pairs the two maps by key and leaves out a case whose peer did not run, as happens with a
// benchmark filter. A ratio below 1 means the library was faster: 4.5 s against 5 s gives 0.900.
// It is 0 when the peer has no time.
void PrintSummary() {
  std::printf("\n%-16s %-5s %-6s %-9s %-9s %-6s %s\n", "tool", "loss", "same", "ours s", "peer s",
              "ratio", "ours | peer");
  for (const auto& [key, ours] : g_ours) {
    auto peer = g_peer.find(key);
    if (peer == g_peer.end()) continue;
    const double ratio = peer->second.seconds > 0 ? ours.seconds / peer->second.seconds : 0;
    std::printf("%-16s %-5d %-6s %-9.3f %-9.3f %-6.3f %s | %s\n", kToolNames[key.first], key.second,
                ours.shape == peer->second.shape ? "yes" : "NO", ours.seconds, peer->second.seconds,
                ratio, ours.shape.c_str(), peer->second.shape.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the kernel refuses a new user namespace to a
  // threaded process.
  if (!netns::Enter()) {
    std::fprintf(stderr, "needs a network namespace of its own: %s\n", netns::SkipReason().c_str());
    return 1;
  }
  logging::SetMinLogLevel(logging::LOGGING_ERROR);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  ReleaseVespinSDK();
  return 0;
}
