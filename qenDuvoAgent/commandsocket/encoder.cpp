/*
 * Appends length-prefixed messages to the caller's buffer, building each in a scratch string first
 * because its size goes in front. Requests, responses and empty values go through Record, which
 * sends a type's definition before its first value; plain text needs none. Defined types are
 * remembered per encoder, so its output must reach one reader in order.
 */
#include "qenDuvoAgent/commandsocket/codec.h"

namespace commandsocket {
namespace {

void AppendMessage(std::string& out, std::string_view content) {
  PutUint(out, content.size());
  out.append(content);
}

}  // namespace

void Encoder::Request(std::string& out, const commandsocket::Request& request) {
  const FieldValue values[] = {{request.serviceMethod}, {{}, request.seq}};
  Record(out, kRequestType, values);
}

void Encoder::Response(std::string& out, const commandsocket::Response& response) {
  const FieldValue values[] = {{response.serviceMethod}, {{}, response.seq}, {response.error}};
  Record(out, kResponseType, values);
}

void Encoder::Empty(std::string& out) { Record(out, kEmptyType, {}); }

void Encoder::Text(std::string& out, std::string_view text) {
  std::string content;
  PutInt(content, kText);
  content.push_back(0);  // a value that is not a record is sent as its single field 0
  PutText(content, text);
  AppendMessage(out, content);
}

// `values` needs an entry for each field of `type`, in field order.
void Encoder::Record(std::string& out, const RecordType& type, std::span<const FieldValue> values) {
  const int64_t id = ids_.IdOf(type);
  if (defined_.insert(&type).second) {
    std::string definition;
    AppendDefinition(definition, type, id);
    AppendMessage(out, definition);
  }
  std::string content;
  PutInt(content, id);
  size_t last = static_cast<size_t>(-1);
  for (size_t index = 0; index < type.fields.size(); ++index) {
    const FieldValue& value = values[index];
    const bool isText = type.fields[index].type == kText;
    if (isText ? value.text.empty() : value.number == 0) continue;  // zero fields are left out
    // Steps count from the last field sent. `last` starts at -1, wrapped: if field 0 is empty,
    // field 1 goes out as step 2.
    PutUint(content, index - last);
    last = index;
    if (isText) {
      PutText(content, value.text);
    } else {
      PutUint(content, value.number);
    }
  }
  content.push_back(0);
  AppendMessage(out, content);
}

}  // namespace commandsocket
