/*
 * Drives the certificate import through the SDK's entry points against a store kept under a
 * temporary machine root, then reads the stores back to see what changed. The fixture starts the
 * SDK for each test, writes picked files and seeds store entries directly. Result codes, store
 * contents and log lines are compared together, since several outcomes share a code. The last test
 * goes further and makes TLS requests to a local server to show that an imported root changes what
 * a connection trusts.
 */
#include "components/vespin_devtools/vespin_interface/vespin_repair/vespin_repair_cert_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "components/cronet/simple_url_request_client.h"
#include "components/cronet/simple_url_request_manager.h"
#include "components/vespin_devtools/vespin_interface/vespin_repair/vespin_cert_utils.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"
#include "testing/hostile_files.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/test_ca.h"
#include "win/cert_store.h"
#include "win/cert_trust_source.h"
#include "win/test_support.h"

namespace vespin_interface {
namespace {

using win::CertStore;
using zc::testing::TestCa;

// EXPECT is used because ASSERT cannot leave a function that returns a value; when creation fails,
// the caller gets a null pointer.
std::unique_ptr<TestCa> MakeCa(const std::string& name) {
  TestCa::Options options;
  options.common_name = name;
  auto ca = TestCa::Create(options);
  EXPECT_TRUE(ca);
  return ca;
}

// Reads the store without going through ListCertificateNames, so the imports are judged
// independently of the code under test. A store that does not open gives the same empty list as
// one without certificates.
std::vector<std::string> StoreNames(const char* store) {
  std::vector<std::string> names;
  auto opened = CertStore::OpenCurrentUser(store, CertStore::OpenMode::kOpenExisting);
  if (!opened) return names;
  for (const win::CertContext& cert : opened->Certificates())
    names.push_back(win::CertGetSimpleDisplayName(cert));
  return names;
}

class RepairCertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 2 is the length of "{}". The cast is needed because the buffer's data pointer is not
    // const.
    VespinBuffer config{const_cast<char*>("{}"), 2, 0};
    ASSERT_EQ(InitializeVespinSDK(&config), 0);
  }
  void TearDown() override {
    ReleaseVespinSDK();
    // The trust source is global to the process. Clearing it keeps the source installed by one
    // test from reaching the next.
    net::SetTrustStoreSource(nullptr);
  }
  std::string WriteCert(const std::string& name, const std::string& bytes) {
    return root_.WriteFile("picked/" + name, bytes).string();
  }
  // `extra` is spliced in just before the closing brace, so it must be empty or start with a
  // comma, as in ",\"is_root_cert\":false".
  int32_t Import(const std::string& path, const std::string& extra = "") {
    std::string json = "{\"cert_path\":" + base::WriteJsonText(path) + extra + "}";
    VespinBuffer params{json.data(), static_cast<int32_t>(json.size()), 0};
    return ImportVespinCertificate(&params);
  }
  // Places a certificate under a chosen file name, which fixes store order.
  void Seed(const char* store, const std::string& file, const TestCa& ca) {
    // Writes DER straight into the store's directory, bypassing the import and its duplicate
    // check.
    root_.WriteFile(std::string("certstores/CurrentUser/") + store + "/" + file,
                    zc::testing::CertPemToDer(ca.ca_cert_pem()));
  }

  win::testing::MachineRootForTest root_;
};

TEST_F(RepairCertTest, Parameters) {
  // The content "x" is no certificate, which does not matter here: parsing checks that the path
  // exists and never reads the file.
  const std::string file = WriteCert("a.cer", "x");
  const std::string quoted = base::WriteJsonText(file);
  struct Case {
    std::string json;
    int32_t code;
    bool delete_old;
    bool is_root;
  } cases[] = {
      {"{\"cert_path\":" + quoted + "}", 0, false, true},
      {"{\"cert_path\":" + quoted + ",\"need_delete_old_cert\":true,\"is_root_cert\":false}", 0, true,
       false},
      {"{\"cert_path\":" + quoted + ",\"need_delete_old_cert\":1,\"is_root_cert\":0}", 0, false, true},
      {"{\"cert_path\":" + base::WriteJsonText(file + ".missing") + "}", -1005, false, true},
      {"{\"cert_path\":7}", -1005, false, true},
      {"{\"cert_path\":\"\"}", -1005, false, true},
      {"{}", -1005, false, true},
      {"[]", -1005, false, true},
      {"", -1005, false, true},
      {"{\"cert_path\":" + quoted + ",}", -1005, false, true},
  };
  for (const Case& c : cases) {
    RepairCertParams params(1);
    EXPECT_EQ(params.ParsedJsonParams(c.json), c.code) << c.json;
    // For refused input the last two columns of the table are not compared.
    if (c.code != 0) continue;
    EXPECT_EQ(params.cert_path, file);
    EXPECT_EQ(params.need_delete_old_cert, c.delete_old) << c.json;
    EXPECT_EQ(params.is_root_cert, c.is_root) << c.json;
  }
  // A task given no path refuses to run.
  VespinRepairCertTask task(2);
  EXPECT_EQ(task.Run(), -1005);
  EXPECT_EQ(task.GetResultJson(), "");
}

