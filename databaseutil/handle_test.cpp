/*
 * Runs table handles against a temporary database and checks each outcome twice where it matters:
 * through the handle's own result and through plain SQL on the same store. Error texts are
 * compared whole, so the prefix that names the operation is part of what is fixed here. The cases
 * centre on the key/value tables: what counts as a missing value, which tables replace an existing
 * key, and which kinds of record a table takes. Each test makes its own store, so no rows carry
 * over between them.
 */
#include "databaseutil/handle.h"

#include <gtest/gtest.h>

#include "databaseutil/store_fixture.h"

namespace databaseutil {
namespace {

TEST(NewDBHandle, RefusesTablesOutsideTheNine) {
  // The two numbers next to the valid range 0-8, one on each side.
  for (int table : {-1, 9}) {
    auto [handle, err] = NewDBHandle(static_cast<DBTable>(table));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(err.Text(), "databaseutil.NewDBHandle: invalid DB table " + std::to_string(table));
  }
}

TEST(Handle, OperationsBeforeInitializeFail) {
  TempStore store;
  // Made directly rather than through the fixture's Handle, because the handle must stay unbound:
  // Initialize is what gives it a pool.
  auto [handle, err] = NewDBHandle(DBTable::AgentSettings, store.Get());
  ASSERT_FALSE(err);
  EXPECT_EQ(handle->Insert(KeyValue{"a", "b"}).Text(), "dbHandler.Insert: the handle is not initialized");
  EXPECT_EQ(handle->Remove().Text(), "dbHandler.Remove: the handle is not initialized");
  EXPECT_FALSE(std::filesystem::exists(store.Path())) << "nothing is opened before Initialize";
}

TEST(KeyValueTables, ReadCases) {
  TempStore store;
  auto settings = store.Handle(DBTable::AgentSettings);
  ASSERT_FALSE(settings->Insert(KeyValue{"Beacon.Server", "host.example"}));
  ASSERT_FALSE(settings->Insert(KeyValue{"Empty", ""}));
  // A KeyValue holds text or an integer and can't express NULL, so this row has to be written with
  // SQL.
  store.Sql("INSERT INTO AgentSettings (Name) VALUES ('Null')");
  const struct {
    std::string key, value, err;
    // Left as an empty error, it says that the read must match neither ErrNoRows nor ErrNoValue.
    errorutil::Error nothingStored;  // the identity of a key that holds nothing
  } cases[] = {
      {"Beacon.Server", "host.example", "", {}},
      {"Missing", "", "dbHandler.Read: no rows in result set", ErrNoRows},
      {"Empty", "", "dbHandler.Read: query did not return any value or value is null", ErrNoValue},
      {"Null", "", "dbHandler.Read: query did not return any value or value is null", ErrNoValue},
      {"", "", "dbHandler.Read: parameter empty", {}},
  };
  for (const auto& c : cases) {
    auto [record, err] = settings->Read(c.key);
    EXPECT_EQ(err.Text(), c.err) << c.key;
    // Callers tell "nothing stored" from a real failure by identity, not by text. The empty key
    // shows the difference: it fails, yet must not pass for an absent key.
    EXPECT_TRUE(c.nothingStored ? err.Is(c.nothingStored) : !err.Is(ErrNoRows) && !err.Is(ErrNoValue)) << c.key;
    // A failed read still has to carry a KeyValue holding text; otherwise the std::get calls below
    // would throw instead of reporting a mismatch.
    ASSERT_TRUE(std::holds_alternative<KeyValue>(record)) << c.key;
    EXPECT_EQ(std::get<std::string>(std::get<KeyValue>(record).value), c.value) << c.key;
  }
}

TEST(KeyValueTables, AgentSettingsAndFeatureFlagUpsertGenericDataRefusesAgain) {
  TempStore store;
  auto settings = store.Handle(DBTable::AgentSettings);
  ASSERT_FALSE(settings->Insert(KeyValue{"Name", "one"}));
  // The second insert of the same key replaces the value instead of failing.
  ASSERT_FALSE(settings->Insert(KeyValue{"Name", "two"}));
  EXPECT_EQ(ReadAs<std::string>(*settings, "Name").value, "two");
  ASSERT_FALSE(settings->Update(KeyValue{"Name", "three"}));
  EXPECT_EQ(ReadAs<std::string>(*settings, "Name").value, "three");
  EXPECT_FALSE(settings->Update(KeyValue{"Absent", "x"})) << "no row is no error";

  auto flags = store.Handle(DBTable::FeatureFlag);
  // A bool becomes the integer alternative of Scalar, so true is stored as 1 and read back as
  // int64_t.
  ASSERT_FALSE(flags->Insert(KeyValue{"SampleCollection", true}));
  EXPECT_EQ(ReadAs<int64_t>(*flags, "SampleCollection").value, 1);
  ASSERT_FALSE(flags->Insert(KeyValue{"SampleCollection", false}));
  auto [off, err] = ReadAs<int64_t>(*flags, "SampleCollection");
  EXPECT_FALSE(err);
  EXPECT_EQ(off, 0) << "0 is a value, not a missing one";
  EXPECT_EQ(ReadAs<int64_t>(*flags, "Missing").err.Text(), "dbHandler.Read: no rows in result set");

  auto data = store.Handle(DBTable::GenericData);
  ASSERT_FALSE(data->Insert(KeyValue{"DeviceID", "a"}));
  // The unique key refuses the second insert, so replacing a value in this table takes Update, as
  // below.
  EXPECT_EQ(data->Insert(KeyValue{"DeviceID", "b"}).Text(),
            "dbHandler.Insert: executing the statement: UNIQUE constraint failed: GenericData.Key");
  ASSERT_FALSE(data->Update(KeyValue{"DeviceID", "c"}));
  EXPECT_EQ(ReadAs<std::string>(*data, "DeviceID").value, "c");
  ASSERT_FALSE(data->Delete("DeviceID"));
  EXPECT_FALSE(data->Delete("DeviceID")) << "no row is no error";
  EXPECT_EQ(data->Delete("").Text(), "dbHandler.Delete: parameter empty");
  EXPECT_EQ(store.Sql("SELECT count(*) FROM GenericData"), "0\n");
}

TEST(KeyValueTables, WrongKindOfValueIsRefusedAndNothingWritten) {
  TempStore store;
  const struct {
    DBTable table;
    Record record;
  } cases[] = {
      {DBTable::AgentSettings, KeyValue{"a", int64_t{1}}},
      {DBTable::GenericData, ProfileInfo{"p", "name", 1, false, "", "", {}, 0}},
      {DBTable::FeatureFlag, KeyValue{"a", "1"}},
      {DBTable::Profile, KeyValue{"a", "b"}},
      {DBTable::Profile, PayloadInfo{"u", "p", "t", ""}},
      {DBTable::ManagedApps, DSMActionInfo{"a", "", "", "", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    auto handle = store.Handle(c.table);
    EXPECT_EQ(handle->Insert(c.record).Text(), "dbHandler.Insert: invalid argument(s)") << String(c.table);
    EXPECT_EQ(handle->Update(c.record).Text(), "dbHandler.Update: invalid argument(s)") << String(c.table);
    // Counted after both refused calls, so neither an insert nor an update left a row behind.
    EXPECT_EQ(store.Sql("SELECT count(*) FROM " + std::string(String(c.table))), "0\n");
  }
  auto flags = store.Handle(DBTable::FeatureFlag);
  // Reading an integer table as text finds no matching alternative, so ReadAs falls back to an
  // empty string.
  EXPECT_EQ(ReadAs<std::string>(*flags, "x").value, "");
  // The type is wrong too, but ReadAs passes on the error of Read when there is one; "invalid
  // argument(s)" is kept for a read that succeeded with another type.
  EXPECT_EQ(ReadAs<ProfileInfo>(*store.Handle(DBTable::AgentSettings), "x").err.Text(),
            "dbHandler.Read: no rows in result set");
}

TEST(KeyValueTables, ReadAllIsRefusedEvenWhenFilled) {
  TempStore store;
  for (DBTable table : {DBTable::AgentSettings, DBTable::GenericData, DBTable::FeatureFlag}) {
    auto handle = store.Handle(table);
    // The value must suit the table, or the insert would be refused before ReadAll is reached.
    const Record record = table == DBTable::FeatureFlag ? KeyValue{"k", 1} : KeyValue{"k", "v"};
    // With a row present, the empty result below can only come from the refusal.
    ASSERT_FALSE(handle->Insert(record));
    auto [rows, err] = handle->ReadAll();
    EXPECT_EQ(err.Text(), "dbHandler.ReadAll: read allnot supported for agent settings/generic/feature flag data");
    EXPECT_TRUE(rows.empty());
  }
}

TEST(KeyValueTables, RemoveEmptiesOnlyItsTable) {
  TempStore store;
  auto settings = store.Handle(DBTable::AgentSettings);
  auto data = store.Handle(DBTable::GenericData);
  ASSERT_FALSE(settings->Insert(KeyValue{"a", "1"}));
  ASSERT_FALSE(settings->Insert(KeyValue{"b", "2"}));
  ASSERT_FALSE(data->Insert(KeyValue{"c", "3"}));
  // Both settings rows go with one call, while the single GenericData row must survive.
  ASSERT_FALSE(settings->Remove());
  EXPECT_EQ(store.Sql("SELECT count(*) FROM AgentSettings"), "0\n");
  EXPECT_EQ(store.Sql("SELECT count(*) FROM GenericData"), "1\n");
}

}  // namespace
}  // namespace databaseutil
