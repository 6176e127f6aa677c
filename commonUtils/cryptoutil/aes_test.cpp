#include "commonUtils/cryptoutil/aes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "commonUtils/cryptoutil/aes_internal.h"
#include "commonUtils/cryptoutil/encoding.h"
#include "commonUtils/processutil/process.h"
#include "logger/logger.h"
#include "tests/support/files.h"

namespace cryptoutil {
namespace {

const std::string kFixtureKeyFile = (std::filesystem::path(__FILE__).parent_path() / "testdata/aes_key.bin").string();
// Worked out once for the fixture key file, independently of this code. Never changes: what
// one version stores, every later one must read.
constexpr char kSaltText[] = "3fff43f43a14cda61c92a5cd34b96eb23ca74816a2e16c3aa27ce2a6c86f2935";
constexpr char kFixturePassphrase[] = "50d608d7f57b1ae20387117ad52761d505535b6b98228f6ffa525fe51d8f5a4e";
constexpr char kFixtureAESKey[] = "a317a28b730efa03bb4e82361957bb1059a4196be3ce8b2014ba75d0273c607d";

// `openssl enc -aes-256-cbc` with the fixture's AES key, input from a file.
std::string OpenSSLEnc(const qentest::TempDir& dir, bool decrypt, const std::string& iv, const std::string& input,
                       bool noPadding = false) {
  const std::string in = dir / "openssl.in";
  qentest::WriteFile(in, input);
  processutil::Process openssl;
  openssl.AppPath = "openssl";
  openssl.Args = {"enc", decrypt ? "-d" : "-e", "-aes-256-cbc", "-K", kFixtureAESKey, "-iv", iv, "-in", in};
  if (noPadding) openssl.Args.push_back("-nopad");
  auto [out, errOut, err, exitCode] = openssl.Run();
  EXPECT_FALSE(err) << err.Text() << errOut;
  return out;
}

TEST(DeviceKey, PassphraseOfTheFixtureKeyFile) {
  EXPECT_EQ(detail::getKeySalt(), kSaltText);
  auto [passphrase, err] = detail::getAESKey(kFixtureKeyFile);
  EXPECT_FALSE(err);
  EXPECT_EQ(passphrase, kFixturePassphrase);
  EXPECT_EQ(detail::xorBytes("ab", "abc").err.Text(), "xorBytes: input slices must have the same length");
  EXPECT_TRUE(DeviceKeyPath().ends_with("/.aes_keys/aes_key.bin")) << DeviceKeyPath();
}

TEST(AES, MatchesTheOpensslCommandInBothDirections) {
  qentest::TempDir dir;
  for (const size_t length : {0u, 1u, 15u, 16u, 17u, 33u}) {
    SCOPED_TRACE(length);
    std::string plain;
    for (size_t i = 0; i < length; ++i) plain += static_cast<char>('a' + i % 26);

    auto [cipher, err] = detail::EncryptString(plain, "", kFixtureKeyFile);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(cipher.size(), length == 0 ? 32 : 32 + 32 * (length / 16 + 1));
    EXPECT_EQ(cipher, HexEncode(HexDecode(cipher).value)) << "lower-case hexadecimal";
    const std::string body = HexDecode(cipher.substr(32)).value;
    // The empty text is the IV alone, with no padding block to take off.
    EXPECT_EQ(OpenSSLEnc(dir, true, cipher.substr(0, 32), body, length == 0), plain);

    const std::string iv = "000102030405060708090a0b0c0d0e0f";
    const std::string theirs = iv + HexEncode(OpenSSLEnc(dir, false, iv, plain));
    auto [back, backErr] = detail::DecryptString(theirs, "", kFixtureKeyFile);
    EXPECT_FALSE(backErr) << backErr.Text();
    EXPECT_EQ(back, plain);
  }
}

TEST(AES, RandomIVAndEitherCase) {
  auto first = detail::EncryptString("secret token", "", kFixtureKeyFile);
  auto second = detail::EncryptString("secret token", "", kFixtureKeyFile);
  ASSERT_FALSE(first.err || second.err);
  EXPECT_NE(first.value, second.value);
  std::string upper = second.value;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(detail::DecryptString(first.value, "", kFixtureKeyFile).value, "secret token");
  EXPECT_EQ(detail::DecryptString(upper, "", kFixtureKeyFile).value, "secret token");
}

TEST(AES, OwnKeyTextNeedsNoKeyFile) {
  auto [cipher, err] = AESEncryptString("payload", "caller key");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(AESDecryptString(cipher, "caller key").value, "payload");
  // The format has no integrity check: with a random IV about one wrong key in 256 still ends
  // in valid-looking padding, but it never gives the text back.
  const auto wrong = AESDecryptString(cipher, "other key");
  EXPECT_TRUE(wrong.err || wrong.value != "payload");
}

TEST(AES, KeyFileProblems) {
  qentest::TempDir dir;
  const std::string shortKey = dir / "63.bin";
  const std::string longKey = dir / "65.bin";
  qentest::WriteFile(shortKey, std::string(63, 'a'));
  qentest::WriteFile(longKey, std::string(65, 'a'));
  // What the service account can plant in its key folder for root to read: a link to a good
  // key elsewhere, a FIFO that would block the reader, a huge file, a folder.
  const std::string link = dir / "link.bin";
  const std::string fifo = dir / "fifo.bin";
  const std::string huge = dir / "huge.bin";
  const std::string folder = dir / "folder.bin";
  ASSERT_EQ(symlink(std::filesystem::absolute(kFixtureKeyFile).c_str(), link.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  qentest::WriteFile(huge, std::string(8 << 20, 'a'));
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const struct {
    std::string keyFile, message;
  } cases[] = {
      {dir / "absent.bin", "getAESKey: failed to find aes encryption key"},
      {shortKey, "getAESKey: invalid key size"},
      {longKey, "getAESKey: invalid key size"},
      {huge, "getAESKey: invalid key size"},
      {link, "getAESKey: opening the file: Too many levels of symbolic links"},
      {fifo, "getAESKey: opening the file: fifo.bin is not a regular file"},
      {folder, "getAESKey: opening the file: folder.bin is not a regular file"},
  };
  for (const auto& c : cases) {
    auto [cipher, err] = detail::EncryptString("x", "", c.keyFile);
    EXPECT_EQ(err.Text(), "cryptoutil.AESEncryptString: " + c.message);
    EXPECT_EQ(cipher, "");
    EXPECT_EQ(detail::DecryptString(std::string(64, '0'), "", c.keyFile).err.Text(),
              "cryptoutil.AESDecryptString: " + c.message);
  }
}

TEST(AES, UnreadableCipherTexts) {
  qentest::TempDir dir;
  const std::string otherKey = dir / "other.bin";
  qentest::WriteFile(otherKey, std::string(64, 'b'));
  // A fixed IV keeps the damaged and foreign-key results the same on every run.
  const std::string iv = "0f0e0d0c0b0a09080706050403020100";
  const std::string good = iv + HexEncode(OpenSSLEnc(dir, false, iv, "a secret of some length"));
  ASSERT_EQ(detail::DecryptString(good, "", kFixtureKeyFile).value, "a secret of some length");
  std::string damaged = good;
  damaged[damaged.size() - 1] = damaged.back() == '0' ? '1' : '0';
  const struct {
    std::string cipher, keyFile, message;
  } cases[] = {
      {"not hex", kFixtureKeyFile, "decoding the hexadecimal text: odd length of hexadecimal text"},
      {std::string(24, '0'), kFixtureKeyFile, "decryptBuffer: input too short to be an AES256 encrypted string"},
      {std::string(40, '0'), kFixtureKeyFile, "decryptBuffer: input is not a whole number of AES blocks"},
      {damaged, kFixtureKeyFile, "unpad: Invalid padded text"},
      {good, otherKey, "unpad: Invalid padded text"},
  };
  for (const auto& c : cases) {
    auto [plain, err] = detail::DecryptString(c.cipher, "", c.keyFile);
    EXPECT_EQ(err.Text(), "cryptoutil.AESDecryptString: " + c.message) << c.cipher;
    EXPECT_EQ(plain, "");
  }
}

// Blocks whose last byte is no valid count, or a count whose bytes disagree, encrypted as they
// stand: each fails; only the disagreeing count writes the log line.
TEST(AES, BadPaddingIsAnErrorAndADisagreeingCountIsLogged) {
  qentest::TempDir dir;
  logger::Initialize("aestest", 1, 1, 1, 30, dir.Path().string());
  const std::string iv = "00112233445566778899aabbccddeeff";
  const struct {
    std::string block;
    int logLines;
  } cases[] = {
      {std::string(15, 'a') + '\x00', 0},
      {std::string(15, 'a') + '\x11', 0},
      {std::string(13, 'a') + "\x03\x03\x02", 1},
      {std::string(14, 'a') + "\x03\x03", 1},
  };
  int expectedLines = 0;
  for (const auto& c : cases) {
    const std::string cipher = iv + HexEncode(OpenSSLEnc(dir, false, iv, c.block, true));
    auto [plain, err] = detail::DecryptString(cipher, "", kFixtureKeyFile);
    EXPECT_EQ(err.Text(), "cryptoutil.AESDecryptString: unpad: Invalid padded text") << HexEncode(c.block);
    EXPECT_EQ(plain, "");
    expectedLines += c.logLines;
    const std::string log = qentest::ReadFile(dir / "aestest.log");
    int lines = 0;
    for (size_t at = log.find("unpad : Invalid padded text"); at != std::string::npos;
         at = log.find("unpad : Invalid padded text", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, expectedLines) << HexEncode(c.block) << "\n" << log;
  }
  logger::Close();
}

}  // namespace
}  // namespace cryptoutil