// DER and PEM go to the root store and PKCS #7 to the intermediate one, so both the decoding and
// the choice of store are covered.
TEST_F(RepairCertTest, ImportsEveryEncodingOnceIntoTheChosenStore) {
  auto der_ca = MakeCa("Der Root");
  auto pem_ca = MakeCa("Pem Root");
  auto p7_ca = MakeCa("Pkcs7 Intermediate");
  const std::string der = WriteCert("der.cer", zc::testing::CertPemToDer(der_ca->ca_cert_pem()));
  const std::string pem = WriteCert("pem.crt", pem_ca->ca_cert_pem());
  const std::string p7 = WriteCert("chain.p7b", zc::testing::CertPemToPkcs7Der(p7_ca->ca_cert_pem()));

  zc::testing::ScopedLogCapture log;
  EXPECT_EQ(Import(der), 0);
  EXPECT_TRUE(log.Contains("to be imported cert name Der Root"));
  EXPECT_TRUE(log.Contains("import cert successfully " + der));
  EXPECT_EQ(Import(pem), 0);
  EXPECT_EQ(Import(p7, ",\"is_root_cert\":false"), 0);
  EXPECT_EQ(StoreNames("ROOT").size(), 2u);
  EXPECT_EQ(StoreNames("CA"), std::vector<std::string>{"Pkcs7 Intermediate"});

  // Again: already there, the store as it was.
  EXPECT_EQ(Import(pem), -3001);
  // 0x80092005 is CRYPT_E_EXISTS. The import logs it as a failure before it recognises the
  // duplicate and reports success with already_present set, which the task turns into -3001.
  EXPECT_TRUE(log.Contains("LastError 0x80092005"));
  EXPECT_EQ(Import(p7, ",\"is_root_cert\":false"), -3001);
  EXPECT_EQ(StoreNames("ROOT").size(), 2u);
  EXPECT_EQ(StoreNames("CA").size(), 1u);
  EXPECT_TRUE(log.Contains("current root cert list info begin:"));
  EXPECT_TRUE(log.Contains("cert name Der Root"));
}

TEST_F(RepairCertTest, FilesWithoutACertificateFail) {
  auto ca = MakeCa("Some Root");
  struct Case {
    const char* file;
    std::string bytes;
    const char* line;
  } cases[] = {
      {"empty.cer", "", "cert file is empty"},
      {"text.cer", "hello", "create cert contect failed "},
      {"key.pem", ca->leaf_key_pem(), "create cert contect failed "},
      {"half.cer", zc::testing::CertPemToDer(ca->ca_cert_pem()).substr(0, 100),
       "create cert contect failed "},
  };
  // Each case gets its own log capture, because three of them expect the same line and an earlier
  // match would otherwise satisfy a later check.
  for (const Case& c : cases) {
    zc::testing::ScopedLogCapture log;
    EXPECT_EQ(Import(WriteCert(c.file, c.bytes)), -3002) << c.file;
    EXPECT_TRUE(log.Contains(c.line)) << c.file;
  }
  EXPECT_TRUE(StoreNames("ROOT").empty());
  // The path is checked before any task exists.
  EXPECT_EQ(Import(root_.path().string() + "/nothing.cer"), -1005);
}

