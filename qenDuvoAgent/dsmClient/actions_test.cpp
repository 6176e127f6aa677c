// The actions reply as the server words it, and the report and journal forms of an action.
#include "qenDuvoAgent/dsmClient/actions.h"

#include <gtest/gtest.h>

namespace dsmClient {
namespace {

// Mixed letter case in the keys, as in Token, ACTIONS and Action_Category, must still fill the
// fields, and the unknown key extra must be passed over without an error.
TEST(ActionList, ReadsEveryFieldWithKeysInAnyLetterCase) {
  auto [list, err] = ReadActionList(R"({"Token": "t-1", "extra": 1, "ACTIONS": [
      {"action_type": "INSTALL", "Action_Category": "RESOURCE_ACTION", "type": "PROFILES", "action_uuid": "a-1",
       "resource_uuid": "r-1", "STATUS": "FAILED",
       "properties": {"version": "3", "Display_Name": "Wi-Fi", "package_identifier": "pkg", "target": "t",
                      "assignment_type": "at", "context": "c", "deployment_mode": "dm", "is_workflow_deleted": "false",
                      "organization_group_uuid": "og"}},
      null]})");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(list.Token, "t-1");
  // The null element keeps its place in the list, so one written action and one null give 2
  // entries.
  ASSERT_EQ(list.Actions.size(), 2u);
  EXPECT_EQ(list.Actions[0], (ActionEntity{.Action = "INSTALL",
                                           .ActionCategory = "RESOURCE_ACTION",
                                           .Properties = {.AssignmentType = "at",
                                                          .Context = "c",
                                                          .DeploymentMode = "dm",
                                                          .DisplayName = "Wi-Fi",
                                                          .IsWorkflowDeleted = "false",
                                                          .OrganizationGroupUUID = "og",
                                                          .PackageIdentifier = "pkg",
                                                          .Target = "t",
                                                          .Version = "3"},
                                           .ResourceType = "PROFILES",
                                           .UUID = "a-1",
                                           .ResourceUUID = "r-1",
                                           .Status = "FAILED"}));
  // A null action decodes to an entity whose fields are all empty instead of failing the whole
  // reply.
  EXPECT_EQ(list.Actions[1], ActionEntity{});
}

// The reply carries the access token (and may carry more secrets): an error says where the
// reply is wrong, never what it holds.
TEST(ActionList, AnUnreadableReplyFailsWithoutQuotingIt) {
  // Every body contains the word secret, as the token beside the faulty part or as the wrong
  // element itself, so an error that quotes its input shows up whichever check raised it.
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"token": "secret-token", "actions": [)", "invalid JSON at byte"},
      {R"({"token": "secret-token", "actions": [{"action_uuid": 7}]})", "type must be string"},
      {R"({"token": "secret-token", "actions": {"action_uuid": "a"}})", "actions is not a JSON array"},
      {R"({"token": "secret-token", "actions": ["secret-token"]})", "an action is not a JSON object"},
      {R"(["secret-token"])", "the reply is not a JSON object"},
  };
  for (const auto& c : cases) {
    auto [list, err] = ReadActionList(c.body);
    ASSERT_TRUE(err) << c.body;
    // A fragment is compared because the full text also names the place of the error, such as a
    // byte offset.
    EXPECT_NE(err.Text().find(c.error), std::string::npos) << err.Text();
    // The search is for less than the planted secret-token, so a partly quoted value is caught
    // too.
    EXPECT_EQ(err.Text().find("secret"), std::string::npos) << err.Text();
  }
}

TEST(ActionList, TheReportHoldsOnlyIdAndStatus) {
  // The first outcome fills all five fields and the second just the two reported ones, yet both
  // entries must come out with the same two keys. The whole text is compared, so the order of
  // entries and keys counts as well.
  EXPECT_EQ(
      EncodeStatusList(
          {{.action = "INSTALL", .resourceUUID = "a-1", .version = "2", .ActionUUID = "a-1", .Status = kProcessed},
           {.ActionUUID = "a-2", .Status = kFailed}}),
      R"({"actions_status":[{"action_uuid":"a-1","action_status":"PROCESSED"},)"
      R"({"action_uuid":"a-2","action_status":"FAILED"}]})");
  // No outcomes still give a complete document with an empty array, not null or a missing key.
  EXPECT_EQ(EncodeStatusList({}), R"({"actions_status":[]})");
}

TEST(ActionList, AJournalRowKeepsWhatTheRunNeeds) {
  // DisplayName is set here only so that the test can show it being lost; Version is the property
  // the row is expected to carry.
  const ActionEntity action{.Action = "REMOVE",
                            .ActionCategory = "ADMIN_ACTION",
                            .Properties = {.DisplayName = "dropped", .Version = "4"},
                            .ResourceType = "APPS",
                            .UUID = "a-9",
                            .ResourceUUID = "r-9",
                            .Status = ""};
  const databaseutil::DSMActionInfo row = ToRow(action);
  EXPECT_EQ(row, (databaseutil::DSMActionInfo{.ActionUUID = "a-9",
                                              .ResourceUUID = "r-9",
                                              .ActionType = "REMOVE",
                                              .ActionCategory = "ADMIN_ACTION",
                                              .Version = "4",
                                              .ResourceType = "APPS",
                                              .Status = "",
                                              .VarData = ""}));
  ActionEntity back = action;
  // Version 4 survives the round trip but the name does not, so code that works on journaled
  // actions has to cope with an empty DisplayName.
  back.Properties.DisplayName.clear();  // not journaled
  EXPECT_EQ(FromRow(row), back);
}

}  // namespace
}  // namespace dsmClient
