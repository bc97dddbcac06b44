/*
 * Exercises the path of a request: building its URL, posting through the host callback and sorting
 * the reply. The first two tests call free functions with tables of input and expected output. The
 * fixture puts a recording lambda into the slot, so that a test can set the host's answer and then
 * look at the URL, body pointer and headers that reached the host. The last test calls the slot
 * directly to pin down what crosses the C boundary.
 */
#include "tallykit/network/transport.h"

#include <gtest/gtest.h>

#include "tallykit/testsupport/harness.h"

namespace tallyer {
namespace {

TEST(BuildUrl, QueryStringAndItsEscaping) {
  // With an empty query the URL stays bare: no question mark and no qv_data.
  EXPECT_EQ(BuildUrl("https://h", "/p/", {}), "https://h/p/");
  // Strings go in without JSON quotes and numbers as decimal text. Names come out in the sorted
  // order of the map, with qv_data after them.
  EXPECT_EQ(BuildUrl("https://h", "/p", {{"aid", "123456"}, {"device_id", 7001u}}),
            "https://h/p?aid=123456&device_id=7001&qv_data=a");
  // A path that already ends in a question mark gets no second one. Booleans and null are written
  // as their JSON words.
  EXPECT_EQ(BuildUrl("https://h", "/p?", {{"b", true}, {"n", nullptr}}), "https://h/p?b=true&n=null&qv_data=a");
  // Values from headers must not add parameters or cut the URL.
  EXPECT_EQ(BuildUrl("https://h", "/p", {{"channel", "a&b=c #d"}, {"k y", "é"}}),
            "https://h/p?channel=a%26b%3Dc%20%23d&k%20y=%C3%A9&qv_data=a");
  // Letters, digits and the four marks - _ . ~ pass unescaped; the value here is the literal text,
  // not a range.
  EXPECT_EQ(BuildUrl("https://h", "/p", {{"v", "A-z_0.9~"}}), "https://h/p?v=A-z_0.9~&qv_data=a");
}

// Only 500 to 599 count as server errors, with or without a body. For other statuses the body
// decides: 404 or 302 with a text is a success, while 200 without one is an error that keeps 200
// as its code. 599 and 600 sit on either side of the upper limit.
TEST(ClassifyPost, SortsRepliesByStatusAndBody) {
  struct Case {
    PostResult in;
    bool ok;
    HttpError::Kind kind;
    int64_t code;
    std::string text;  // body on success, message on failure
  } cases[] = {
      {PostReply{200, "{}"}, true, {}, 0, "{}"},
      {PostReply{404, "nf"}, true, {}, 0, "nf"},
      {PostReply{302, "moved"}, true, {}, 0, "moved"},
      {PostReply{503, "busy"}, false, HttpError::Kind::kServer, 503, "busy"},
      {PostReply{500, std::nullopt}, false, HttpError::Kind::kServer, 500, ""},
      {PostReply{599, "x"}, false, HttpError::Kind::kServer, 599, "x"},
      {PostReply{600, "x"}, true, {}, 0, "x"},
      {PostReply{200, std::nullopt}, false, HttpError::Kind::kOther, 200, "no response data"},
      {PostReply{0, std::nullopt}, false, HttpError::Kind::kOther, 0, "no response data"},
      {std::unexpected(std::string("not implemented!")), false, HttpError::Kind::kOther, 0, "not implemented!"},
  };
  for (auto& c : cases) {
    auto r = ClassifyPost(c.in);
    // Must be an ASSERT, because the branches below read the value or the error, and reading the
    // one that is not there is undefined.
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*r, c.text);
    } else {
      EXPECT_EQ(r.error().kind, c.kind) << c.text;
      EXPECT_EQ(r.error().code, c.code) << c.text;
      EXPECT_EQ(r.error().message, c.text);
    }
  }
  EXPECT_EQ((HttpError{HttpError::Kind::kServer, 503, "busy"}.Display()), "Server error 503: busy");
}

