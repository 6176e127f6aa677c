/*
 * Converts app records between JSON text and AppMetaData. Decoding parses the whole text into a
 * tree, then ReadRecord descends through the Read overloads, which fill fields through Get and
 * GetList. A member of the wrong kind is thrown as a library exception, and Decode turns that into
 * an error result, so no exception of that family leaves the public functions. Encoding runs the
 * other way: the Write overloads build an ordered tree that is then turned into text. A key added
 * to a Read overload needs its twin in the matching Write, or the value is lost when the record is
 * encoded.
 */
#include "qenDuvoAgent/application/appmetadata.h"

#include "commonUtils/jsonutil/jsonutil.h"

namespace application {
namespace {

// Read in document order, so the carried-along values keep their members' order.
using Json = nlohmann::ordered_json;
using OrderedJson = nlohmann::ordered_json;

// A member kind that does not fit its field; caught where the text is decoded.
[[noreturn]] void Mismatch(std::string_view key, const Json& value) {
  // The library's own exception type matters here: Decode catches Json::exception only, so another
  // type would escape to the caller.
  throw Json::type_error::create(
      302, "cannot decode a " + std::string(value.type_name()) + " into member " + std::string(key), &value);
}

// Tells an absent object from a wrong one: null gives nullptr and the caller keeps its defaults,
// while a value such as 5 or "x" throws.
const Json* Object(const Json& value, std::string_view key) {
  if (value.is_null()) return nullptr;
  if (!value.is_object()) Mismatch(key, value);
  return &value;
}

// Checks the kind before converting, because the library's own integer conversion is lenient: it
// would turn 2.5 into 2 and true into 1. When the member is not found, the field keeps the value
// it had.
template <typename T>
void Get(const Json& object, std::string_view key, T& field) {
  const Json* member = jsonutil::Member(object, key);
  if (member == nullptr) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!member->is_string()) Mismatch(key, *member);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!member->is_boolean()) Mismatch(key, *member);
  } else {
    if (!member->is_number_integer()) Mismatch(key, *member);
  }
  member->get_to(field);
}

// Each element of the list under `key`, read by `read`.
template <typename T, typename Read>
void GetList(const Json& object, std::string_view key, std::vector<T>& list, Read read) {
  const Json* member = jsonutil::Member(object, key);
  if (member == nullptr) return;
  if (!member->is_array()) Mismatch(key, *member);
  for (const Json& item : *member) {
    T value{};
    // A null element is still appended, as a default value, so [null, {...}] yields two entries
    // and positions match the JSON.
    if (const Json* element = Object(item, key)) read(*element, value);
    list.push_back(std::move(value));
  }
}

void Read(const Json& j, Digest& d) {
  Get(j, "algorithm", d.Algorithm);
  Get(j, "value", d.Value);
}

void Read(const Json& j, Source& s) {
  Get(j, "BlobId", s.BlobID);
  Get(j, "Url", s.URL);
  Get(j, "type", s.Type);
}

void Read(const Json& j, DistributionContent& d) {
  GetList(j, "digests", d.Digests, [](const Json& e, Digest& v) { Read(e, v); });
  Get(j, "file_type", d.FileType);
  Get(j, "name", d.Name);
  Get(j, "size", d.Size);
  GetList(j, "sources", d.Sources, [](const Json& e, Source& v) { Read(e, v); });
}

void Read(const Json& j, AppInfo& app) {
  Get(j, "app_identifier", app.AppIdentifier);
  Get(j, "app_source_type", app.AppSourceType);
  // Elements are copied as they are, whatever their kind, so only the list itself can fail the
  // check.
  if (const Json* dependencies = jsonutil::Member(j, "dependencies")) {
    if (!dependencies->is_array()) Mismatch("dependencies", *dependencies);
    for (const Json& item : *dependencies) app.Dependencies.push_back(item);
  }
  // A null at either level leaves both flags false; any other non-object at either level fails the
  // whole decode.
  if (const Json* member = jsonutil::Member(j, "deployment_configuration")) {
    if (const Json* config = Object(*member, "deployment_configuration")) {
      if (const Json* props = jsonutil::Member(*config, "extended_properties")) {
        if (const Json* extended = Object(*props, "extended_properties")) {
          Get(*extended, "RemoveOnUnenroll", app.Deployment.Extended.RemoveOnUnenroll);
          Get(*extended, "DesiredStateManagement", app.Deployment.Extended.DesiredStateMgmt);
        }
      }
    }
  }
  GetList(j, "distribution_contents", app.DistributionContents,
          [](const Json& e, DistributionContent& v) { Read(e, v); });
  Get(j, "internal_version", app.InternalVersion);
  Get(j, "name", app.Name);
  Get(j, "package_identifier", app.PackageIdentifier);
  Get(j, "file_hash", app.FileHash);
  Get(j, "version", app.Version);
  Get(j, "version_identifier", app.VersionIdentifier);
}

