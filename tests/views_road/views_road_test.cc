// The real program over the fixture machine, in this test's own network
// namespace (loopback only): what the user sees of the custom-domain rows.
#include <gtest/gtest.h>

#include <string>

#include "testing/http_server.h"
#include "testing/netns.h"
#include "testing/test_ca.h"
#include "testing/x11_input.h"
#include "tests/tools_road/road.h"

namespace curavel::road {
namespace {

constexpr int kNetworkTab = 2;
// Where the default window puts the custom-domain panel's parts.
constexpr int kCustomDomainsTabX = 613;
constexpr int kSubTabY = 88;
constexpr int kEditX = 520;
constexpr int kInputY = 137;
constexpr int kDetectX = 1055;
// The first row under the header: its expand button, its domain cell and
// its error cell, then the details below it once expanded.
constexpr int kRowTop = 196;
constexpr int kRowBottom = 230;
constexpr int kExpandX = 252;
constexpr int kExpandY = 213;
constexpr int kDomainLeft = 268;
constexpr int kDomainRight = 380;
constexpr int kErrorLeft = 922;
constexpr int kErrorRight = 1100;
constexpr int kDetailLeft = 268;
constexpr int kDetailRight = 700;
constexpr int kDetailTop = 236;
constexpr int kDetailBottom = 420;

void Type(Road& road, const std::string& text) {
  for (char c : text) {
    zc::testing::PressKey(road.run().display(), road.run().window(), static_cast<unsigned char>(c));
  }
}

class ViewsRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZC_REQUIRE_NETNS();
    if (!road_.skip_reason().empty()) GTEST_SKIP() << road_.skip_reason();
    ASSERT_TRUE(road_.Start()) << road_.Diagnostics();
  }

  bool OpenCustomDomains() {
    for (int i = 0; i < 6 && !road_.run().OpenTab(kNetworkTab); ++i) {
    }
    road_.Click(kCustomDomainsTabX, kSubTabY);
    return road_.WaitForPixel(kCustomDomainsTabX, kSubTabY - 14, curavel::testing::kSelectedRow);
  }

  // Checks the typed domains; true once a row shows.
  bool Check(const std::string& domains) {
    road_.Click(kEditX, kInputY);
    Type(road_, domains);
    road_.Click(kDetectX, kInputY);
    return WaitFor([&] { return road_.HasDarkText(kDomainLeft, kRowTop, kDomainRight, kRowBottom); }, 120);
  }

  Road road_{"views"};
};

// "localhost" answers on no port first: the row reads its error's code in
// its own height and the details show the sentence, the DNS and the
// connects. Then a server listens on 443 and the domain connects: its
// details show too.
TEST_F(ViewsRoadTest, CustomDomainRowsShowTheirErrorAndDetails) {
  ASSERT_TRUE(OpenCustomDomains()) << road_.Diagnostics();
  ASSERT_TRUE(Check("localhost")) << road_.Diagnostics();
  EXPECT_TRUE(road_.HasDarkText(kErrorLeft, kRowTop, kErrorRight, kRowBottom)) << "the error's code";
  EXPECT_FALSE(road_.HasDarkText(kErrorLeft, kRowBottom + 2, kErrorRight, kDetailBottom))
      << "the error takes no more than its row";
  EXPECT_FALSE(road_.HasDarkText(kDetailLeft, kDetailTop, kDetailRight, kDetailBottom));
  road_.Click(kExpandX, kExpandY);
  EXPECT_TRUE(WaitFor([&] { return road_.HasDarkText(kDetailLeft, kDetailTop, kDetailRight, kDetailBottom); }, 20))
      << "the details of a refused domain";
  EXPECT_TRUE(road_.HasDarkText(kDomainLeft, kRowTop, kDomainRight, kRowBottom)) << "the row keeps its place";
  road_.Snapshot("views_road_refused_domain");

  zc::testing::TestCa::Options ca_options;
  ca_options.leaf_names = {"localhost"};
  std::unique_ptr<zc::testing::TestCa> ca = zc::testing::TestCa::Create(ca_options);
  ASSERT_TRUE(ca);
  zc::testing::HttpServer::Options options;
  options.port = 443;
  options.tls = ca.get();
  zc::testing::HttpServer server(options);
  ASSERT_TRUE(server.Start());
  server.SetDefaultResponse(zc::testing::ScriptedResponse::Ok("hello"));
  // A new check replaces the rows, collapsed.
  road_.Click(kDetectX, kInputY);
  ASSERT_TRUE(WaitFor([&] { return road_.Logs().find("\"connectinfo\":[{\"code\":0") != std::string::npos; }, 120))
      << road_.Diagnostics();
  ASSERT_TRUE(WaitFor([&] { return !road_.HasDarkText(kDetailLeft, kDetailTop, kDetailRight, kDetailBottom); }, 20));
  road_.Click(kExpandX, kExpandY);
  EXPECT_TRUE(WaitFor([&] { return road_.HasDarkText(kDetailLeft, kDetailTop, kDetailRight, kDetailBottom); }, 20))
      << "the details of a connected domain";
  road_.Snapshot("views_road_connected_domain");
  EXPECT_EQ(road_.run().Close(), 0) << road_.Diagnostics();
}

}  // namespace
}  // namespace curavel::road

namespace curavel::road {
namespace {

constexpr int kSystemTab = 1;

// Where the default window puts the band of the product's processes: its
// title, then its first row, where the empty text shows too.
constexpr int kBandLeft = 236;
constexpr int kBandRight = 520;
constexpr int kBandTitleTop = 378;
constexpr int kBandTitleBottom = 398;
constexpr int kBandRowTop = 400;
constexpr int kBandRowBottom = 424;
constexpr int kProductPathLeft = 830;
constexpr int kProductPathRight = 1090;

// Text of any colour: the product's rows are drawn in the accent colour.
bool HasInk(Road& road, int left, int top, int right, int bottom) {
  return road.AnyPixel(left, top, right, bottom, [](uint32_t rgb) { return ((rgb >> 16) & 0xFF) < 0xA0; });
}

// The band says whose processes it lists, and in one line when none runs.
TEST_F(ViewsRoadTest, TheProductBandIsLabelledAndSaysWhenNoneRuns) {
  for (int i = 0; i < 6 && !road_.run().OpenTab(kSystemTab); ++i) {
  }
  ASSERT_TRUE(WaitFor([&] { return HasInk(road_, kProductPathLeft, kBandRowTop, kProductPathRight, kBandRowBottom); }))
      << "the product's process row";
  EXPECT_TRUE(road_.HasDarkText(kBandLeft, kBandTitleTop, kBandRight, kBandTitleBottom)) << "the band's title";
  road_.Snapshot("views_road_system_information");
  road_.EndProductProcess();
  EXPECT_TRUE(WaitFor([&] { return !HasInk(road_, kProductPathLeft, kBandRowTop, kProductPathRight, kBandRowBottom); }))
      << "the row goes with its process";
  EXPECT_TRUE(WaitFor([&] { return road_.HasDarkText(kBandLeft, kBandRowTop, kBandRight, kBandRowBottom); }, 20))
      << "the empty text";
  EXPECT_TRUE(road_.HasDarkText(kBandLeft, kBandTitleTop, kBandRight, kBandTitleBottom));
  EXPECT_FALSE(road_.HasDarkText(kBandLeft, kBandRowBottom + 2, kBandRight, kBandRowBottom + 60)) << "one line";
  road_.Snapshot("views_road_system_information_no_product");
}

}  // namespace
}  // namespace curavel::road
