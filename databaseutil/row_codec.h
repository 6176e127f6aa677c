#pragma once
// How each row record is bound to its table's insert and update statements and read back
// from a "SELECT *" row, column by column in creation order.

#include <cstdint>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/dbtable.h"
#include "databaseutil/records.h"
#include "databaseutil/sqlite.h"

namespace databaseutil {

// Binds parameters 1, 2, ... in order; the first failure is kept.
class Binder {
 public:
  explicit Binder(Statement& stmt) : stmt_(stmt) {}
  Binder& operator<<(std::string_view text);
  Binder& operator<<(int64_t number);
  errorutil::Error Done() const { return err_; }

 private:
  Statement& stmt_;
  int next_ = 1;
  errorutil::Error err_;
};

// Reads columns 0, 1, ... in order; a NULL or a value of another kind is an error.
class Scanner {
 public:
  explicit Scanner(const Statement& stmt) : stmt_(stmt) {}
  Scanner& operator>>(std::string& text);
  Scanner& operator>>(int64_t& number);
  Scanner& operator>>(int32_t& number);
  Scanner& operator>>(bool& flag);
  Scanner& Skip() {
    ++next_;
    return *this;
  }
  errorutil::Error Done() const { return err_; }

 private:
  bool Check(int column, int wanted, std::string_view kind);
  const Statement& stmt_;
  int next_ = 0;
  errorutil::Error err_;
};

template <typename T>
struct RowCodec;

template <>
struct RowCodec<PayloadInfo> {
  static constexpr DBTable kTable = DBTable::ProfilePayload;
  static const std::string& Key(const PayloadInfo& r) { return r.UDID; }
  static errorutil::Error BindInsert(Statement& s, const PayloadInfo& r) {
    return (Binder(s) << r.UDID << r.ProfileID << r.PayloadType << r.VarData).Done();
  }
  static errorutil::Error BindUpdate(Statement& s, const PayloadInfo& r) {
    return (Binder(s) << r.ProfileID << r.PayloadType << r.VarData << r.UDID).Done();
  }
  static errorutil::Error Scan(const Statement& s, PayloadInfo& r) {
    return (Scanner(s) >> r.UDID >> r.ProfileID >> r.PayloadType >> r.VarData).Done();
  }
};

template <>
struct RowCodec<ProfileInfo> {
  static constexpr DBTable kTable = DBTable::Profile;
  static const std::string& Key(const ProfileInfo& r) { return r.ID; }
  static errorutil::Error BindInsert(Statement& s, const ProfileInfo& r) {
    return (Binder(s) << r.ID << r.Name << r.Version << r.AllowRemoval << r.UUID).Done();
  }
  static errorutil::Error BindUpdate(Statement& s, const ProfileInfo& r) {
    return (Binder(s) << r.Name << r.Version << r.AllowRemoval << r.UUID << r.ID).Done();
  }
  static errorutil::Error Scan(const Statement& s, ProfileInfo& r) {
    return (Scanner(s) >> r.ID >> r.Name >> r.Version >> r.AllowRemoval >> r.UUID).Done();
  }
};

template <>
struct RowCodec<TaskInfo> {
  static constexpr DBTable kTable = DBTable::TaskHistory;
  static const std::string& Key(const TaskInfo& r) { return r.Name; }
  static errorutil::Error BindInsert(Statement& s, const TaskInfo& r) {
    return (Binder(s) << r.Name << r.Interval << r.LastRunTime << r.NextRunTime << r.LastStatus
                      << r.LastTransactionID)
        .Done();
  }
  static errorutil::Error BindUpdate(Statement& s, const TaskInfo& r) {
    return (Binder(s) << r.Interval << r.LastRunTime << r.NextRunTime << r.LastStatus << r.LastTransactionID
                      << r.Name)
        .Done();
  }
  static errorutil::Error Scan(const Statement& s, TaskInfo& r) {
    return (Scanner(s) >> r.Name >> r.Interval >> r.LastRunTime >> r.NextRunTime >> r.LastStatus >>
            r.LastTransactionID)
        .Done();
  }
};

template <>
struct RowCodec<SensorDef> {
  static constexpr DBTable kTable = DBTable::Sensor;
  static const std::string& Key(const SensorDef& r) { return r.UUID; }
  static errorutil::Error BindInsert(Statement& s, const SensorDef& r);
  static errorutil::Error BindUpdate(Statement& s, const SensorDef& r);
  static errorutil::Error Scan(const Statement& s, SensorDef& r);
};

template <>
struct RowCodec<DSMActionInfo> {
  static constexpr DBTable kTable = DBTable::ActionStore;
  static const std::string& Key(const DSMActionInfo& r) { return r.ActionUUID; }
  static errorutil::Error BindInsert(Statement& s, const DSMActionInfo& r) {
    return (Binder(s) << r.ActionUUID << r.ResourceUUID << r.ResourceType << r.ActionType << r.ActionCategory
                      << r.Version << r.Status << r.VarData)
        .Done();
  }
  static errorutil::Error BindUpdate(Statement& s, const DSMActionInfo& r) {
    return (Binder(s) << r.ResourceUUID << r.ResourceType << r.ActionType << r.ActionCategory << r.Version
                      << r.Status << r.VarData << r.ActionUUID)
        .Done();
  }
  static errorutil::Error Scan(const Statement& s, DSMActionInfo& r) {
    return (Scanner(s) >> r.ActionUUID >> r.ResourceUUID >> r.ResourceType >> r.ActionType >>
            r.ActionCategory >> r.Version >> r.Status >> r.VarData)
        .Done();
  }
};

template <>
struct RowCodec<ManagedAppInfo> {
  static constexpr DBTable kTable = DBTable::ManagedApps;
  static const std::string& Key(const ManagedAppInfo& r) { return r.AppID; }
  static errorutil::Error BindInsert(Statement& s, const ManagedAppInfo& r) {
    return (Binder(s) << r.AppID << r.PackageID << r.Name << r.Version << r.VersionID << r.SourceType
                      << r.InternalVersion << r.Status << r.RemoveOnUnenroll << r.DesiredStateMgmt << r.VarData)
        .Done();
  }
  static errorutil::Error BindUpdate(Statement& s, const ManagedAppInfo& r) {
    return (Binder(s) << r.AppID << r.Name << r.Version << r.VersionID << r.SourceType << r.InternalVersion
                      << r.Status << r.RemoveOnUnenroll << r.DesiredStateMgmt << r.VarData << r.PackageID)
        .Done();
  }
  static errorutil::Error Scan(const Statement& s, ManagedAppInfo& r) {
    return (Scanner(s) >> r.AppID >> r.PackageID >> r.Name >> r.Version >> r.VersionID >> r.SourceType >>
            r.InternalVersion >> r.Status >> r.RemoveOnUnenroll >> r.DesiredStateMgmt >> r.VarData)
        .Done();
  }
};

}  // namespace databaseutil