// A null in place of the record is no error: it gives a record with every field empty, which still
// counts as an entry in a list.
AppMetaData ReadRecord(const Json& j) {
  AppMetaData record;
  const Json* object = Object(j, "app");
  if (object == nullptr) return record;
  if (const Json* member = jsonutil::Member(*object, "app")) {
    if (const Json* app = Object(*member, "app")) Read(*app, record.App);
  }
  if (const Json* member = jsonutil::Member(*object, "status")) {
    if (const Json* status = Object(*member, "status")) {
      Get(*status, "code", record.Status.Code);
      Get(*status, "reason", record.Status.Reason);
    }
  }
  // The text is taken as it comes; it is not compared with the known actions here.
  Get(*object, "action", record.ActionType);
  return record;
}

// A list is written as an array, an empty one as null.
template <typename T, typename Write>
OrderedJson List(const std::vector<T>& list, Write write) {
  // nullptr becomes a JSON null, so a list that came in as [] goes out as null.
  if (list.empty()) return nullptr;
  OrderedJson array = OrderedJson::array();
  for (const T& item : list) array.push_back(write(item));
  return array;
}

// The library reads a braced list as an object when each element is a pair starting with a string;
// otherwise it becomes an array. The nested braces in the Write functions depend on this.
OrderedJson Write(const Digest& d) { return {{"algorithm", d.Algorithm}, {"value", d.Value}}; }
OrderedJson Write(const Source& s) { return {{"BlobId", s.BlobID}, {"Url", s.URL}, {"type", s.Type}}; }

OrderedJson Write(const DistributionContent& d) {
  return {{"digests", List(d.Digests, [](const Digest& v) { return Write(v); })},
          {"file_type", d.FileType},
          {"name", d.Name},
          {"size", d.Size},
          {"sources", List(d.Sources, [](const Source& v) { return Write(v); })}};
}

// The order of the pairs is the order in the text, since the tree keeps insertion order. The
// parsed fields are left out on purpose, as they describe the downloaded installer and not the
// server's record.
OrderedJson Write(const AppInfo& app) {
  const ExtendedProperties& extended = app.Deployment.Extended;
  return {
      {"app_identifier", app.AppIdentifier},
      {"app_source_type", app.AppSourceType},
      {"dependencies", List(app.Dependencies, [](const OrderedJson& v) { return v; })},
      {"deployment_configuration",
       {{"extended_properties",
         {{"RemoveOnUnenroll", extended.RemoveOnUnenroll}, {"DesiredStateManagement", extended.DesiredStateMgmt}}}}},
      {"distribution_contents", List(app.DistributionContents, [](const DistributionContent& v) { return Write(v); })},
      {"internal_version", app.InternalVersion},
      {"name", app.Name},
      {"package_identifier", app.PackageIdentifier},
      {"file_hash", app.FileHash},
      {"version", app.Version},
      {"version_identifier", app.VersionIdentifier}};
}

// Runs `convert` and maps both malformed text and a Mismatch to one error form. On failure the
// value is a fresh T, so nothing half-filled reaches the caller.
template <typename T, typename Convert>
errorutil::Result<T> Decode(Convert convert) {
  try {
    return {convert(), {}};
  } catch (const Json::exception& e) {
    return {{}, errorutil::Errorf("decoding the JSON", "{}", jsonutil::ErrorMessage(e))};
  }
}

OrderedJson ToJSON(const AppMetaData& record) {
  return {{"app", Write(record.App)},
          {"status", {{"code", record.Status.Code}, {"reason", record.Status.Reason}}},
          {"action", record.ActionType}};
}

}  // namespace

std::string EncodeAppMetaData(const AppMetaData& record) { return jsonutil::Encode(ToJSON(record)); }

errorutil::Result<AppMetaData> DecodeAppMetaData(std::string_view text) {
  // Parsing happens inside the lambda so that a syntax error is thrown within Decode's try block.
  return Decode<AppMetaData>([&] { return ReadRecord(Json::parse(text)); });
}

errorutil::Result<std::vector<AppMetaData>> DecodeAppMetaDataList(std::string_view text) {
  return Decode<std::vector<AppMetaData>>([&] {
    // Initialised with = because braces could wrap the parsed value in a one-element array.
    const Json list = Json::parse(text);
    std::vector<AppMetaData> records;
    if (list.is_null()) return records;
    if (!list.is_array()) Mismatch("the apps list", list);
    // One bad record fails the whole list: the records read before it are dropped with the
    // exception.
    for (const Json& item : list) records.push_back(ReadRecord(item));
    return records;
  });
}

}  // namespace application