class TransportTest : public ::testing::Test {
 protected:
  // Sets keys and the two log hosts but installs no client, so posts fail until a test calls
  // Answer.
  TransportTest() {
    auto k = tallyer_test::MakeTestKeys();
    config_.keys.header = k.header;
    config_.keys.secret = k.secret();
    config_.log_url = "https://log.test";
    config_.rtlog_url = "https://rt.test";
  }
  // Installs a client answering status and body, recording what it saw.
  void Answer(int64_t status, const char* body) {
    status_ = status;
    body_ = body;
    // The slot reads the response after the lambda has returned, so the lambda hands out the
    // address of a member and not of a local. The body is kept as a bare pointer, so callers of
    // Answer must pass text that outlives the post.
    slot_.Set([this](const char* url, const uint8_t* b, uint64_t len, const char* headers) {
      urls_.push_back(url);
      null_body_ = (b == nullptr);
      len_ = len;
      headers_ = headers;
      resp_ = {status_, body_};
      return &resp_;
    });
  }
  TransportConfig config_;
  HttpClientSlot slot_;
  int64_t status_ = 0;
  const char* body_ = "";
  HttpClientResponse resp_{};
  std::vector<std::string> urls_;
  bool null_body_ = false;
  uint64_t len_ = 0;
  std::string headers_;
};

TEST_F(TransportTest, UploadPackChecksTheAcknowledgement) {
  // Transport holds the slot by reference, so one object built here sees each client that Answer
  // installs later.
  Transport t(slot_, config_);
  struct Case {
    const char* reply;
    const char* error;  // null: accepted
  } cases[] = {
      {R"({"message":"success","server_time":5})", nullptr},
      {R"({"message":"fail"})", "check response message equals 'success' failed!"},
      {R"({"message":1})", "check response message equals 'success' failed!"},
      {R"({"code":0})", "no message in log response"},
      {R"([1,2])", "no message in log response"},
  };
  for (auto& c : cases) {
    Answer(200, c.reply);
    auto r = t.UploadPack(false, {{"aid", "1"}}, Json::object());
    if (!c.error) {
      ASSERT_TRUE(r) << c.reply;
      // The caller gets the whole parsed reply, not just the verdict on its message.
      EXPECT_EQ((*r)["server_time"], 5);
    } else {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.error().message, c.error);
      EXPECT_EQ(r.error().code, 0);
    }
  }
  // A reply that is not JSON fails with kOther despite status 200. The empty query keeps the
  // recorded URL free of parameters, so it can be compared whole.
  Answer(200, "not json");
  auto r = t.UploadPack(false, {}, Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpError::Kind::kOther);
  EXPECT_EQ(urls_.back(), "https://log.test/service/2/tallyer/");
  (void)t.UploadPack(true, {}, Json::object());
  EXPECT_EQ(urls_.back(), "https://rt.test/service/2/tallyer/");
}

// No client is installed here, so a post would fail with "not implemented!". Getting the host
// message instead shows that the host is checked before anything is posted.
TEST_F(TransportTest, EmptyHostsAndMissingClient) {
  TransportConfig none = config_;
  none.log_url.clear();
  none.rtlog_url.clear();
  Transport t(slot_, none);
  EXPECT_EQ(t.UploadPack(false, {}, Json::object()).error().message, "log host is empty");
  EXPECT_EQ(t.UploadPack(true, {}, Json::object()).error().message, "rtlog host is empty");
  Transport t2(slot_, config_);
  // The failure text of the slot arrives unchanged as the message of the HttpError.
  auto r = t2.SendRequest("https://log.test/x", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "not implemented!");
}

TEST_F(TransportTest, HostCallbackContract) {
  Answer(200, "{}");
  // The explicit length 11 takes the ten characters of the URL and the NUL after them; without a
  // length the string would stop before the NUL.
  EXPECT_FALSE(slot_.Post(std::string("https://h/\0x", 11), "body", "{}"));
  EXPECT_FALSE(slot_.Post("https://h/", "body", std::string("{\0}", 3)));
  EXPECT_TRUE(urls_.empty()) << "a text with NUL never reaches the host";

  // An empty body reaches the host as a null pointer with length 0, not as a pointer to an empty
  // text.
  auto r = slot_.Post("https://h/", "", "{}");
  ASSERT_TRUE(r);
  EXPECT_TRUE(null_body_);
  EXPECT_EQ(len_, 0u);
  Answer(200, "");
  r = slot_.Post("https://h/", "x", "{}");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->body) << "an empty reply text is no body";

  // A host that answers with null pointers is a failed post, not a crash.
  slot_.Set([](const char*, const uint8_t*, uint64_t, const char*) { return nullptr; });
  EXPECT_FALSE(slot_.Post("https://h/", "x", "{}"));
  // Static, so the lambda can name it without a capture and its address stays valid after the
  // call. The post itself counts as made here: there is a reply with a status, only without a
  // body.
  static HttpClientResponse null_body{200, nullptr};
  slot_.Set([](const char*, const uint8_t*, uint64_t, const char*) { return &null_body; });
  r = slot_.Post("https://h/", "x", "{}");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->body);
}

}  // namespace
}  // namespace tallyer
