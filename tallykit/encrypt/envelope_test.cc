/*
 * Checks sealed envelopes from the outside: their length, their freshness and whether a separate
 * decoder can open them. The first two tests seal plain strings directly, while the last sends
 * JSON through PrepareBody and hands the resulting bytes to node, which shares no code with the
 * sealing side. All of them take their keys from the same test key set.
 */
#include "tallykit/encrypt/envelope.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/json_text.h"
#include "tallykit/network/transport.h"
#include "tallykit/testsupport/harness.h"
#include "tallykit/util/gzip.h"
#include "tallykit/util/text.h"
#include "testing/run_command.h"

namespace tallyer {
namespace {

EnvelopeKeys TestEnvelopeKeys() {
  auto k = tallyer_test::MakeTestKeys();
  EnvelopeKeys e;
  e.header = k.header;
  e.secret = k.secret();
  return e;
}

bool HaveNode() { return zc::testing::RunCommand({"node", "-e", "0"}).status == 0; }

// An independent opener: node's own crypto and zlib.
constexpr const char* kNodeOpener = R"JS(
const crypto = require('crypto'), zlib = require('zlib'), fs = require('fs');
const body = fs.readFileSync(process.argv[1]);
const secret = Buffer.from(process.argv[2], 'hex');
const r = body.subarray(6, 38);
const k = crypto.createHash('sha512')
  .update(Buffer.concat([crypto.createHash('sha512').update(r).digest(), secret])).digest();
const d = crypto.createDecipheriv('aes-128-cbc', k.subarray(0, 16), k.subarray(16, 32));
const p = Buffer.concat([d.update(body.subarray(38)), d.final()]);
const z = p.subarray(64);
if (!crypto.createHash('sha512').update(z).digest().equals(p.subarray(0, 64))) process.exit(3);
process.stdout.write(JSON.stringify({header: body.subarray(0, 6).toString('hex'),
                                     text: zlib.gunzipSync(z).toString('utf8')}));
)JS";

TEST(Envelope, LengthFollowsThePaddedBlocks) {
  EnvelopeKeys keys = TestEnvelopeKeys();
  // The 38 fixed bytes are followed by the 64-byte digest and the text, padded to whole blocks.
  // With 10 bytes, 74 pads to 80 and gives 118. With 48, the sum 112 is already a multiple of 16,
  // so a whole block is added: 128 + 38 = 166.
  struct Case {
    size_t z_len;
    size_t sent;
  } cases[] = {{10, 118}, {48, 166}, {0, 118}, {15, 118}, {16, 134}};
  for (auto c : cases) {
    auto sealed = SealEnvelope(keys, std::string(c.z_len, 'z'));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), c.sent) << c.z_len;
    EXPECT_EQ(sealed->size(), 38 + 16 * ((64 + c.z_len) / 16 + 1));
  }
}

TEST(Envelope, FreshRandomEveryTimeSameHeader) {
  EnvelopeKeys keys = TestEnvelopeKeys();
  auto a = SealEnvelope(keys, "same");
  auto b = SealEnvelope(keys, "same");
  ASSERT_TRUE(a && b);
  // A new R changes the key and IV as well, so equal texts differ beyond the R field itself.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->substr(0, 6), b->substr(0, 6));
  EXPECT_EQ(a->substr(0, 6), std::string(reinterpret_cast<const char*>(keys.header.data()), 6));
}

TEST(Envelope, IndependentDecoderRecoversTheJson) {
  if (!HaveNode()) GTEST_SKIP() << "node is not installed";
  EnvelopeKeys keys = TestEnvelopeKeys();
  // The keys are deliberately unsorted and one value is not ASCII: the text expected at the end
  // has sorted keys and unescaped UTF-8.
  Json body = {{"magic_tag", "kq_tallyer"}, {"b", 1}, {"a", "\xc3\xa9t\xc3\xa9"}};
  auto prepared = PrepareBody(keys, body);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->headers_json,
            R"({"Content-Type":"application/octet-stream;qv-data=a","log-encode-type":"gzip"})");
  tallyer_test::TempDir dir;
  std::string path = dir / "body.bin";
  // The temporary stream closes at the end of this statement, so the file is complete before node
  // reads it.
  std::ofstream(path, std::ios::binary) << prepared->body;
  // With -e there is no script name in process.argv, so the path is argv[1] and the hex secret
  // argv[2].
  auto node = zc::testing::RunCommand({"node", "-e", kNodeOpener, path,
                                       HexEncode(std::string(reinterpret_cast<const char*>(keys.secret.data()), 64))});
  // Status 3 is the script's own sign that the digest did not match the decrypted text.
  ASSERT_EQ(node.status, 0) << "node could not open the envelope: " << node.err;
  Json result = base::ParseJsonText(node.out);
  EXPECT_EQ(result["header"], HexEncode(std::string(reinterpret_cast<const char*>(keys.header.data()), 6)));
  EXPECT_EQ(result["text"], R"({"a":"été","b":1,"magic_tag":"kq_tallyer"})");
}

}  // namespace
}  // namespace tallyer
