// The enrollment client against the management-server stand-in over HTTPS, in the sandbox.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "datainterface/agentsettings.h"
#include "datainterface/genericdata.h"
#include "datainterface/hostfacts.h"
#include "datainterface/testsupport.h"
#include "qenDuvoUtil/enroll/enroll.h"
#include "qenDuvoUtil/enroll/enroll_test_fixture.h"
#include "tests/support/sync.h"

namespace enroll {
namespace {

using mgmtserver::StepReply;
using testing::EnrollmentTest;

// The members every step post carries after the step's own (SamlCompleteURL only at the first).
std::string DeviceMembers(std::string_view session, bool first = false) {
  // These values are read from the running host, so the expected text fits whatever machine runs
  // the test.
  const std::string kernel = datainterface::KernelVersion();
  const std::string platform = datainterface::Platform();
  // Without a session the header has no SessionId member at all, not an empty one. The outer
  // OsVersion is the full kernel release, the one inside Device stops before the first dash:
  // 6.1.0-18-amd64 becomes 6.1.0, and a release without a dash stays whole.
  return fmt::format(R"("OsVersion":"{}","Product":"{}",{}"Device":{{"AssetNumber":"","Identifier":"DEV-0A1B",)"
                     R"("Serial":"{}","Type":12,"Model":"{}","OsVersion":"{}"}},"Header":{{"Language":"en",)"
                     R"("Mode":"Native","ProtocolRevision":9{}}})",
                     kernel, platform, first ? R"("SamlCompleteURL":"qenduvo://samlauth?",)" : "",
                     datainterface::GetSerialNumberWithDb(), platform,
                     kernel.substr(0, kernel.find('-')),
                     session.empty() ? "" : fmt::format(R"(,"SessionId":"{}")", session));
}

// Follows one native enrollment from the first post to the stored rows. Bodies are compared as
// exact text, so a change in member order or spacing fails here too.
TEST_F(EnrollmentTest, NativeConversationPostsEachStepThenInstallsTheSettingsAndRecords) {
  Enrollment().ScriptNative();
  // Enroll gets an empty password below, so the login step has to take this answer from the
  // terminal.
  terminal_.answers["Password"] = {"s3cret"};
  auto business = Business();
  ASSERT_FALSE(Enroll("Group-A", "jdoe", "", ServerBase(), std::move(business)));

  // The first reply hands out the session, so the group post is expected without one and the four
  // later posts with it.
  const std::string device = DeviceMembers("session-1");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"ValidateGroupIdentifier", R"({"GroupId":"Group-A",)" + DeviceMembers("", true) + "}"},
      {"ValidateLoginCredentials", R"({"UserName":"jdoe","Password":"s3cret",)" + device + "}"},
      {"ValidateDeviceDetails", "{" + device + R"(,"OwnerId":1,"EulaId":7,"EulaAccepted":true})"},
      {"ValidateEULAAcceptance", "{" + device + R"(,"OwnerId":1,"EulaId":7,"EulaAccepted":true})"},
      {"CreateAgentInstallUrl", "{" + device + "}"},
  };
  EXPECT_EQ(Enrollment().StepPosts(), want);
  EXPECT_EQ(terminal_.printed, "Enter Password: ") << "the user given is not asked for";

  // The settings: the challenge goes with the first post only.
  std::vector<std::string> settingsPosts;
  // Step posts and settings posts reach the same server; the path tells them apart.
  for (const auto& request : Server().Requests()) {
    if (request.path == Enrollment().Options().settingsPath) {
      EXPECT_EQ(request.Header("Content-Type"), "text/xml");
      settingsPosts.push_back(request.body);
    }
  }
  // Both settings posts begin with this text, tabs and line breaks included; the first one adds
  // the challenge before the closing tags.
  const std::string description = fmt::format(
      "<plist> <dict> <key>UDID</key><string>DEV-0A1B</string>\n\t\t\t<key>VERSION</key><string>24.3.0</string>"
      "\n\t\t\t<key>OSVERSION</key><string>{}</string>\n\t\t\t<key>PLATFORM</key><string>12</string>\n\t\t\t"
      "<key>PRODUCT</key><string>{}</string>\n\t\t\t<key>SERIAL</key><string>{}</string>\n\t\t\t",
      datainterface::KernelVersion(), datainterface::Platform(), datainterface::GetSerialNumberWithDb());
  EXPECT_EQ(settingsPosts, (std::vector<std::string>{
                               description + "<key>CHALLENGE</key><string>challenge-7f3a</string>\n\t\t\t"
                                             "</dict></plist>\n\t\t\t",
                               description + "</dict></plist>\n\t\t\t"}));

