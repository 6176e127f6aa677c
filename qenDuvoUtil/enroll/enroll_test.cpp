/*
 * Exercises the parts of enrollment that depend on given input alone: decoding the configuration
 * file, turning a step reply into the next step, splitting the settings string and refusing
 * unsuitable sign-in addresses. Replies are built by StepReply and handed straight to
 * parseResponse, so no conversation with a server takes place. The reply table takes a new
 * registerBusiness per row, while the checks after it reuse one object to show how successive
 * replies build up the request record.
 */
#include <gtest/gtest.h>

#include "qenDuvoUtil/enroll/general_config.h"
#include "qenDuvoUtil/enroll/register.h"
#include "tests/mgmtserver/enrollment.h"
#include "tests/support/files.h"

namespace enroll {
namespace {

using mgmtserver::StepReply;

// Mixes the ways XML can spell a character: "&#46;" is a decimal reference to a full stop,
// "&#x64;" a hexadecimal one to "d", and CDATA lets "<x86>" through as text instead of an element.
// Fields absent from the file, such as HTTPRetries, cause no error.
TEST(ReadGeneralConfig, ValuesAreDecodedAsTheXMLReaderDecodesThem) {
  qentest::TempDir dir;
  qentest::WriteFile(dir / "GeneralConfig.conf",
                     "<config><agent><Bundle>com.example&#46;agent</Bundle><Model>A&amp;B &#x263A;</Model>"
                     "<Installer><![CDATA[deb <x86>]]></Installer><Version>1.2</Version></agent>"
                     "<userInfo><UserName>j&#x64;oe</UserName><GroupID>&lt;g&gt;</GroupID></userInfo></config>");
  auto [config, err] = ReadGeneralConfig(dir / "GeneralConfig.conf");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(config.agent.Bundle, "com.example.agent");
  EXPECT_EQ(config.agent.Model, "A&B \u263A");
  EXPECT_EQ(config.agent.Installer, "deb <x86>");
  EXPECT_EQ(config.agent.Version, "1.2");
  EXPECT_EQ(config.userInfo.UserName, "jdoe");
  EXPECT_EQ(config.userInfo.GroupID, "<g>");
}

TEST(ParseResponse, ReadsTheNextStepAndWhatItCarries) {
  struct Case {
    const char* name;
    std::string body;
    int32_t next;
  };
  // StepReply takes the next step, extra JSON members, the status and a session id. Status 1 ends
  // the enrollment with next step 19 as well as 0, but it does not excuse a malformed member:
  // SettingsDetails given as the number 5 still fails.
  const Case cases[] = {
      {"status 1 and next 19 is done", StepReply(19, R"("SettingsDetails":"t=c~u=https://s/x")", 1), kDone},
      {"status 1 and next 0 is done", StepReply(0, "", 1), kDone},
      {"next 0 without status 1 fails", StepReply(0), kStepFailed},
      {"a later step as named", StepReply(9, R"("StagingList":{"Multi User device":2},"EulaId":0)"), 9},
      {"on-behalf confirmation takes the user", StepReply(6, R"("Username":"other")"), 6},
      {"on-behalf confirmation without user", StepReply(6), kStepFailed},
      {"SAML takes the sign-in address", StepReply(3, R"("InitiateSamlUrl":"https://idp/x")"), 3},
      {"SAML without address", StepReply(3), kStepFailed},
      {"settings string as a number", StepReply(0, R"("SettingsDetails":5)", 1), kStepFailed},
      {"empty body", "", kStepFailed},
      {"JSON array", "[1]", kStepFailed},
  };
  for (const Case& c : cases) {
    registerBusiness business;
    EXPECT_EQ(business.parseResponse(c.body), c.next) << c.name;
  }

  // The order of these replies matters. "s-9" has to be checked before the following replies,
  // which carry the default session id and leave "session-1" in the serialized header. StagingMode
  // 2 and EulaId 0 come from the first reply and survive the later ones, which don't mention them.
  registerBusiness business;
  ASSERT_EQ(business.parseResponse(StepReply(9, R"("StagingList":{"Multi User device":2},"EulaId":0)", 0, "s-9")), 9);
  EXPECT_EQ(business.request.Header.SessionID, "s-9");
  EXPECT_EQ(business.request.StagingMode, 2);
  ASSERT_EQ(business.parseResponse(StepReply(6, R"("Username":"other")")), 6);
  EXPECT_EQ(business.request.Username, "other");
  ASSERT_EQ(business.parseResponse(StepReply(3, R"("InitiateSamlUrl":"https://idp/x")")), 3);
  EXPECT_EQ(business.samlInitiateURL, "https://idp/x");
  ASSERT_EQ(business.parseResponse(StepReply(19, R"("SettingsDetails":"t=c~u=https://s/x")", 1)), kDone);
  EXPECT_EQ(business.serverInfoURL, "t=c~u=https://s/x");
  // A set value is written even when it is 0 or false; unset and empty ones are left out.
  EXPECT_EQ(business.request.Serialize(),
            R"({"UserName":"other","Device":{"AssetNumber":"","Identifier":"","Serial":"","Type":0,"Model":"",)"
            R"("OsVersion":""},"Header":{"Language":"en","Mode":"Native","ProtocolRevision":9,"SessionId":"session-1"},)"
            R"("EulaId":0,"EulaAccepted":true,"StagingMode":2})");
}

TEST(ParseServerInfoURL, TakesTheLastItemOfEachKindInAnyOrder) {
  struct Case {
    const char* settings;
    const char* challenge;
    const char* url;
  };
  // With "t=1~t=2~v=9~u=a~u=b" the later t and u win, giving "2" and "b", and the unknown v is
  // skipped. A kind that doesn't occur leaves its part empty.
  const Case cases[] = {
      {"t=abc~u=https://s/x", "abc", "https://s/x"},
      {"u=https://s/x~t=abc", "abc", "https://s/x"},
      {"u=https://s/x", "", "https://s/x"},
      {"t=1~t=2~v=9~u=a~u=b", "2", "b"},
      {"t=abc", "abc", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const ServerInfo info = parseServerInfoURL(c.settings);
    EXPECT_EQ(info.challenge, c.challenge) << c.settings;
    EXPECT_EQ(info.url, c.url) << c.settings;
  }
}

TEST(OpenSignInPage, HandsOnlyWebAddressesToTheOpener) {
  for (const char* url : {"file:///etc/shadow", "javascript:alert(1)", "smb://host/share", "not a url"}) {
    const errorutil::Error err = registerBusiness::OpenSignInPage(url);
    // Two wordings are accepted because an address can fail either at parsing or at the check of
    // its scheme.
    EXPECT_TRUE(err.Text().starts_with("openSignInPage: ")) << url << ": " << err.Text();
    EXPECT_TRUE(err.Text().find("refusing") != std::string::npos || err.Text().find("parse") != std::string::npos)
        << err.Text();
  }
}

}  // namespace
}  // namespace enroll
