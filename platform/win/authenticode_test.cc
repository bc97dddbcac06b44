/*
 * Signs generated PE files with throwaway certificates and checks which signer names are read
 * back. The fixture writes an unsigned image into a temporary folder and signs it into a new file
 * beside it. The tests cover the choice of name, a nested second signature, and files whose
 * signature is absent, cut or damaged.
 */
#include "win/authenticode.h"

#include <gtest/gtest.h>

#include "testing/pe_writer.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"
#include "win/pe_image.h"

namespace win {
namespace {

using Subject = std::vector<std::pair<std::string, std::string>>;

std::unique_ptr<zc::testing::TestCa> Signer(const Subject& subject) {
  zc::testing::TestCa::Options options;
  options.leaf_names = {};
  options.leaf_subject = subject;
  return zc::testing::TestCa::Create(options);
}

class AuthenticodeTest : public testing::Test {
 protected:
  std::filesystem::path Unsigned(const std::string& name) {
    std::vector<uint8_t> bytes = zc::testing::WritePeWithProductName("Kalvo");
    return dir_.WriteFile(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // Appends to the whole input name, so app.exe becomes app.exe.signed.exe and, nested,
  // app.exe.signed.exe.nested.exe. The input stays in place, which lets a test compare the file
  // before and after.
  std::filesystem::path Sign(const std::filesystem::path& in, const zc::testing::TestCa& ca, bool nest = false) {
    std::filesystem::path out = in;
    out += nest ? ".nested.exe" : ".signed.exe";
    std::string error;
    // An ASSERT would not compile here, since it returns void from a function that returns a path.
    EXPECT_TRUE(zc::testing::SignPeFile(in, out, ca.leaf_cert_path(), ca.leaf_key_path(), nest, &error)) << error;
    return out;
  }
  zc::testing::ScopedTempDir dir_;
};

TEST_F(AuthenticodeTest, SimpleDisplayNameOfEachSigner) {
  // The subjects are chosen so that order of preference matters: CN wins over an O listed before
  // it, OU wins over O, and O or the e-mail address serves only when nothing better is there.
  struct Case {
    Subject subject;
    const char* name;
  } cases[] = {
      {{{"C", "DE"}, {"O", "Kalvo Software GmbH"}, {"CN", "Kalvo Software GmbH Code Signing"}},
       "Kalvo Software GmbH Code Signing"},
      {{{"O", "Kalvo Software GmbH"}}, "Kalvo Software GmbH"},
      {{{"O", "Kalvo"}, {"OU", "Kalvo Labs"}}, "Kalvo Labs"},
      {{{"emailAddress", "sign@kalvo.example"}}, "sign@kalvo.example"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::unique_ptr<zc::testing::TestCa> ca = Signer(c.subject);
    ASSERT_TRUE(ca);
    std::filesystem::path signed_file = Sign(Unsigned("app" + std::to_string(n++) + ".exe"), *ca);
    EXPECT_EQ(GetFileSignerNames(signed_file), std::vector<std::string>{c.name});
    EXPECT_EQ(GetFileProductName(signed_file), "Kalvo") << "signing keeps the version resource";
  }
}

TEST_F(AuthenticodeTest, OnlyTheDirectSignerOfTheFirstSignatureCounts) {
  std::unique_ptr<zc::testing::TestCa> first = Signer({{"CN", "Kalvo First"}});
  std::unique_ptr<zc::testing::TestCa> second = Signer({{"CN", "Kalvo Second"}});
  ASSERT_TRUE(first && second);
  std::filesystem::path once = Sign(Unsigned("app.exe"), *first);
  std::filesystem::path nested = Sign(once, *second, /*nest=*/true);
  // The growth shows that a second signature was added; without it the name check would also pass
  // on a file holding only the first.
  EXPECT_GT(std::filesystem::file_size(nested), std::filesystem::file_size(once));
  EXPECT_EQ(GetFileSignerNames(nested), std::vector<std::string>{"Kalvo First"});
  std::unique_ptr<CryptMsg> message = CryptMsg::QueryFile(nested);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->SignerCount(), 1u);
  // Index 1 is one past the only signer.
  EXPECT_EQ(GetSignerNameFromCryptMsg(*message, 1), "");
}

TEST_F(AuthenticodeTest, UnsignedTruncatedAndBrokenFilesHaveNoSigner) {
  std::unique_ptr<zc::testing::TestCa> ca = Signer({{"CN", "Kalvo"}});
  ASSERT_TRUE(ca);
  std::filesystem::path plain = Unsigned("app.exe");
  EXPECT_TRUE(GetFileSignerNames(plain).empty());
  EXPECT_FALSE(CryptMsg::QueryFile(plain));

  std::filesystem::path signed_file = Sign(plain, *ca);
  std::string bytes = zc::testing::ReadFileToString(signed_file);
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  std::optional<PeImage> image = PeImage::Parse(data);
  ASSERT_TRUE(image);
  // The table's address lets the cases below hit exact header fields: length in bytes 0 to 3,
  // revision in 4 and 5, type in 6 and 7, content from 8.
  const PeDataDirectory table = image->directory(kImageDirectoryEntrySecurity);
  ASSERT_GT(table.address, 0u);
  EXPECT_EQ(table.address % 8, 0u);

  // Each case changes one thing. Setting byte 5 turns revision 0x0200 into 0x0100, byte 6 turns
  // type 2 into 1, and 0x7f in byte 3 lifts the length to at least 0x7f000000. The garbage case
  // leaves the header intact, so the refusal has to come from decoding.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut inside the signature", bytes.substr(0, table.address + table.size / 2)},
      {"cut inside the certificate header", bytes.substr(0, table.address + 4)},
      {"wrong revision", [&] { std::string b = bytes; b[table.address + 5] = 0x01; return b; }()},
      {"wrong type", [&] { std::string b = bytes; b[table.address + 6] = 0x01; return b; }()},
      {"length beyond the table", [&] { std::string b = bytes; b[table.address + 3] = 0x7f; return b; }()},
      {"garbage content", [&] { std::string b = bytes; for (size_t i = table.address + 8; i < b.size(); ++i) b[i] = 'x'; return b; }()},
  };
  for (const Case& c : cases) {
    std::filesystem::path file = dir_.WriteFile("broken.exe", c.bytes);
    EXPECT_TRUE(GetFileSignerNames(file).empty()) << c.what;
  }
  EXPECT_TRUE(GetFileSignerNames("/nonexistent/app.exe").empty());
}

}  // namespace
}  // namespace win
