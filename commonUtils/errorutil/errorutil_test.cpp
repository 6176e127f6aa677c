/*
 * Pins down the behaviour of the error values, the quoting and the path functions that other code
 * builds its messages and paths with. The error tests separate text from identity: equal texts do
 * not make equal errors, while copies and wrapped errors keep their identity. The quoting and path
 * tests run tables of input and expected output.
 */
#include <gtest/gtest.h>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/errorutil/text.h"

namespace errorutil {
namespace {

TEST(Error, EmptyMeansSuccess) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Text(), "");
  EXPECT_FALSE(Wrap("outer", none));
}

TEST(Error, ErrorfChainsPrefixesAndKeepsWrappedTextVerbatim) {
  // The argument holds "%s" and "{}" on purpose: passing through two levels of formatting must not
  // expand them.
  const Error inner = Errorf("readConfig", "file {} not found", "/x/%s{}.json");
  const Error outer = Errorf("datainterface.ReadLogConfig", "{}", inner);
  EXPECT_EQ(outer.Text(), "datainterface.ReadLogConfig: readConfig: file /x/%s{}.json not found");
  EXPECT_EQ(Wrap("SendBeacon", Error("device is not enrolled")).Text(),
            "SendBeacon: device is not enrolled");
}

TEST(Error, SharedErrorsCompareByIdentity) {
  EXPECT_EQ(ErrEmptyArguments.Text(), "empty arguments");
  EXPECT_EQ(ErrInvalidArguments.Text(), "invalid argument(s)");
  EXPECT_EQ(ErrNoOSQuerySupport.Text(), "no osquery support for this sample type");
  const Error copy = ErrEmptyArguments;
  EXPECT_TRUE(copy.Is(ErrEmptyArguments));
  // Same text but a separately made error, so a different identity.
  EXPECT_FALSE(Error("empty arguments").Is(ErrEmptyArguments));
  EXPECT_FALSE(ErrEmptyArguments.Is(ErrInvalidArguments));
  // Two empty errors do not match, because success is not an error to look for.
  EXPECT_FALSE(Error().Is(Error()));
}

TEST(Error, WrappingKeepsTheIdentityOfEveryInnerError) {
  const Error inner = Wrap("readBody", ErrEmptyArguments);
  const Error outer = Wrap("SendBeacon", inner);
  EXPECT_EQ(outer.Text(), "SendBeacon: readBody: empty arguments");
  EXPECT_TRUE(outer.Is(ErrEmptyArguments));
  EXPECT_TRUE(outer.Is(inner));
  // Identity is found inwards only: the inner error knows nothing of its wrapper.
  EXPECT_FALSE(inner.Is(outer));
  EXPECT_FALSE(outer.Is(ErrInvalidArguments));
  // Errorf copies just the text, so the identity that Wrap would keep is lost.
  EXPECT_FALSE(Errorf("SendBeacon", "{}", ErrEmptyArguments).Is(ErrEmptyArguments));
}

TEST(Quote, EscapesLikePercentQ) {
  // The last three cases are invalid UTF-8: a byte that cannot start a sequence, a sequence cut
  // short and an encoded surrogate (U+D800). Their bytes are escaped one by one.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\xff")"},
      {"\xc3", R"("\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

TEST(Path, CleanAndJoin) {
  // "a/../.." gives "..": the first ".." removes "a", the second has nothing left to remove and
  // stays.
  const struct {
    std::string in, out;
  } clean[] = {
      {"", "."},         {"/", "/"},           {"//a//b/", "/a/b"}, {"a/./b/.", "a/b"},
      {"/../a", "/a"},   {"a/../..", ".."},    {"../../x", "../../x"},
      {"/a/b/../c", "/a/c"}, {"/srv/q/", "/srv/q"},
  };
  for (const auto& c : clean) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;

  EXPECT_EQ(JoinPath({"/srv/q/", "ipc"}), "/srv/q/ipc");
  EXPECT_EQ(JoinPath({"", "/Cache/"}), "/Cache");
  // The skipped empty element adds no slash, so the result stays relative.
  EXPECT_EQ(JoinPath({"", "Puppet/modules/"}), "Puppet/modules");
  EXPECT_EQ(JoinPath({"/opt/obrinth/qen-duvo/", ""}), "/opt/obrinth/qen-duvo");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

}  // namespace
}  // namespace errorutil