  EXPECT_TRUE(datainterface::IsEnrolled());
  // The stored row must be encrypted, while GetHmacKey on the next line has to give back the plain
  // key.
  EXPECT_TRUE(StoredSetting("AuthenticationToken").starts_with("{AES-CBC}"));
  EXPECT_EQ(datainterface::GetHmacKey().value, "device-signing-key");
  EXPECT_EQ(datainterface::GetDeviceUUID(), "5d1c-device-uuid");
  // The group was given as Group-A but is recorded as Engineering: a name supplied by the server
  // wins over the one passed to Enroll.
  const std::pair<const char*, std::string> records[] = {
      {"EnrolledServer", ServerBase()},
      {"EnrolledUser", "jdoe"}, {"EnrolledGroup", "Engineering"}, {"CurrentGroupID", "Engineering"},
      {"CurrentUser", "jdoe"}, {"EnrolledUserUUID", "a1b2-user-uuid"},
      // The general configuration, copied first.
      {"Bundle", "com.skelmar.linux"}, {"HTTPTimeOutSecond", "30"}, {"RegisterDeviceRetries", ""},
      {"Installer", "deb"}, {"UserID", "1001"}, {"RemoveUserOnUninstall", ""}};
  for (const auto& [key, value] : records) EXPECT_EQ(Record(key), value) << key;
}

// With neither user nor password given, the server's script leads to the token step. The printed
// text is compared whole, so a second prompt would show up in it.
TEST_F(EnrollmentTest, TokenIsAskedOnceAndKeptForTheLaterSteps) {
  Enrollment().ScriptToken();
  terminal_.answers["Token"] = {"tok-123"};
  ASSERT_FALSE(Enroll("Group-A", "", "", ServerBase(), Business()));
  EXPECT_EQ(terminal_.printed, "Enter Authentication Token: ");
  const auto posts = Enrollment().StepPosts();
  // The indexes below need all three posts, so a wrong count has to end the test here.
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_TRUE(posts[1].second.starts_with(R"({"Token":"tok-123","OsVersion")")) << posts[1].second;
  EXPECT_TRUE(posts[2].second.starts_with(R"({"Token":"tok-123","OsVersion")")) << posts[2].second;
}

