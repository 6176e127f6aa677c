#pragma once
// A small XML element tree: each element keeps its name, its attributes, its inner XML exactly
// as written and its child elements. The inner XML of every element is a range of one copy
// of the document that the whole tree shares, so a tree takes memory linear in its document.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace xmlutil {

// Elements nested deeper than this are refused.
inline constexpr size_t kMaxDepth = 256;

struct Name {
  std::string Space;  // namespace URI, empty when none
  std::string Local;
};

struct Attr {
  xmlutil::Name Name;
  std::string Value;
};

// Bytes of a document that stays alive as long as any range of it does.
class InnerXML {
 public:
  InnerXML() = default;
  InnerXML(std::shared_ptr<const std::string> document, size_t offset, size_t size)
      : document_(std::move(document)), view_(std::string_view(*document_).substr(offset, size)) {}

  std::string_view View() const { return view_; }
  operator std::string_view() const { return view_; }  // implicit: it reads as the text it is
  bool empty() const { return view_.empty(); }
  size_t size() const { return view_.size(); }
  friend bool operator==(const InnerXML& a, std::string_view b) { return a.view_ == b; }
  friend std::ostream& operator<<(std::ostream& out, const InnerXML& text);

 private:
  std::shared_ptr<const std::string> document_;
  std::string_view view_;
};

struct Node {
  Name XMLName;
  std::vector<Attr> Attrs;  // document order, namespace declarations where they stand
  InnerXML Content;         // inner XML verbatim: text, comments and child markup, undecoded
  std::vector<Node> Nodes;  // child elements in document order

  Node() = default;
  Node(const Node&) = default;
  Node(Node&&) noexcept = default;
  Node& operator=(const Node&) = default;
  Node& operator=(Node&&) noexcept = default;
  // Frees the subtree without recursing, however deep it is.
  ~Node();

  // Each loader replaces the node with the first element of the document; markup after that
  // element is not read. Only UTF-8 documents without entity declarations and with elements
  // nested at most kMaxDepth deep are accepted.
  errorutil::Error LoadXMLString(std::string_view text);
  errorutil::Error LoadXMLBuffer(std::string_view bytes);
  errorutil::Error LoadXMLFile(const std::string& path);

  // The element's own character data, decoded as the reader decodes it: entity and character
  // references resolved, CDATA sections unwrapped, line ends normalised; comments and the
  // text of child elements left out. Errors carry "xmlutil.Text".
  errorutil::Result<std::string> Text() const;

  // The first child whose local name equals `name` (any child when `name` is empty); no match
  // gives no node and no error.
  errorutil::Result<const Node*> SelectNodeByName(std::string_view name) const;
  // The first child with an attribute of that local name and value (any child when either is
  // empty).
  errorutil::Result<const Node*> SelectNodeByAttribute(std::string_view name,
                                                       std::string_view value) const;
};

}  // namespace xmlutil
