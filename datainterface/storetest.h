#pragma once
// A fixture for the accessors over the process store: inside the sandbox, the installation's
// default folders with a device key, and the key/value tables emptied before each test.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "databaseutil/handle.h"
#include "datainterface/testsupport.h"
#include "tests/support/sandbox.h"

namespace datainterface::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QEN_REQUIRE_SANDBOX();
    std::filesystem::create_directories("/opt/obrinth/qen-duvo/data");
    std::filesystem::create_directories("/opt/obrinth/qen-duvo/.aes_keys");
    qentest::WriteFile("/opt/obrinth/qen-duvo/.aes_keys/aes_key.bin", std::string(64, 'a'));
    for (auto table : {databaseutil::DBTable::AgentSettings, databaseutil::DBTable::GenericData,
                       databaseutil::DBTable::FeatureFlag}) {
      ASSERT_FALSE(Handle(table)->Remove());
    }
  }

  static std::unique_ptr<databaseutil::IDBHandleFactory> Handle(databaseutil::DBTable table) {
    auto [handle, err] = databaseutil::NewDBHandle(table);
    EXPECT_FALSE(err) << err.Text();
    if (auto initErr = handle->Initialize()) ADD_FAILURE() << initErr.Text();
    return std::move(handle);
  }

  static void Set(databaseutil::DBTable table, const std::string& key, databaseutil::Scalar value) {
    auto handle = Handle(table);
    ASSERT_FALSE(handle->Delete(key));
    ASSERT_FALSE(handle->Insert(databaseutil::KeyValue{key, std::move(value)}));
  }
  // Stores the setting, or removes it for a null value.
  static void SettingOrNone(const std::string& key, const char* value) {
    if (value != nullptr) {
      Setting(key, value);
    } else {
      ASSERT_FALSE(Handle(databaseutil::DBTable::AgentSettings)->Delete(key));
    }
  }
  static void Setting(const std::string& key, const std::string& value) {
    Set(databaseutil::DBTable::AgentSettings, key, value);
  }
  static void Data(const std::string& key, const std::string& value) {
    Set(databaseutil::DBTable::GenericData, key, value);
  }
};

}  // namespace datainterface::testing