// How the server ends a conversation it does not complete.
TEST_F(EnrollmentTest, ServerErrorStepsEndTheEnrollment) {
  struct Case {
    const char* name;
    // Each step with its replies in the order they are handed out. A step the row does not name
    // has no reply queued and gets a 404.
    std::vector<std::pair<std::string, std::vector<std::string>>> script;
    const char* err;
  };
  // The number in StepReply picks the next step: after 4 the client posts
  // ValidateLoginCredentials, after 9 ValidateDeviceDetails. In the first row the login step
  // answers 4 again, which must end the enrollment instead of asking for the password once more.
  // The later rows break the first reply itself: no JSON, a type that is not a number, no session,
  // or no corporate owner to choose.
  const Case cases[] = {
      {"wrong password: step 4 again",
       {{"ValidateGroupIdentifier", {StepReply(4)}}, {"ValidateLoginCredentials", {StepReply(4)}}},
       "enrollDevice: registerDevice: enrollment failed at method ValidateLoginCredentials"},
      {"step 30 named directly", {{"ValidateGroupIdentifier", {StepReply(30)}}},
       "enrollDevice: registerDevice: failure at method GetPostSamlEnrollmentStep"},
      {"step 19 without status 1", {{"ValidateGroupIdentifier", {StepReply(9)}}, {"ValidateDeviceDetails", {StepReply(19)}}},
       "enrollDevice: registerDevice: failure at method "},
      {"enrollment blocked",
       {{"ValidateGroupIdentifier", {StepReply(0, R"("EnrollmentBlockedMessage":"go away")", 1)}}},
       "enrollDevice: registerDevice: failure at method ValidateGroupIdentifier"},
      {"no reply queued: 404 without body", {}, "enrollDevice: registerDevice: failure at method ValidateGroupIdentifier"},
      {"not JSON", {{"ValidateGroupIdentifier", {"<html/>"}}},
       "enrollDevice: registerDevice: failure at method ValidateGroupIdentifier"},
      {"type as a text", {{"ValidateGroupIdentifier", {R"({"Header":{"SessionId":"s"},"NextStep":{"Type":"4"},"Status":{"Code":0}})"}}},
       "enrollDevice: registerDevice: failure at method ValidateGroupIdentifier"},
      {"no session", {{"ValidateGroupIdentifier", {R"({"Header":{},"NextStep":{"Type":4},"Status":{"Code":0}})"}}},
       "enrollDevice: registerDevice: failure at method ValidateGroupIdentifier"},
      {"owner list without the corporate owner",
       {{"ValidateGroupIdentifier", {StepReply(9, R"("OwnerList":{"Employee Owned":2})")}}},
       "enrollDevice: registerDevice: failure at method ValidateGroupIdentifier"},
  };
  // Two answers for the whole loop. Just the first row reaches the password step and takes one, so
  // one must be left at the end; a second prompt in that row, or a prompt in another, would use it
  // up.
  terminal_.answers["Password"] = {"first", "second"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each row keeps queued replies and sessions of one row out of the next.
    mgmtserver::Server server({.tls = true, .ca = &CA()});
    mgmtserver::Enrollment enrollment(server);
    for (const auto& [step, replies] : c.script) enrollment.Script(step, replies);
    EXPECT_EQ(Enroll("Group-A", "jdoe", "", server.URL(), Business()).Text(), c.err);
    EXPECT_FALSE(datainterface::IsEnrolled());
  }
  EXPECT_EQ(terminal_.answers["Password"].size(), 1u) << "the password is asked once per enrollment";
}

