#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fcast/engine/Ed25519.h"
#include "tests/support/TempDir.h"

namespace ondavox::fcast {
namespace {

using test::TempDir;
using test::WriteFile;

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Ed25519, GivesTheKnownKeyAndSignatureOfASeedAndReadsBackItsPem) {
  // The first known-answer case of the Ed25519 definition: its seed, public key and the
  // signature of the empty message.
  const std::vector<std::uint8_t> seed =
      FromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::vector<std::uint8_t> publicKey =
      FromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::vector<std::uint8_t> signature = FromHex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
      "b46bd25bf5f0595bbe24655141438e7a100b");
  StatusOr<Ed25519Key> key = Ed25519Key::FromSeed(seed);
  ASSERT_TRUE(key.ok()) << key.status().message();
  const Ed25519PublicKey got = key->PublicKey();
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), publicKey);
  const Ed25519Signature signed_ = key->Sign({});
  EXPECT_EQ(std::vector<std::uint8_t>(signed_.begin(), signed_.end()), signature);
  EXPECT_TRUE(Ed25519Verify(publicKey, {}, signature));

  TempDir dir;
  WriteFile(dir.path() / "server.key", key->Pem());
  StatusOr<Ed25519Key> read = Ed25519Key::ReadPem(dir.File("server.key"));
  ASSERT_TRUE(read.ok()) << read.status().message();
  const auto readSeed = read->Seed();
  EXPECT_EQ(std::vector<std::uint8_t>(readSeed.begin(), readSeed.end()), seed);
  EXPECT_EQ(read->PublicKey(), got);
}

TEST(Ed25519, RefusesAnotherKeyAChangedMessageOrSignatureAndWhatIsNotAKey) {
  StatusOr<Ed25519Key> key = Ed25519Key::Generate();
  StatusOr<Ed25519Key> other = Ed25519Key::Generate();
  ASSERT_TRUE(key.ok() && other.ok());
  const std::string message = "descriptor bytes";
  Ed25519Signature signature = key->Sign(Bytes(message));
  EXPECT_TRUE(Ed25519Verify(key->PublicKey(), Bytes(message), signature));
  EXPECT_FALSE(Ed25519Verify(other->PublicKey(), Bytes(message), signature));
  EXPECT_FALSE(Ed25519Verify(key->PublicKey(), Bytes("descriptor bytez"), signature));
  signature[10] ^= 1;
  EXPECT_FALSE(Ed25519Verify(key->PublicKey(), Bytes(message), signature));

  EXPECT_FALSE(Ed25519Key::FromSeed(std::vector<std::uint8_t>(31)).ok());
  TempDir dir;
  EXPECT_FALSE(Ed25519Key::ReadPem(dir.File("missing.key")).ok());
  WriteFile(dir.path() / "text.key", "-----BEGIN PRIVATE KEY-----\nnot base64\n");
  EXPECT_FALSE(Ed25519Key::ReadPem(dir.File("text.key")).ok());
}

}  // namespace
}  // namespace ondavox::fcast
