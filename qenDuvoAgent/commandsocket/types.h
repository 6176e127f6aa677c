#pragma once
// Type definitions of the stream format: the basic type ids, the definitions a peer sends for
// its own types, the record types this side sends, and the process-wide ids given to them.

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/commandsocket/wire.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace commandsocket {

// Basic types: never defined on the wire.
enum BasicType : int64_t {
  kBool = 1,
  kInt = 2,
  kUint = 3,
  kFloat = 4,
  kBytes = 5,
  kText = 6,
  kComplex = 7,
  kInterface = 8,
};
// Ids below this are reserved by the encoding; a definition of one is refused.
constexpr int64_t kFirstRecordId = 64;

struct FieldDef {
  std::string_view name;
  int64_t type = 0;
};

// A record type that this side sends; its fields are basic types.
struct RecordType {
  std::string_view name;  // empty for the empty record
  std::span<const FieldDef> fields;
};

extern const RecordType kRequestType;   // "Request": ServiceMethod text, Seq unsigned
extern const RecordType kResponseType;  // "Response": ServiceMethod text, Seq unsigned, Error text
extern const RecordType kEmptyType;     // no name, no fields: the body of an error reply

// The content of a definition message for `type` under `id`: the negative id, then the
// definition record holding only its record description.
void AppendDefinition(std::string& content, const RecordType& type, int64_t id);

// Ids of the record types, given from 64 upward in the order in which this process first
// sends each type, over all its connections.
class TypeIds {
 public:
  int64_t IdOf(const RecordType& type);

 private:
  std::mutex mutex_;
  std::map<const RecordType*, int64_t> ids_;
  int64_t next_ = kFirstRecordId;
};

TypeIds& ProcessTypeIds();

// A type as the peer defined it.
struct PeerType {
  enum class Kind { Array, Slice, Record, Map, Encoded };  // Encoded: opaque bytes
  struct Field {
    std::string name;
    int64_t type = 0;
  };
  Kind kind = Kind::Record;
  std::vector<Field> fields;  // Record
  int64_t elem = 0;           // Array, Slice, Map
  int64_t key = 0;            // Map
  uint64_t length = 0;        // Array
};

// Parses the definition that follows a negative id in a message.
errorutil::Error ParsePeerType(ByteReader& in, PeerType& type);

// Walks one record value: calls `field` with each present field's index in turn, until the
// terminating 00. An index at or beyond `fieldCount` is refused.
errorutil::Error ForEachField(ByteReader& in, size_t fieldCount,
                              const std::function<errorutil::Error(size_t index)>& field);

}  // namespace commandsocket