// applyProfile is called directly with a settings string set by hand, so no enrollment steps come
// before these failures.
TEST_F(EnrollmentTest, SettingsFetchFailures) {
  struct Case {
    const char* name;
    std::string settings;
    const char* err;  // the start of the error
    size_t settingsPosts;
  };
  const std::string url = Server().URL(Enrollment().Options().settingsPath);
  // A settings string is a row of fields joined by "~", with t for the challenge and u for the
  // URL. The last row turns their order round, puts an unknown x between them and must still
  // install. A wrong challenge costs two posts because the refusal comes at the second one.
  const Case cases[] = {
      {"plain http is refused before any request", "t=challenge-7f3a~u=http://127.0.0.1:" + std::to_string(Server().Port()) +
                                                       Enrollment().Options().settingsPath,
       "applyProfile: saveAgentSettings: fetchAgentSettings: refusing the settings URL http://", 0},
      {"no settings URL", "t=challenge-7f3a", "applyProfile: saveAgentSettings: fetchAgentSettings: parse: ", 0},
      {"a wrong challenge: the second post is refused", "t=wrong~u=" + url,
       "applyProfile: saveAgentSettings: fetchAgentSettings: response status 403", 2},
      {"URL first, challenge last", "u=" + url + "~x=1~t=challenge-7f3a", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one server, whose request list keeps growing; counting from this mark leaves
    // out the posts of earlier rows.
    const size_t before = Server().Requests().size();
    registerBusiness business = Business();
    business.serverInfoURL = c.settings;
    const errorutil::Error err = business.applyProfile();
    EXPECT_TRUE(err.Text().starts_with(c.err)) << err.Text();
    // Every text starts with an empty one, so for the last row the check above would pass on any
    // error. This one makes an expected success really be a success.
    EXPECT_EQ(err.Text().empty(), std::string_view(c.err).empty()) << err.Text();
    size_t posts = 0;
    for (size_t i = before; i < Server().Requests().size(); ++i) {
      // The comparison adds 1 for a settings post and 0 for any other request.
      posts += Server().Requests()[i].path == Enrollment().Options().settingsPath;
    }
    EXPECT_EQ(posts, c.settingsPosts);
  }
  EXPECT_TRUE(datainterface::IsEnrolled()) << "the last case enrolled";
}

TEST_F(EnrollmentTest, RecordsFallBackToTheGivenNamesAndReplaceThoseOfAnEarlierAttempt) {
  // Rows as an earlier attempt could leave them: the user must be overwritten and the uuid
  // removed.
  Data("EnrolledUser", "left by a failed attempt");
  Data("EnrolledUserUUID", "stale-uuid");
  mgmtserver::Server server({.tls = true, .ca = &CA()});
  mgmtserver::Enrollment enrollment(server, {.userName = ""});  // the user-info endpoint fails
  enrollment.ScriptNative();
  // Without the user info from the server, the names given here are the only source for the
  // records checked below.
  ASSERT_FALSE(Enroll("Group-A", "jdoe", "pw", server.URL(), Business()));
  for (const auto& [key, value] : {std::pair{"EnrolledUser", "jdoe"}, std::pair{"CurrentUser", "jdoe"},
                                   std::pair{"EnrolledGroup", "Group-A"}, std::pair{"CurrentGroupID", "Group-A"}}) {
    EXPECT_EQ(Record(key), value) << key;
  }
  // A uuid left in place would belong to some other user, so the row has to be gone: the read must
  // fail, not return an old value.
  EXPECT_TRUE(databaseutil::ReadAs<std::string>(*Handle(databaseutil::DBTable::GenericData), "EnrolledUserUUID").err);
}

TEST_F(EnrollmentTest, GeneralConfigurationIsRequiredAndUpdatesExistingRows) {
  // This row exists before the configuration is saved, so the second half of the test proves an
  // update and not just an insert.
  Data("Bundle", "older");
  std::filesystem::remove(configutil::ConfigDirectory() + "/GeneralConfig.conf");
  EXPECT_EQ(Enroll("Group-A", "", "", ServerBase(), Business()).Text(),
            "enrollDevice: saveGeneralConfigToDB: configutil.ReadGeneralConfig: file: " + configutil::ConfigDirectory() +
                "/GeneralConfig.conf not found");
  // The configuration is saved in initialize, ahead of the first step, so a missing file is found
  // before the server hears anything.
  EXPECT_TRUE(Server().Requests().empty());

  qentest::WriteFile(configutil::ConfigDirectory() + "/GeneralConfig.conf", testing::kGeneralConfig);
  // initialize alone is enough to copy the file into the database; no server takes part.
  registerBusiness business;
  ASSERT_FALSE(business.initialize());
  EXPECT_EQ(Record("Bundle"), "com.skelmar.linux");
  EXPECT_EQ(Enroll("", "", "", ServerBase(), Business()).Text(), "enrollDevice: organization group is empty");
  // Nothing has been enrolled in this test, so the empty server has no stored one to fall back on.
  EXPECT_EQ(Enroll("G", "", "", "", Business()).Text(), "enrollDevice: unable to retrieve server from DB");
}

TEST_F(EnrollmentTest, SamlWaitsForTheHandOverThenAsksTheServer) {
  Enrollment().ScriptSaml("https://idp.example.test/sso?req=1");
  auto business = Business();
  // An upper limit only: the wait ends as soon as the file appears, about 300 ms after the page is
  // opened.
  business.samlTimeout = std::chrono::seconds(10);
  // Declared outside the callback, because a thread local to it would be joined before the
  // callback returned, and the file would then be written before the wait began. Here it is joined
  // at the end of the test.
  std::jthread secondTool;
  business.openURL = [this, &secondTool](const std::string& url) {
    opened_ = url;
    // The browser's callback reaches a second tool process, which writes it once the wait runs.
    secondTool = std::jthread([] {
      // The file must be created after the wait has started, since one that is already there
      // raises no creation event.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(WriteSamlHandOver("qenduvo://samlauth?token=abc"));
    });
    return errorutil::Error();
  };
  ASSERT_FALSE(Enroll("Group-A", "", "", ServerBase(), std::move(business)));
  EXPECT_EQ(opened_, "https://idp.example.test/sso?req=1");
  EXPECT_EQ(terminal_.printed,
            "Additional Authentication Required...\nhttps://idp.example.test/sso?req=1\n"
            "open above link in browser if not opened automatically...\n");
  const auto posts = Enrollment().StepPosts();
  // The group step and the step after the sign-in. The count is asserted because the second post
  // is read by index.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].first, "GetPostSamlEnrollmentStep");
  EXPECT_EQ(posts[1].second.find("token=abc"), std::string::npos) << "the callback is not sent";
  // The file holds the sign-in token and must not outlive the enrollment that used it.
  EXPECT_FALSE(std::filesystem::exists(registerBusiness::SamlHandOverPath()));
}

TEST_F(EnrollmentTest, SamlCallbackProblemsAreLoggedAndTheFileRemoved) {
  datainterface::testing::LogCapture log;
  registerBusiness business = Business();
  // Short, because this first wait is meant to run out.
  business.samlTimeout = std::chrono::milliseconds(300);

  // An old file makes no creation event: the wait runs out, and the old file goes.
  ASSERT_FALSE(WriteSamlHandOver("qenduvo://samlauth?old=1"));
  EXPECT_EQ(business.samlCallback().Text(), "core.MonitorFileCreation: timed out waiting for saml token");
  EXPECT_FALSE(std::filesystem::exists(business.samlHandOverPath));

  // Long again: now the file does arrive, and the wait must not end before it.
  business.samlTimeout = std::chrono::seconds(10);
  std::jthread writer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Another new file in the data directory comes first. It must not be taken for the callback,
    // or the error below would quote its text.
    qentest::WriteFile(configutil::DataDirectory() + "/other.bin", "not the callback");
    // The right file, but with nothing after the question mark: the wait succeeds and the missing
    // token is what fails.
    EXPECT_FALSE(WriteSamlHandOver("qenduvo://samlauth?"));
  });
  EXPECT_EQ(business.samlCallback().Text(), "samlCallback: saml token is missing from the saml callback qenduvo://samlauth?");
  EXPECT_FALSE(std::filesystem::exists(business.samlHandOverPath));
}

