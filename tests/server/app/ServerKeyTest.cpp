#include "server/app/ServerKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/PublicKeyText.h"
#include "tests/support/TempDir.h"

namespace ondavox::test {

using server::ServerKey;
namespace {

class ServerKeyTest : public testing::Test {
 protected:
  StatusOr<ServerKey> Load() { return ServerKey::LoadOrCreate(dir_.path().string()); }
  static unsigned ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // Expects Load to refuse with a message naming |file|, and the folder's files unchanged.
  void ExpectRefusalNaming(const std::string& file) {
    const std::string keyBefore = ReadFile(keyPath_);
    const std::string publicBefore = ReadFile(publicPath_);
    const bool keyExisted = std::filesystem::exists(keyPath_);
    const StatusOr<ServerKey> key = Load();
    ASSERT_FALSE(key.ok());
    EXPECT_NE(key.status().message().find(file), std::string::npos) << key.status().message();
    EXPECT_EQ(ReadFile(keyPath_), keyBefore);
    EXPECT_EQ(ReadFile(publicPath_), publicBefore);
    EXPECT_EQ(std::filesystem::exists(keyPath_), keyExisted);
  }

  TempDir dir_;
  const std::string keyPath_ = dir_.File("server.key");
  const std::string publicPath_ = dir_.File("server.pub");
};

TEST_F(ServerKeyTest, FirstLoadMakesAPrivatePairThatLaterLoadsRead) {
  const StatusOr<ServerKey> made = Load();
  ASSERT_TRUE(made.ok()) << made.status().message();
  EXPECT_EQ(made->seed().size(), 32u);
  EXPECT_EQ(ModeOf(keyPath_), 0600u);
  EXPECT_EQ(ModeOf(publicPath_) & 0044, 0044u) << "server.pub is for everyone to copy";
  EXPECT_EQ(ReadFile(publicPath_), made->PublicKeyText() + "\n");
  EXPECT_EQ(DecodePublicKey(made->PublicKeyText()), made->publicKey());
  EXPECT_EQ(ReadFile(keyPath_).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

  const StatusOr<ServerKey> again = Load();
  ASSERT_TRUE(again.ok()) << again.status().message();
  EXPECT_EQ(again->seed(), made->seed());
  EXPECT_EQ(again->Fingerprint(), made->Fingerprint());

  // A lost server.pub is written again from server.key.
  std::filesystem::remove(publicPath_);
  const StatusOr<ServerKey> rewritten = Load();
  ASSERT_TRUE(rewritten.ok()) << rewritten.status().message();
  EXPECT_EQ(rewritten->seed(), made->seed());
  EXPECT_EQ(ReadFile(publicPath_), made->PublicKeyText() + "\n");
}

TEST_F(ServerKeyTest, AKeyThatMayNotBeTheServersIsRefusedNamingItsFileAndNeverReplaced) {
  ASSERT_TRUE(Load().ok());
  ::chmod(keyPath_.c_str(), 0640);
  ExpectRefusalNaming(keyPath_);
  EXPECT_EQ(ModeOf(keyPath_), 0640u) << "the operator decides, not the server";
  ::chmod(keyPath_.c_str(), 0600);

  WriteFile(publicPath_, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n");
  ExpectRefusalNaming(publicPath_);

  // A server.pub alone: its key was lost, and no other one may take its place.
  std::filesystem::remove(keyPath_);
  ExpectRefusalNaming(keyPath_);
}

}  // namespace
}  // namespace ondavox::test
