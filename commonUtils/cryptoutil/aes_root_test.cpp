// The device key file under the installation's home directory, inside the sandbox.
#include <gtest/gtest.h>

#include <filesystem>

#include "commonUtils/cryptoutil/aes.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace cryptoutil {
namespace {

// The path file has to be written before DeviceKeyPath is called, because the first call fixes the
// path for the rest of the process.
TEST(DeviceKeyFile, IsReadAtEveryCallSoALaterKeyIsUsedAtOnce) {
  QEN_REQUIRE_SANDBOX();
  qentest::WriteFile("/etc/qen-duvo.conf", "<paths><home>/opt/obrinth/qen-duvo</home></paths>");
  ASSERT_EQ(DeviceKeyPath(), "/opt/obrinth/qen-duvo/.aes_keys/aes_key.bin");
  EXPECT_EQ(AESEncryptString("token", "").err.Text(),
            "cryptoutil.AESEncryptString: getAESKey: failed to find aes encryption key");

  std::filesystem::create_directories("/opt/obrinth/qen-duvo/.aes_keys");
  // Sixty-four bytes is the one size getAESKey accepts. The failed call above left nothing behind:
  // only the path is kept, so the next encryption finds the new file.
  qentest::WriteFile(DeviceKeyPath(), std::string(64, 'c'));
  auto [cipher, err] = AESEncryptString("token", "");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(AESDecryptString(cipher, "").value, "token");
}

}  // namespace
}  // namespace cryptoutil
