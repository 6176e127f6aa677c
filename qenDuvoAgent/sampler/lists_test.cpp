// The readers and summaries behind the list kinds: desktop entries, tab-separated records,
// snap sizes, and certificates made by openssl compared with what openssl tells of them.
#include <gtest/gtest.h>

#include "qenDuvoAgent/sampler/applist.h"
#include "qenDuvoAgent/sampler/certfixtures.h"
#include "qenDuvoAgent/sampler/certlist.h"
#include "qenDuvoAgent/sampler/desktopentry.h"
#include "qenDuvoAgent/sampler/tabrecords.h"
#include "qenDuvoAgent/sampler/text.h"
#include "qenDuvoAgent/sampler/x509summary.h"

namespace sampler {
namespace {

TEST(DesktopEntry, KeysOfTheSectionAndBooleans) {
  // The sample packs the tolerant cases together: blanks around the equals sign and after the
  // value are dropped, the carriage return before a line end goes too, and a semicolon starts a
  // comment only at the head of a line, so Exec keeps its tail.
  auto [entry, err] = desktopEntry::Parse(
      "# comment\n[Desktop Entry]\nName = Text Editor \nExec=/usr/bin/edit --new-window %U ; not a comment\n"
      "NoDisplay=Yes\n; comment\n\n[Desktop Action new]\nName=New\r\nHidden=off\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(entry.Value("Desktop Entry", "Name"), "Text Editor");
  EXPECT_EQ(entry.Value("Desktop Entry", "Exec"), "/usr/bin/edit --new-window %U ; not a comment");
  EXPECT_EQ(entry.Value("Desktop Action new", "Name"), "New");
  EXPECT_EQ(entry.Value("Desktop Entry", "name"), "");  // letter case counts
  EXPECT_EQ(entry.Value("Absent", "Name"), "");
  // Boolean words are matched without regard to case, as "Yes" shows, and an absent key reads as
  // false.
  EXPECT_TRUE(entry.True("Desktop Entry", "NoDisplay"));
  EXPECT_FALSE(entry.True("Desktop Action new", "Hidden"));
  EXPECT_FALSE(entry.True("Desktop Entry", "Absent"));

  // Errors count lines from 1 and quote the offending line.
  EXPECT_EQ(desktopEntry::Parse("[Desktop Entry]\nName=x\njust words\n").err.Text(),
            "line 3: key-value delimiter not found: just words");
  EXPECT_EQ(desktopEntry::Parse("[Desktop Entry\n").err.Text(), "line 1: unclosed section: [Desktop Entry");
  EXPECT_TRUE(desktopEntry::Parse("=value\n").err);
}

TEST(TabRecords, CSVRulesWithTabs) {
  const struct {
    const char* text;
    std::vector<std::vector<std::string>> records;
    const char* err;
  } cases[] = {
      {"Name  Version\ncore  16\n", {{"Name  Version"}, {"core  16"}}, ""},
      {"a\tb\n\n\nc\r\n", {{"a", "b"}, {"c"}}, ""},
      {"\"x\ty\"\"z\"\tw\n", {{"x\ty\"z", "w"}}, ""},
      {"\"two\nlines\"\n", {{"two\nlines"}}, ""},
      {"a\"b\n", {}, "parse error on line 1, column 2: bare \" in non-quoted-field"},
      {"\"open\n", {}, "parse error on line 2, column 1: extraneous or missing \" in quoted-field"},
      {"\"a\"b\n", {}, "parse error on line 1, column 1: extraneous or missing \" in quoted-field"},
  };
  for (const auto& c : cases) {
    auto [records, err] = ReadTabRecords(c.text);
    EXPECT_EQ(err.Text(), c.err) << c.text;
    // Records are compared only on success, so the empty lists in the failing rows say nothing
    // about what comes back beside an error.
    if (!err) {
      EXPECT_EQ(records, c.records) << c.text;
    }
  }
  // Runs of spaces and tabs count as one separator, and those at either end produce no empty
  // words.
  EXPECT_EQ(Words("  installed:   2.61.3\t(21429) 49MB  "),
            (std::vector<std::string>{"installed:", "2.61.3", "(21429)", "49MB"}));
}

TEST(SnapSize, DigitsTimesTheUnit) {
  // Only the whole number before a point counts, so 1.5GB gives one times 1073741824. An unmatched
  // unit such as kB leaves the digits unscaled. Zero stands for no digits, for digits too large
  // for 64 bits, and for a product that overflows: 9000000000000 fits by itself, but not once
  // multiplied by 1073741824.
  const struct {
    const char* text;
    int64_t bytes;
  } cases[] = {
      {"49MB", 49 * int64_t{1048576}}, {"3GB", 3 * int64_t{1073741824}},  // beyond 32 bits, whole
      {"1.5GB", 1073741824},           {"12kB", 12},                     // the unit test is case-sensitive
      {"512KB", 524288},               {"7", 7},
      {"MB", 0},                       {"99999999999999999999MB", 0},
      {"9000000000000GB", 0},          // past 64 bits
  };
  for (const auto& c : cases) EXPECT_EQ(parseSnapSize(c.text), c.bytes) << c.text;
}

// The fixture is built anew for each test, so tests can reuse the file name "c" without meeting
// each other's certificates.
class Certificates : public ::testing::Test {
 protected:
  // The summary of the first block of the file.
  CertificateSummary Summary(const std::string& file) {
    const auto blocks = DecodePEMBlocks(qentest::ReadFile(file));
    EXPECT_FALSE(blocks.empty());
    // ASSERT macros need a function returning void, so this return is what keeps front() from
    // being called on an empty vector.
    if (blocks.empty()) return {};
    auto [summary, err] = SummarizeCertificate(blocks.front().bytes);
    EXPECT_FALSE(err) << err.Text();
    return summary;
  }
  qentest::TempDir dir_;
};

TEST_F(Certificates, SubjectsInTheFixedOrderWithEscapes) {
  // Expected subjects run from CN down to C whatever the input order, and repeated attributes are
  // joined by a plus sign, B before A as given. A hash is escaped at the start of a value, a blank
  // at its start or end. The hexadecimal form includes the DER tag and length, so five characters
  // become seven bytes.
  const struct {
    const char* subj;
    const char* subject;
  } cases[] = {
      {"/C=US/O=Example/CN=Device 7", "CN=Device 7,O=Example,C=US"},
      // Several values of one attribute in certificate order, and every named attribute, whatever
      // the order given.
      {"/C=DE/ST=Bavaria/L=Munich/street=Main St 1/postalCode=80331/O=Org/OU=B/OU=A/CN=host/serialNumber=42",
       "SERIALNUMBER=42,CN=host,OU=B+OU=A,O=Org,POSTALCODE=80331,STREET=Main St 1,L=Munich,ST=Bavaria,C=DE"},
      {"/CN=a\\,b\\+c\"d\\\\e<f>g;h", "CN=a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h"},
      {"/CN=#lead/O= blanks ", "CN=\\#lead,O=\\ blanks\\ "},
      // Others by object identifier with their DER value in hexadecimal (IA5String "a@b.c").
      {"/CN=x/emailAddress=a@b.c", "CN=x,1.2.840.113549.1.9.1=#1605614062" "2e63"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string file = testing::MakeCertificate(dir_.Path(), "c", c.subj);
    EXPECT_EQ(Summary(file).subject, c.subject) << c.subj;
  }
  // Where openssl's order is the reverse of the certificate's, both agree.
  const std::string plain = testing::MakeCertificate(dir_.Path(), "plain", "/C=US/O=Example/OU=Ops/CN=Device 7");
  EXPECT_EQ(Summary(plain).subject, testing::OpenSSLSubject(plain));
}

TEST_F(Certificates, ThumbprintIsOpenSSLsSHA1) {
  const std::string file = testing::MakeCertificate(dir_.Path(), "c", "/CN=thumb");
  const std::string thumbprint = Summary(file).thumbprint;
  // SHA-1 has 20 bytes, hence 40 hexadecimal digits without separators. The size check also stops
  // two empty strings from passing as equal.
  EXPECT_EQ(thumbprint.size(), 40u);
  EXPECT_EQ(thumbprint, testing::OpenSSLThumbprint(file));
}

TEST_F(Certificates, IdentityFromKeyUsageExtendedUsageOrCommonName) {
  // The rows without a common name isolate the usages: any one of the four marked true is enough,
  // while keyCertSign or serverAuth alone is not. The root CA passes through its name, since its
  // usages would not qualify it.
  const struct {
    const char* subj;
    std::vector<std::string> extensions;
    bool identity;
  } cases[] = {
      {"/CN=Root CA", {"keyUsage=critical,keyCertSign,cRLSign"}, true},  // a CA with a common name
      {"/O=No Name", {}, false},
      {"/O=No Name", {"keyUsage=keyCertSign"}, false},
      {"/O=No Name", {"keyUsage=digitalSignature"}, true},
      {"/O=No Name", {"keyUsage=keyEncipherment"}, true},
      {"/O=No Name", {"extendedKeyUsage=clientAuth"}, true},
      {"/O=No Name", {"extendedKeyUsage=emailProtection"}, true},
      {"/O=No Name", {"extendedKeyUsage=serverAuth"}, false},
  };
  for (const auto& c : cases) {
    const std::string file = testing::MakeCertificate(dir_.Path(), "c", c.subj, c.extensions);
    EXPECT_EQ(Summary(file).isIdentity, c.identity) << c.subj << " " << ::testing::PrintToString(c.extensions);
  }
}

TEST_F(Certificates, BlocksOfEveryLabelAndBrokenOnes) {
  const std::string file = testing::MakeCertificate(dir_.Path(), "c", "/CN=blocks");
  const std::string key = qentest::ReadFile(dir_ / "c.key");
  const std::string certificate = qentest::ReadFile(file);
  const auto blocks = DecodePEMBlocks("leading text\n" + key + certificate + "trailing");
  // An assertion that stops the test, because the lines below index both blocks.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].label, "PRIVATE KEY");
  EXPECT_EQ(blocks[1].label, "CERTIFICATE");
  // Encoding must restore the text byte for byte, including line lengths and the final newline.
  EXPECT_EQ(EncodePEM(blocks[1]), certificate);
  EXPECT_TRUE(SummarizeCertificate(blocks[0].bytes).err);  // a key is no certificate
  EXPECT_TRUE(DecodePEMBlocks("no PEM at all").empty());
  EXPECT_TRUE(SummarizeCertificate("").err);
}

TEST(CertificateTimes, RFC3339InUTCAndLocalTime) {
  // The second argument selects UTC; false uses the process time zone, which the steps below
  // change through TZ, calling tzset each time to apply it.
  EXPECT_EQ(RFC3339(1709202030, true), "2024-02-29T10:20:30Z");
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  // POSIX TZ offsets count westward, so CET-1 lies one hour east of UTC and prints as +01:00.
  EXPECT_EQ(RFC3339(1709202030, false), "2024-02-29T11:20:30+01:00");
  ::setenv("TZ", "<-0330>3:30", 1);
  ::tzset();
  // Half-hour zones keep their minutes: 10:20:30 less 3:30 is 06:50:30.
  EXPECT_EQ(RFC3339(1709202030, false), "2024-02-29T06:50:30-03:30");
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // Local time with a zero offset also ends in Z, not +00:00.
  EXPECT_EQ(RFC3339(1709202030, false), "2024-02-29T10:20:30Z");
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace sampler