// A picked file that is no regular file within the cap is refused at once;
// a link the user picked is followed to its certificate.
TEST_F(RepairCertTest, HostilePickedFilesFailWithoutWaiting) {
  using zc::testing::HostileFile;
  auto ca = MakeCa("Linked Root");
  const auto outside = root_.WriteFile("elsewhere/linked.cer", zc::testing::CertPemToDer(ca->ca_cert_pem()));
  for (HostileFile kind : zc::testing::kHostileFiles) {
    SCOPED_TRACE(zc::testing::HostileFileName(kind));
    const auto path = root_.path() / "picked/hostile.cer";
    // Clears whatever the previous kind left at this path, along with its directory, so that the
    // next one can be created there.
    std::filesystem::remove_all(path.parent_path());
    ASSERT_TRUE(zc::testing::MakeHostileFile(path, kind, outside));
    // 1 is neither expected result, so a callback that never stored its code would be noticed.
    int32_t code = 1;
    const auto run = zc::testing::RunBounded(std::chrono::seconds(10), [&] { code = Import(path.string()); });
    // Must hold before `code` is read, since the callback writes it through a reference.
    ASSERT_TRUE(run.finished);
    // The limit is 64 MiB, sixteen times the 4 MiB cap on certificate files, which leaves room for
    // ordinary allocations while still catching an unbounded read.
    EXPECT_LT(run.peak_rss_growth, 64 << 20);
    // Only the link to a real certificate succeeds, because the import opens the path with
    // follow_links set.
    EXPECT_EQ(code, kind == HostileFile::kLinkOut ? 0 : -3002);
  }
}

TEST_F(RepairCertTest, DeleteOldOnlyForAnExactNameFoundFirst) {
  auto similar = MakeCa("Kalvo Root CA 2");
  auto old_root = MakeCa("Kalvo Root CA");
  auto fresh = MakeCa("Kalvo Root CA");
  const std::string path = WriteCert("new.cer", fresh->ca_cert_pem());

  // The subject search finds the longer name first: nothing is deleted.
  Seed("ROOT", "0.cer", *similar);
  // "Kalvo Root CA" is a substring of "Kalvo Root CA 2", so the search stops at 0.cer. Its display
  // name differs from the wanted one, and this exact match in 1.cer is never looked at.
  Seed("ROOT", "1.cer", *old_root);
  EXPECT_EQ(Import(path, ",\"need_delete_old_cert\":true"), 0);
  // Two seeded certificates plus the imported one.
  EXPECT_EQ(StoreNames("ROOT").size(), 3u);
}

// The deletion works on the root store even when the import targets "CA". The certificates sharing
// a name are generated separately, so the store does not take one for a duplicate of another.
TEST_F(RepairCertTest, DeleteOldRemovesTheOlderRootAlsoForACaImport) {
  auto other = MakeCa("Other Root");
  auto old_root = MakeCa("Kalvo Root CA");
  auto old_ca = MakeCa("Kalvo Root CA");
  auto fresh = MakeCa("Kalvo Root CA");
  const std::string path = WriteCert("new.cer", fresh->ca_cert_pem());
  Seed("ROOT", "0.cer", *other);
  Seed("ROOT", "1.cer", *old_root);
  Seed("CA", "0.cer", *old_ca);

  zc::testing::ScopedLogCapture log;
  EXPECT_EQ(Import(path, ",\"need_delete_old_cert\":true,\"is_root_cert\":false"), 0);
  EXPECT_TRUE(log.Contains("prepare to delete cert: Kalvo Root CA"));
  EXPECT_TRUE(log.Contains("delete cert succeeed"));
  EXPECT_EQ(StoreNames("ROOT"), std::vector<std::string>{"Other Root"});
  // The intermediate store is not searched; the new one joins the old.
  EXPECT_EQ(StoreNames("CA").size(), 2u);

  // Without the flag the same name may be held twice.
  auto another = MakeCa("Other Root");
  EXPECT_EQ(Import(WriteCert("another.cer", another->ca_cert_pem())), 0);
  // Duplicates are recognised by certificate and not by name, so the second "Other Root" is
  // imported with 0 instead of -3001.
  EXPECT_EQ(StoreNames("ROOT"), (std::vector<std::string>{"Other Root", "Other Root"}));
}

