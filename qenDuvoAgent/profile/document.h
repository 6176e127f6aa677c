#pragma once
// The XML profile document: one profile and its payloads ("characteristic" elements).

#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/xmlutil/node.h"

namespace profile {

// One payload parameter.
struct Parm {
  std::string Value;      // the element's inner XML, as written; no handler reads it
  std::string Name;       // attribute "name"
  std::string ValueAttr;  // attribute "value"
};

// One payload.
struct Characteristic {
  std::vector<Parm> Parms;  // "parm" children in document order
  std::string Type;         // attribute "type": the payload type string
  std::string UUID;         // attribute "uuid": the key of the payload's stored row
};

// The document's root element; its name is not looked at.
struct Wapprovisioningdoc {
  std::vector<Characteristic> Characteristics;  // "characteristic" children in document order
  std::string ID;                               // attribute "id"; required
  std::string Name;
  std::string Version;       // a decimal number
  std::string AllowRemoval;  // a boolean word
  std::string UUID;          // attribute "profile-uuid"
};

// The value of the element's attribute without namespace; "" when absent.
std::string AttributeValue(const xmlutil::Node& node, std::string_view name);

// The document from its loaded tree; names match with their letter case.
Wapprovisioningdoc ReadProfileDocument(const xmlutil::Node& root);

// Stable order by payload type string, byte by byte: certificates first, then custom
// configurations, then Wi-Fi; payloads of one type keep their order.
void sortPayloads(std::vector<Characteristic>& payloads);

// "1", "t", "T", "TRUE", "true", "True" and their false counterparts; anything else fails.
errorutil::Result<bool> ParseBool(std::string_view text);

}  // namespace profile
