#pragma once
// The server's two sensor documents: the assignment list and one sensor's definition. Member
// names match in any letter case (an exact match first), unknown members are ignored and a
// JSON null where a list belongs reads as an empty list.

#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/records.h"

namespace sensor {

struct Link {
  std::string Rel;   // "rel", not read
  std::string Href;  // "href": a path below "/deviceServices/"
};

// One assigned sensor version.
struct MetaData {
  std::string Versionuuid;                 // "versionuuid"
  std::vector<Link> Links;                 // "links", tried in order
  std::string Triggertype;                 // "triggertype": fills a definition that has none
  std::vector<std::string> Eventtriggers;  // "eventtriggers": likewise, unless it is scheduled
  std::string Triggerschedule;             // "triggerschedule", not used
};

// The list of a JSON array; failures are "decoding the JSON: ...". The messages never quote
// the document: a definition carries a script and its environment.
errorutil::Result<std::vector<MetaData>> ReadMetaData(std::string_view body);

// The server's fields of a definition; the local ones (result, log, script path) stay empty.
errorutil::Result<databaseutil::SensorDef> ReadDefinition(std::string_view body);

}  // namespace sensor
