#include "win/cert_store.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>

#include "testing/test_ca.h"
#include "win/cert_trust_source.h"
#include "win/test_support.h"

namespace win {
namespace {

using testing::MachineRootForTest;
using zc::testing::TestCa;

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

CertContext Make(const std::string& common_name) {
  TestCa::Options options;
  options.common_name = common_name;
  auto ca = TestCa::Create(options);
  EXPECT_TRUE(ca);
  std::optional<CertContext> cert = CertCreateContext(Bytes(ca->ca_cert_pem()));
  EXPECT_TRUE(cert);
  return cert.value_or(CertContext{});
}

std::vector<std::string> Names(const CertStore& store) {
  std::vector<std::string> names;
  for (const CertContext& cert : store.Certificates()) names.push_back(CertGetSimpleDisplayName(cert));
  return names;
}

TEST(CertStoreTest, ReadsEveryEncodingTheQueryOffers) {
  auto ca = TestCa::Create();
  ASSERT_TRUE(ca);
  const std::string pem = ca->ca_cert_pem();
  const std::string der = zc::testing::CertPemToDer(pem);
  // The PKCS #7 carries the leaf first: its first certificate is taken.
  const std::string p7 = zc::testing::CertPemToPkcs7Der(ca->leaf_cert_pem() + pem);
  ASSERT_FALSE(der.empty());
  ASSERT_FALSE(p7.empty());
  std::optional<CertContext> from_der = CertCreateContext(Bytes(der));
  ASSERT_TRUE(from_der);
  EXPECT_EQ(from_der->der, std::vector<uint8_t>(der.begin(), der.end()));
  EXPECT_EQ(from_der->thumbprint.size(), 40u);
  std::optional<CertContext> from_pem = CertCreateContext(Bytes("junk before\n" + pem));
  ASSERT_TRUE(from_pem);
  EXPECT_EQ(from_pem->thumbprint, from_der->thumbprint);
  std::optional<CertContext> from_p7 = CertCreateContext(Bytes(p7));
  ASSERT_TRUE(from_p7);
  EXPECT_EQ(CertGetSimpleDisplayName(*from_p7), "localhost");
  std::string b64(4 * ((p7.size() + 2) / 3) + 1, '\0');
  b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                                 reinterpret_cast<const unsigned char*>(p7.data()),
                                                 static_cast<int>(p7.size()))));
  std::string lines;
  for (size_t at = 0; at < b64.size(); at += 64) lines += b64.substr(at, 64) + "\n";
  std::optional<CertContext> from_p7_pem =
      CertCreateContext(Bytes("-----BEGIN PKCS7-----\n" + lines + "-----END PKCS7-----\n"));
  ASSERT_TRUE(from_p7_pem);
  EXPECT_EQ(from_p7_pem->thumbprint, from_p7->thumbprint);

  for (const std::string& bad : {std::string(), std::string("not a certificate"), der.substr(0, der.size() / 2),
                                 std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")}) {
    EXPECT_FALSE(CertCreateContext(Bytes(bad))) << bad.size();
  }
}

TEST(CertStoreTest, SimpleDisplayNameOrder) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> subject;
    const char* name;
  } cases[] = {
      {{{"O", "Kalvo"}, {"OU", "Net"}, {"CN", "Leaf"}}, "Leaf"},
      {{{"O", "Kalvo"}, {"OU", "Net"}}, "Net"},  // OU before O, unlike the network layer
      {{{"C", "DE"}, {"O", "Kalvo"}}, "Kalvo"},
      {{{"emailAddress", "a@b.test"}}, "a@b.test"},
      {{{"CN", "Корневой центр"}}, "Корневой центр"},
  };
  for (const Case& c : cases) {
    TestCa::Options options;
    options.leaf_subject = c.subject;
    auto ca = TestCa::Create(options);
    ASSERT_TRUE(ca);
    std::optional<CertContext> cert = CertCreateContext(Bytes(ca->leaf_cert_pem()));
    ASSERT_TRUE(cert);
    EXPECT_EQ(CertGetSimpleDisplayName(*cert), c.name);
  }
}

