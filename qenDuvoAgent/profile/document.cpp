/*
 * Turns a loaded XML tree into plain structs of text, and supplies the payload order and the
 * boolean words. ReadProfileDocument takes the profile's values from the root's attributes and
 * hands each "characteristic" child to ReadCharacteristic. Neither checks the values: an absent
 * attribute becomes "", so a caller can't tell it from an empty one.
 */
#include "qenDuvoAgent/profile/document.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace profile {

std::string AttributeValue(const xmlutil::Node& node, std::string_view name) {
  for (const auto& attr : node.Attrs) {
    if (attr.Name.Space.empty() && attr.Name.Local == name) return attr.Value;
  }
  return {};
}

namespace {

Characteristic ReadCharacteristic(const xmlutil::Node& node) {
  // Filled by position: Parms, Type, UUID. Swapping the two strings in the struct would still
  // compile but mix them up.
  Characteristic payload{{}, AttributeValue(node, "type"), AttributeValue(node, "uuid")};
  for (const auto& child : node.Nodes) {
    if (child.XMLName.Local != "parm") continue;
    payload.Parms.push_back({std::string(child.Content.View()), AttributeValue(child, "name"), AttributeValue(child, "value")});
  }
  return payload;
}

}  // namespace

Wapprovisioningdoc ReadProfileDocument(const xmlutil::Node& root) {
  Wapprovisioningdoc doc;
  doc.ID = AttributeValue(root, "id");
  doc.Name = AttributeValue(root, "name");
  doc.Version = AttributeValue(root, "version");
  doc.AllowRemoval = AttributeValue(root, "allowRemoval");
  doc.UUID = AttributeValue(root, "profile-uuid");
  for (const auto& child : root.Nodes) {
    if (child.XMLName.Local == "characteristic") doc.Characteristics.push_back(ReadCharacteristic(child));
  }
  return doc;
}

void sortPayloads(std::vector<Characteristic>& payloads) {
  std::stable_sort(payloads.begin(), payloads.end(),
                   [](const Characteristic& a, const Characteristic& b) { return a.Type < b.Type; });
}

errorutil::Result<bool> ParseBool(std::string_view text) {
  constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(kTrue.begin(), kTrue.end(), text) != kTrue.end()) return {true, {}};
  if (std::find(kFalse.begin(), kFalse.end(), text) != kFalse.end()) return {false, {}};
  // Gives the length and not the text, so the value stays out of messages. The false beside the
  // error is what callers get when they ignore it.
  return {false, errorutil::Error(fmt::format("parsing boolean: invalid syntax ({} characters)", text.size()))};
}

}  // namespace profile
