#pragma once
// A small XML element tree: each element keeps its name, its attributes, its inner XML exactly
// as written and its child elements.

#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace xmlutil {

struct Name {
  std::string Space;  // namespace URI, empty when none
  std::string Local;
};

struct Attr {
  xmlutil::Name Name;
  std::string Value;
};

struct Node {
  Name XMLName;
  std::vector<Attr> Attrs;  // document order; namespace declarations first
  std::string Content;      // inner XML verbatim: text, comments and child markup, undecoded
  std::vector<Node> Nodes;  // child elements in document order

  // Each loader replaces the node with the first element of the document; markup after that
  // element is not read. Only UTF-8 documents without entity declarations are accepted.
  errorutil::Error LoadXMLString(std::string_view text);
  errorutil::Error LoadXMLBuffer(std::string_view bytes);
  errorutil::Error LoadXMLFile(const std::string& path);

  // The first child whose local name equals `name` (any child when `name` is empty); no match
  // gives no node and no error.
  errorutil::Result<const Node*> SelectNodeByName(std::string_view name) const;
  // The first child with an attribute of that local name and value (any child when either is
  // empty).
  errorutil::Result<const Node*> SelectNodeByAttribute(std::string_view name,
                                                       std::string_view value) const;
};

}  // namespace xmlutil
