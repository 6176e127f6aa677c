#pragma once
// The JSON envelope that every frame carries, the records it holds and the actions with their
// data types. Decoding errors name what is wrong, never the text that was read.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "qenTandro/qenTandro.h"

namespace qenTandro {

inline constexpr char kBindAction[] = "connection.bind";
inline constexpr char kRegisterAction[] = "register";
inline constexpr char kUnregisterAction[] = "unregister";
inline constexpr char kConnectAction[] = "connect";
inline constexpr char kEnrollmentInfoAction[] = "enrollmentinfo";

// The "data-type" a request of `action` is sent with; empty for none.
std::string_view RequestDataType(std::string_view action);
// The "data-type" the reply to `action` must carry.
std::string_view ReplyDataType(std::string_view action);

struct JSONPayload {
  int64_t SequenceNumber = 0;           // "sequence-number"
  int64_t ReferenceSequenceNumber = 0;  // "reference-sequence-number"
  std::string Action;                   // "action"
  std::string DataType;                 // "data-type", left out when empty
  nlohmann::ordered_json Data;          // "data": null when there is none
};

// The request of `action` carrying `data`, with its data type from the table.
JSONPayload Request(std::string_view action, nlohmann::ordered_json data = nullptr);

// Compact JSON, keys in wire order. `secrets` Withheld gives the form for a log line.
enum class Secrets { Included, Withheld };
std::string Encode(const JSONPayload& envelope, Secrets secrets = Secrets::Included);
// Fails with "decoding the JSON: <what is wrong>".
errorutil::Result<JSONPayload> Decode(std::string_view text);

nlohmann::ordered_json BindRequest();
nlohmann::ordered_json ToJSON(const RegistrationRequest& request);
// The "status" of a StatusInfo record; null or a missing record fails like bad JSON.
errorutil::Result<int64_t> DecodeStatus(const nlohmann::ordered_json& data);
errorutil::Result<RegistrationInfo> DecodeRegistrationInfo(const nlohmann::ordered_json& data);

}  // namespace qenTandro