TEST_F(EnrollmentTest, SignInPageOpensAsTheDesktopUserWithTheAddressAsOneArgument) {
  // A real account with a fixed uid, because the session paths expected below contain 1500 and the
  // browser script reports the user it runs as.
  ASSERT_EQ(std::system("useradd --uid 1500 --no-create-home desk"), 0);
  qentest::TempDir bin;
  qentest::TempDir record;
  // The xdg-open script runs as desk, who must be able to enter the first folder and to write into
  // the second.
  std::filesystem::permissions(bin.Path(), std::filesystem::perms(0755));
  std::filesystem::permissions(record.Path(), std::filesystem::perms(0777));
  // The desktop user is the first user change on the way down to this process (pids beyond the
  // kernel's largest, none of them this process's).
  qentest::WriteFile(bin / "pstree",
                     "#!/bin/sh\necho 'systemd(5000001)---sshd(5000002,desk)---bash(5000003)---sudo(5000004,root)'\n");
  // The script first saves its environment, then writes user, argument count and arguments to a
  // part file and renames it. The name "opened" therefore appears only when both records are
  // complete, and the polling below cannot read half of one.
  qentest::WriteFile(bin / "xdg-open", "#!/bin/sh\nenv > " + record / "env" + "\n{ id -un; echo \"$#\"; printf '%s\\n' \"$@\"; } > " +
                                           record / "opened.part" + " && mv " + record / "opened.part " + record / "opened\n");
  for (const char* program : {"pstree", "xdg-open"}) {
    std::filesystem::permissions(bin / program, std::filesystem::perms(0755));
  }
  // Puts the two scripts ahead of the system's own programs of the same names.
  datainterface::testing::PathPrefix path(bin.Path().string());

  // A marker in root's environment, which must not turn up in that of the browser.
  ASSERT_EQ(setenv("QEN_ROOTS_OWN", "not for the desktop user", 1), 0);

  // To a shell, "&" and ";" would split this address and "$(...)" would run touch, with ${IFS}
  // standing in for a blank. Passed as one argument it arrives unchanged and /tmp/pwned is not
  // created.
  const std::string url = "https://idp.example.test/sso?a=1&b=$(touch${IFS}/tmp/pwned);id";
  const errorutil::Error opened = registerBusiness::OpenSignInPage(url);
  // Unset before the assertion, which leaves the test when it fails and would otherwise let the
  // variable leak into later tests.
  unsetenv("QEN_ROOTS_OWN");
  ASSERT_FALSE(opened) << opened.Text();
  // The browser runs as a process of its own, so its record may come later than the return of
  // OpenSignInPage.
  ASSERT_TRUE(qentest::Eventually([&] { return std::filesystem::exists(record / "opened"); }));
  // The 1 is the argument count: the whole address in one piece, under the account desk.
  EXPECT_EQ(qentest::ReadFile(record / "opened"), "desk\n1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists("/tmp/pwned"));
  // The user's own small environment in the user's session, none of root's.
  const std::string env = qentest::ReadFile(record / "env");
  for (const char* entry : {"PATH=/usr/local/bin:/usr/bin:/bin\n", "HOME=/home/desk\n", "USER=desk\n",
                            "XDG_RUNTIME_DIR=/run/user/1500\n", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1500/bus\n"}) {
    EXPECT_NE(env.find(entry), std::string::npos) << entry << env;
  }
  EXPECT_EQ(env.find("QEN_ROOTS_OWN"), std::string::npos) << env;
}

TEST_F(EnrollmentTest, OpenEnrollmentTriesEachSettingsStringUntilOneInstalls) {
  EXPECT_EQ(enrollWithCookie({}).Text(), "enrollWithCookie: empty enrollment session url");

  mgmtserver::Server broken({.tls = true, .ca = &CA()});
  // The HTTP reply itself is a success, so the failure has to come from reading the content.
  broken.Handle("POST", "/settings", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<NotSettings/>", "text/xml");
  });
  EXPECT_TRUE(enrollWithCookie({"u=" + broken.URL("/settings")}).Text().starts_with("enrollWithCookie: applyProfile: "));
  // The broken string goes first: its failure must not stop the second one, and the final result
  // must not carry its error.
  EXPECT_FALSE(enrollWithCookie({"u=" + broken.URL("/settings"), Enrollment().SettingsString()}));
  EXPECT_TRUE(datainterface::IsEnrolled());
  // No user name is passed to open enrollment, so this one can only have come from the server.
  EXPECT_EQ(Record("EnrolledUser"), "jdoe");
}

TEST_F(EnrollmentTest, UnenrollNoticeOutcomes) {
  struct Case {
    int status;
    const char* message;  // X-Sk-Error-Message, null for none
    const char* err;
    bool processorAsked;
  };
  // Of these outcomes, just the 200 leads on to the command processor. A 401 and the two listed
  // 403 messages end quietly, without an error and without that second request. A 403 with no
  // message and a 500 are reported as errors.
  const Case cases[] = {
      {200, nullptr, "", true},
      {401, nullptr, "", false},
      {403, "HMACAuthErrorCode - Unable to get HMAC Token", "", false},
      {403, "HMACAuthErrorCode - Unable to find token for device/auth group", "", false},
      {403, nullptr, "PostWipeStatus: hmac failure ", false},
      {500, nullptr, "PostWipeStatus: failed to update the unenroll, status 500", false},
  };
  // No enrollment runs in this test, so the key it would have stored is set by hand.
  Setting("AuthenticationToken", kSigningKey);
  for (const Case& c : cases) {
    mgmtserver::Server server({.tls = true, .ca = &CA()});
    // Capturing the row by reference works because the server is destroyed at the end of the same
    // pass of the loop.
    server.Handle("POST", "/deviceservices/skmdmsdk/v1/platform/12/uid/DEV-0A1B/command/unenroll",
                  [&c](const httplib::Request&, httplib::Response& response) {
                    response.status = c.status;
                    if (c.message != nullptr) response.set_header("X-Sk-Error-Message", c.message);
                  });
    server.Handle("POST", "/deviceservices/skmdmsdk/v3/processor", [](const httplib::Request&, httplib::Response&) {});
    EXPECT_EQ(PostWipeStatus(server.URL()).Text(), c.err) << c.status;
    // Counts every request, not just the notice: two are the notice and the processor, one is the
    // notice alone, so a repeated notice would fail as well.
    EXPECT_EQ(server.Requests().size(), c.processorAsked ? 2u : 1u) << c.status;
  }
  // The empty address is reported under the longer prefix, unlike the failures in the table above.
  EXPECT_EQ(PostWipeStatus("").Text(), "enroll.PostWipeStatus: device is not enrolled");
}

}  // namespace
}  // namespace enroll