TEST_F(RepairCertTest, CertListKeepsNamesInUtf8) {
  auto root_ca = MakeCa("Корневой центр 根证书");
  auto mid_ca = MakeCa("Zwischenstelle Ä");
  ASSERT_EQ(Import(WriteCert("r.cer", root_ca->ca_cert_pem())), 0);
  ASSERT_EQ(Import(WriteCert("m.cer", mid_ca->ca_cert_pem()), ",\"is_root_cert\":false"), 0);
  struct Case {
    // 1 selects the root store and 0 the intermediate one, as the two expected lists show.
    uint8_t selector;
    const char* json;
  } cases[] = {
      {1, R"({"cert_list":["Корневой центр 根证书"]})"},
      {0, R"({"cert_list":["Zwischenstelle Ä"]})"},
  };
  for (const Case& c : cases) {
    VespinBuffer out{nullptr, 0, 0};
    ASSERT_EQ(GetVespinRootCertList(c.selector, &out), 0);
    // Built from the pointer and the length, so the comparison covers exactly the bytes the buffer
    // claims to hold.
    EXPECT_EQ(std::string(out.data, out.length), c.json);
    EXPECT_EQ(out.kind, kVespinBufferCertList);
    FreeVespinBuffer(&out);
  }
}

TEST_F(RepairCertTest, StoreThatDoesNotOpenListsNothing) {
  // A regular file stands where the store's directory belongs, so opening fails with something
  // other than ERROR_FILE_NOT_FOUND. A store that was merely missing would give the same empty
  // list without the log line.
  root_.WriteFile("certstores/CurrentUser/ROOT", "a file in the store's place");
  zc::testing::ScopedLogCapture log;
  EXPECT_TRUE(ListCertificateNames(true).empty());
  EXPECT_TRUE(log.Contains("open root cert store failed"));
  VespinBuffer out{nullptr, 0, 0};
  // The failure to open does not surface here: the call still answers 0 with an empty list.
  ASSERT_EQ(GetVespinRootCertList(1, &out), 0);
  EXPECT_EQ(std::string(out.data), R"({"cert_list":[]})");
  FreeVespinBuffer(&out);
}

// The request layer's answer to one GET.
class Fetch : public zel::SimpleUrlRequestClient {
 public:
  // Turns the callback interface into a blocking call: the future waits until OnCompleted sets the
  // promise. A promise takes one value only, so each request gets its own Fetch, and the local
  // shared_ptr keeps it alive until the request is destroyed.
  static int32_t Run(const std::string& url) {
    auto client = std::make_shared<Fetch>();
    zel::SimpleUrlRequestParams params;
    params.url = net::GURL(url);
    params.client = client;
    std::future<int32_t> code = client->code_.get_future();
    int32_t id = zel::StartSimpleUrlRequest(params);
    EXPECT_NE(id, 0);
    int32_t result = code.get();
    zel::DestroySimpleUrlRequest(id);
    return result;
  }
  void OnResponse(int32_t, const zel::HeaderPairs&, const std::string&) override {}
  void OnReadData(const char*, uint32_t, int64_t) override {}
  void OnCompleted(const zel::SimpleUrlRequestResult* result) override {
    // Folds two results into one number: a non-zero network error wins, otherwise the HTTP status
    // is returned. The tests below thus see -202 for a refused certificate and 200 for a served
    // page.
    code_.set_value(result->error_code != 0 ? result->error_code : result->status_code);
  }

 private:
  std::promise<int32_t> code_;
};

TEST_F(RepairCertTest, ImportedRootIsTrustedByTheNextConnection) {
  auto ca = MakeCa("Loopback Test Root");
  zc::testing::HttpServer::Options options;
  options.tls = ca.get();
  zc::testing::HttpServer server(options);
  ASSERT_TRUE(server.Start());
  server.SetDefaultResponse(zc::testing::ScriptedResponse::Ok("hi"));
  // Makes connections consult the certificate stores. It has to come before the first request, so
  // that the refusal below reflects the stores' contents.
  win::InstallCertStoreTrustSource();

  EXPECT_EQ(Fetch::Run(server.Url("/")), -202);
  // Into the intermediate store it grants no trust.
  const std::string path = WriteCert("ca.pem", ca->ca_cert_pem());
  ASSERT_EQ(Import(path, ",\"is_root_cert\":false"), 0);
  EXPECT_EQ(Fetch::Run(server.Url("/")), -202);
  // This answers 0 and not -3001 although "CA" already holds the certificate, because the
  // duplicate check concerns only the store being written.
  ASSERT_EQ(Import(path), 0);
  // The server is the same one throughout, so the change from -202 to 200 comes from the root
  // import alone, without restarting the SDK.
  EXPECT_EQ(Fetch::Run(server.Url("/")), 200);
}

}  // namespace
}  // namespace vespin_interface
