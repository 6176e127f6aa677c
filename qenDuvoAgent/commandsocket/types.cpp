#include "qenDuvoAgent/commandsocket/types.h"

#include <array>

namespace commandsocket {
namespace {

constexpr std::array kRequestFields{FieldDef{"ServiceMethod", kText}, FieldDef{"Seq", kUint}};
constexpr std::array kResponseFields{FieldDef{"ServiceMethod", kText}, FieldDef{"Seq", kUint},
                                     FieldDef{"Error", kText}};

// Member numbers of the definition record; only the record description is sent by this side.
enum DefinitionMember : size_t {
  kArrayMember,
  kSliceMember,
  kRecordMember,
  kMapMember,
  kEncoderMember,
  kBinaryMember,
  kTextMarshalerMember,
  kDefinitionMembers
};

// Writes one field of a record value: the delta from the previous present field, then the
// value written by `put`. Zero fields are left out by the caller.
class RecordWriter {
 public:
  explicit RecordWriter(std::string& out) : out_(out) {}
  std::string& Field(int index) {
    PutUint(out_, static_cast<uint64_t>(index - last_));
    last_ = index;
    return out_;
  }
  void End() { out_.push_back(0); }

 private:
  std::string& out_;
  int last_ = -1;
};

// Reads the common part of a type description: member 0 the name, member 1 the id. Neither
// is kept: the id announced by the message is the one that counts, and fields are matched
// by their own names.
errorutil::Error ParseCommon(ByteReader& in) {
  return ForEachField(in, 2, [&](size_t index) -> errorutil::Error {
    uint64_t value = 0;
    if (auto err = in.Uint(value)) return err;
    return index == 0 ? in.Skip(value) : errorutil::Error();
  });
}

// The fewest bytes a field entry takes: delta and a one-letter name, delta and a type id,
// the end of the entry.
constexpr size_t kSmallestFieldEntry = 6;

errorutil::Error ParseFieldList(ByteReader& in, PeerType& type) {
  uint64_t count = 0;
  if (auto err = in.Uint(count)) return err;
  // Checked before the list is made, so what a definition costs stays in proportion to its bytes.
  if (count > in.Remaining() / kSmallestFieldEntry) return ErrUnexpectedEOF;
  type.fields.resize(count);
  for (auto& field : type.fields) {
    auto err = ForEachField(in, 2, [&](size_t index) -> errorutil::Error {
      if (index == 0) return in.Text(field.name);
      return in.Int(field.type);
    });
    if (err) return err;
    // A field without a name cannot be matched, and one without a type cannot be read.
    if (field.name.empty() || field.type <= 0) {
      return errorutil::Error("decode: type definition has a field without a name or a type");
    }
  }
  return {};
}

errorutil::Error ParseDescription(ByteReader& in, size_t member, PeerType& type) {
  switch (member) {
    case kArrayMember:
      type.kind = PeerType::Kind::Array;
      return ForEachField(in, 3, [&](size_t index) -> errorutil::Error {
        if (index == 0) return ParseCommon(in);
        if (index == 1) return in.Int(type.elem);
        int64_t length = 0;
        if (auto err = in.Int(length)) return err;
        if (length < 0) return errorutil::Error("negative array length in type definition");
        type.length = static_cast<uint64_t>(length);
        return {};
      });
    case kSliceMember:
      type.kind = PeerType::Kind::Slice;
      return ForEachField(in, 2, [&](size_t index) -> errorutil::Error {
        if (index == 0) return ParseCommon(in);
        return in.Int(type.elem);
      });
    case kRecordMember:
      type.kind = PeerType::Kind::Record;
      return ForEachField(in, 2, [&](size_t index) -> errorutil::Error {
        if (index == 0) return ParseCommon(in);
        return ParseFieldList(in, type);
      });
    case kMapMember:
      type.kind = PeerType::Kind::Map;
      return ForEachField(in, 3, [&](size_t index) -> errorutil::Error {
        if (index == 0) return ParseCommon(in);
        if (index == 1) return in.Int(type.key);
        return in.Int(type.elem);
      });
    default:
      type.kind = PeerType::Kind::Encoded;
      return ForEachField(in, 1, [&](size_t) { return ParseCommon(in); });
  }
}

}  // namespace

const RecordType kRequestType{"Request", kRequestFields};
const RecordType kResponseType{"Response", kResponseFields};
const RecordType kEmptyType{"", {}};

void AppendDefinition(std::string& content, const RecordType& type, int64_t id) {
  PutInt(content, -id);
  RecordWriter definition(content);
  RecordWriter description(definition.Field(kRecordMember));
  RecordWriter common(description.Field(0));
  if (!type.name.empty()) PutText(common.Field(0), type.name);
  PutInt(common.Field(1), id);
  common.End();
  if (!type.fields.empty()) {
    std::string& list = description.Field(1);
    PutUint(list, type.fields.size());
    for (const auto& field : type.fields) {
      RecordWriter entry(list);
      PutText(entry.Field(0), field.name);
      PutInt(entry.Field(1), field.type);
      entry.End();
    }
  }
  description.End();
  definition.End();
}

int64_t TypeIds::IdOf(const RecordType& type) {
  std::lock_guard lock(mutex_);
  auto [it, added] = ids_.try_emplace(&type, next_);
  if (added) ++next_;
  return it->second;
}

TypeIds& ProcessTypeIds() {
  static TypeIds ids;
  return ids;
}

errorutil::Error ParsePeerType(ByteReader& in, PeerType& type) {
  int members = 0;
  auto err = ForEachField(in, kDefinitionMembers, [&](size_t member) {
    ++members;
    return ParseDescription(in, member, type);
  });
  if (err) return err;
  if (members != 1) return errorutil::Error("type definition must describe exactly one type");
  return {};
}

errorutil::Error ForEachField(ByteReader& in, size_t fieldCount,
                              const std::function<errorutil::Error(size_t index)>& field) {
  uint64_t index = static_cast<uint64_t>(-1);
  for (;;) {
    uint64_t delta = 0;
    if (auto err = in.Uint(delta)) return err;
    if (delta == 0) return {};
    if (delta > fieldCount || index + delta >= fieldCount) {
      return errorutil::Error("field number out of range");
    }
    index += delta;
    if (auto err = field(static_cast<size_t>(index))) return err;
  }
}

}  // namespace commandsocket