TEST(CertStoreTest, AddListDeleteInFileNameOrder) {
  MachineRootForTest root;
  EXPECT_FALSE(CertStore::OpenCurrentUser("ROOT", CertStore::OpenMode::kOpenExisting));
  DWORD error = 0;
  EXPECT_FALSE(CertStore::OpenCurrentUser("../CA", CertStore::OpenMode::kOpenAlways, &error));
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CertStore::OpenCurrentUser("", CertStore::OpenMode::kOpenAlways, &error));
  CertStore::OpenCurrentUser("Root", CertStore::OpenMode::kOpenExisting, &error);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

  auto store = CertStore::OpenCurrentUser("root", CertStore::OpenMode::kOpenAlways, &error);
  ASSERT_TRUE(store);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(store->directory(), root.path() / "certstores/CurrentUser/ROOT");
  CertContext a = Make("Alpha"), b = Make("Beta");
  ASSERT_EQ(store->Add(a), 0u);
  ASSERT_EQ(store->Add(b), 0u);
  EXPECT_EQ(store->Add(a), static_cast<DWORD>(CRYPT_E_EXISTS));
  EXPECT_TRUE(std::filesystem::exists(store->directory() / (a.thumbprint + ".cer")));

  auto again = CertStore::OpenCurrentUser("ROOT", CertStore::OpenMode::kOpenExisting);
  ASSERT_TRUE(again);
  std::vector<std::string> expected = a.thumbprint < b.thumbprint
                                          ? std::vector<std::string>{"Alpha", "Beta"}
                                          : std::vector<std::string>{"Beta", "Alpha"};
  EXPECT_EQ(Names(*again), expected);
  EXPECT_EQ(again->Certificates()[0].der.size(), (a.thumbprint < b.thumbprint ? a : b).der.size());

  EXPECT_EQ(again->Delete(a), 0u);
  EXPECT_EQ(again->Delete(a), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  EXPECT_EQ(Names(*again), std::vector<std::string>{"Beta"});
  // The other store is another directory.
  auto ca_store = CertStore::OpenCurrentUser("CA", CertStore::OpenMode::kOpenAlways);
  ASSERT_TRUE(ca_store);
  EXPECT_TRUE(ca_store->Certificates().empty());
}

TEST(CertStoreTest, FixtureFilesCopiedInUnderAnyName) {
  MachineRootForTest root;
  CertContext a = Make("Copied In");
  root.WriteFile("certstores/CurrentUser/ROOT/0-first.cer", std::string(a.der.begin(), a.der.end()));
  root.WriteFile("certstores/CurrentUser/ROOT/1-broken.cer", "not DER");
  root.WriteFile("certstores/CurrentUser/ROOT/notes.txt", "ignored");
  auto store = CertStore::OpenCurrentUser("ROOT", CertStore::OpenMode::kOpenExisting);
  ASSERT_TRUE(store);
  EXPECT_EQ(Names(*store), std::vector<std::string>{"Copied In"});
  EXPECT_EQ(store->Add(a), static_cast<DWORD>(CRYPT_E_EXISTS));
  EXPECT_EQ(store->Delete(a), 0u);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "certstores/CurrentUser/ROOT/0-first.cer"));
}

TEST(CertStoreTest, SubjectSearchIsACaseInsensitiveSubstringOfTheValues) {
  MachineRootForTest root;
  auto store = CertStore::OpenCurrentUser("ROOT", CertStore::OpenMode::kOpenAlways);
  ASSERT_TRUE(store);
  CertContext cyrillic = Make("Корневой Центр Kalvo");
  ASSERT_EQ(store->Add(cyrillic), 0u);
  struct Case {
    const char* text;
    bool found;
  } cases[] = {
      {"kalvo", true}, {"КОРНЕВОЙ", true}, {"центр k", true}, {"Kalvo Root", false}, {"CN=", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store->FindBySubjectString(c.text).has_value(), c.found) << c.text;
  }
}

TEST(CertStoreTest, TrustSourceServesTheRootStoreOnly) {
  MachineRootForTest root;
  auto source = MakeCertStoreTrustSource();
  EXPECT_TRUE(source->GetExtraRootCertificates().empty());
  CertContext r = Make("Root One"), c = Make("Intermediate");
  ASSERT_EQ(CertStore::OpenCurrentUser("CA", CertStore::OpenMode::kOpenAlways)->Add(c), 0u);
  EXPECT_TRUE(source->GetExtraRootCertificates().empty());
  ASSERT_EQ(CertStore::OpenCurrentUser("ROOT", CertStore::OpenMode::kOpenAlways)->Add(r), 0u);
  std::vector<std::string> roots = source->GetExtraRootCertificates();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0], std::string(r.der.begin(), r.der.end()));
}

}  // namespace
}  // namespace win
