/*
 * Parses an XML document with expat into a tree of Node values, then serves decoded text and child
 * lookups from that tree. The loaders all end in LoadXMLBuffer, which copies the bytes once and
 * lets a TreeBuilder fill the node from expat's callbacks. Inner XML is cut out of that shared
 * copy by byte offsets, so expat must parse the very buffer the ranges point into, in one piece. A
 * failed parse leaves the node empty. Text feeds an element's stored range through a second,
 * simpler parser to decode it.
 */
#include "commonUtils/xmlutil/node.h"

#include <expat.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <ostream>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/read.h"

namespace xmlutil {
namespace {

// Expat puts this character between namespace URI and local name. XML 1.0 forbids U+001F even as a
// character reference, so the first one found in a reported name is always the joint.
constexpr char kNamespaceSeparator = '\x1F';

// "urn:p", the separator and "parm" become {"urn:p", "parm"}. A name outside any namespace comes
// without the separator and lands whole in Local, with Space empty.
Name SplitName(const XML_Char* qualified) {
  const std::string_view text(qualified);
  const size_t cut = text.find(kNamespaceSeparator);
  if (cut == std::string_view::npos) return {"", std::string(text)};
  return {std::string(text.substr(0, cut)), std::string(text.substr(cut + 1))};
}

// Case is ignored, so "utf-8" passes while "UTF8" does not. The copy into a string supplies the
// terminator that strcasecmp needs and a view need not have.
bool IsUtf8Name(std::string_view encoding) {
  return strcasecmp(std::string(encoding).c_str(), "UTF-8") == 0;
}

// For each attribute of a start tag, in document order: is it a namespace declaration? Expat
// reports declarations apart from the other attributes; this puts them back where they stand.
// The tag is well-formed by now, so names end at "=" or a space and values at their own quote.
std::vector<bool> DeclarationOrder(std::string_view tag) {
  // For <a x='1' xmlns:p="urn:p" p:y='>'> the result is false, true, false.
  std::vector<bool> isDeclaration;
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // Starts behind the "<" and first steps over the element name.
  size_t at = 1;
  while (at < tag.size() && !isSpace(tag[at]) && tag[at] != '/' && tag[at] != '>') ++at;
  for (;;) {
    while (at < tag.size() && isSpace(tag[at])) ++at;
    if (at >= tag.size() || tag[at] == '/' || tag[at] == '>') return isDeclaration;
    const size_t nameStart = at;
    while (at < tag.size() && tag[at] != '=' && !isSpace(tag[at])) ++at;
    const std::string_view name = tag.substr(nameStart, at - nameStart);
    // The colon matters: an attribute called xmlnsfoo is an ordinary one.
    isDeclaration.push_back(name == "xmlns" || name.starts_with("xmlns:"));
    // Jumps over the "=" and any spaces around it to the opening quote.
    at = tag.find_first_of("\"'", at);
    if (at == std::string_view::npos) return isDeclaration;
    // Looks for the same quote character that opened the value, so a ">", a "/" or the other kind
    // of quote inside the value does not end it.
    at = tag.find(tag[at], at + 1);
    if (at == std::string_view::npos) return isDeclaration;
    ++at;
  }
}

// Builds the tree while expat walks the document. Content ranges come from the byte positions
// of the start and end tags, so the inner XML is the input untouched. Every callback is
// noexcept: a failure, such as running out of memory, stops the parse and is reported after.
class TreeBuilder {
 public:
  // The parser and root are only borrowed and must outlive the builder; root must also keep its
  // address, because open_ points at it.
  TreeBuilder(XML_Parser parser, std::shared_ptr<const std::string> document, Node& root)
      : parser_(parser), document_(std::move(document)), root_(root) {}

  // A declaration that names no encoding passes null here and is let through.
  static void XMLCALL OnXmlDecl(void* self, const XML_Char*, const XML_Char* encoding, int) noexcept {
    auto* builder = static_cast<TreeBuilder*>(self);
    builder->Guarded([&] {
      if (encoding != nullptr && !IsUtf8Name(encoding)) {
        builder->Refuse(fmt::format("encoding {} declared but only UTF-8 is supported", encoding));
      }
    });
  }

  // The internal subset comes before the root element, so refusing at the declaration stops the
  // parse before any reference in the content could be expanded. Predefined references such as
  // &amp; need no declaration and keep working.
  static void XMLCALL OnEntityDecl(void* self, const XML_Char* name, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*) noexcept {
    auto* builder = static_cast<TreeBuilder*>(self);
    builder->Guarded(
        [&] { builder->Refuse(fmt::format("entity declarations are not accepted (entity {})", name)); });
  }

  // Expat reports an element's declarations before its start tag, so they wait in pendingDecls_
  // until Start collects them. A null prefix is the default namespace, stored as a plain xmlns
  // attribute; a null uri, as for xmlns="", becomes an empty value.
  static void XMLCALL OnNamespaceDecl(void* self, const XML_Char* prefix, const XML_Char* uri) noexcept {
    auto* builder = static_cast<TreeBuilder*>(self);
    builder->Guarded([&] {
      builder->pendingDecls_.push_back(prefix ? Attr{{"xmlns", prefix}, uri ? uri : ""}
                                              : Attr{{"", "xmlns"}, uri ? uri : ""});
    });
  }

  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attrs) noexcept {
    auto* builder = static_cast<TreeBuilder*>(self);
    builder->Guarded([&] { builder->Start(name, attrs); });
  }

  static void XMLCALL OnEnd(void* self, const XML_Char*) noexcept {
    auto* builder = static_cast<TreeBuilder*>(self);
    builder->Guarded([&] { builder->End(); });
  }

  bool Finished() const { return finished_; }
  const std::string& Refusal() const { return refusal_; }
  bool OutOfMemory() const { return outOfMemory_; }

 private:
  template <typename Step>
  void Guarded(Step step) noexcept {
    if (outOfMemory_ || !refusal_.empty()) return;  // expat may call once more after a stop
    try {
      step();
    } catch (...) {
      outOfMemory_ = true;  // the steps throw nothing else
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  // The stop is not resumable, and XML_Parse then returns an error status. The reason kept here is
  // what tells a refusal apart from a syntax error.
  void Refuse(std::string reason) {
    if (refusal_.empty()) refusal_ = std::move(reason);
    XML_StopParser(parser_, XML_FALSE);
  }

  void Start(const XML_Char* name, const XML_Char** attrs) {
    // open_ holds the ancestors of the new element: with 255 of them the 256th level is still
    // accepted, with 256 the next one is refused.
    if (open_.size() >= kMaxDepth) {
      Refuse(fmt::format("elements nested deeper than {} at line {}, column {}", kMaxDepth,
                         XML_GetCurrentLineNumber(parser_), XML_GetCurrentColumnNumber(parser_)));
      return;
    }
    Node* node = &root_;
    // Growing the vector may move earlier siblings, but those are closed and open_ no longer
    // points at them. An open element gets no new sibling until it ends, so the pointers in open_
    // stay valid.
    if (!open_.empty()) node = &open_.back().node->Nodes.emplace_back();
    node->XMLName = SplitName(name);
    // Inside the start handler, index and count describe the tag itself, from "<" through ">".
    // Entity declarations are refused, so the tag stands literally in the document and can be cut
    // from it.
    const auto tagStart = static_cast<size_t>(XML_GetCurrentByteIndex(parser_));
    const auto tagLength = static_cast<size_t>(XML_GetCurrentByteCount(parser_));
    PutAttributes(*node, std::string_view(*document_).substr(tagStart, tagLength), attrs);
    open_.push_back({node, tagStart + tagLength});
  }

  // Merges two lists that are each in document order: the pending declarations and expat's other
  // attributes. The flags from DeclarationOrder say which list supplies the next entry.
  void PutAttributes(Node& node, std::string_view tag, const XML_Char** attrs) {
    size_t declaration = 0;
    size_t attr = 0;
    const auto takeAttr = [&] {
      node.Attrs.push_back({SplitName(attrs[attr]), attrs[attr + 1]});
      // attrs is a flat array of name, value, name, value, ending in null, so each attribute takes
      // two entries.
      attr += 2;
    };
    for (const bool isDeclaration : DeclarationOrder(tag)) {
      if (isDeclaration && declaration < pendingDecls_.size()) {
        node.Attrs.push_back(std::move(pendingDecls_[declaration++]));
      } else if (!isDeclaration && attrs[attr] != nullptr) {
        takeAttr();
      }
    }
    // Whatever a DTD added comes after the written attributes.
    while (declaration < pendingDecls_.size()) node.Attrs.push_back(std::move(pendingDecls_[declaration++]));
    while (attrs[attr] != nullptr) takeAttr();
    // The entries have been moved from; without the clear they would show up again on the next
    // element.
    pendingDecls_.clear();
  }

  void End() {
    // A copy, because pop_back would leave a reference dangling.
    const OpenElement element = open_.back();
    open_.pop_back();
    const auto endTag = static_cast<size_t>(XML_GetCurrentByteIndex(parser_));
    // An empty-element tag ends where it starts: no content.
    if (endTag > element.contentStart) {
      // In <a>text</a> the start tag covers bytes 0 to 2, so contentStart is 3; the end tag begins
      // at 7, which gives a range of 4 bytes.
      element.node->Content = InnerXML(document_, element.contentStart, endTag - element.contentStart);
    }
    // The root has closed. Stopping here keeps expat from looking at what follows, so trailing
    // junk causes no error.
    if (open_.empty()) {
      finished_ = true;
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  struct OpenElement {
    Node* node;
    // Offset of the first byte after the start tag.
    size_t contentStart;
  };

  XML_Parser parser_;
  std::shared_ptr<const std::string> document_;
  Node& root_;
  // The path from the root to the innermost open element, innermost last.
  std::vector<OpenElement> open_;
  std::vector<Attr> pendingDecls_;
  std::string refusal_;
  bool outOfMemory_ = false;
  bool finished_ = false;
};

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

Node::~Node() {
  if (Nodes.empty()) return;
  // Children move onto one list of pending nodes, so no destructor below has children left.
  try {
    // Takes over the child buffer without allocating; only the growth in the loop can throw.
    std::vector<Node> pending = std::move(Nodes);
    while (!pending.empty()) {
      Node last = std::move(pending.back());
      pending.pop_back();
      // A moved-out child stays behind in last with no children of its own, so destroying last
      // goes no more than one shallow step further.
      for (Node& child : last.Nodes) pending.push_back(std::move(child));
    }
  } catch (const std::bad_alloc&) {
    // No room for the list: the rest goes recursively, as deep as the tree was built.
  }
}

std::ostream& operator<<(std::ostream& out, const InnerXML& text) { return out << text.View(); }

errorutil::Error Node::LoadXMLString(std::string_view text) { return LoadXMLBuffer(text); }

errorutil::Error Node::LoadXMLBuffer(std::string_view bytes) {
  constexpr std::string_view kPrefix = "xmlutil.LoadXMLBuffer";
  *this = Node{};
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
      XML_ParserCreateNS(nullptr, kNamespaceSeparator));
  if (!parser) return errorutil::Errorf(kPrefix, "decoding XML: out of memory");
  // XML_Parse takes its length as an int, so a larger size would not survive the cast below.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return errorutil::Errorf(kPrefix, "decoding XML: document of {} bytes is too large", bytes.size());
  }
  std::shared_ptr<const std::string> document;
  try {
    document = std::make_shared<const std::string>(bytes);
  } catch (const std::bad_alloc&) {
    return errorutil::Errorf(kPrefix, "decoding XML: out of memory");
  }
  TreeBuilder builder(parser.get(), document, *this);
  XML_SetUserData(parser.get(), &builder);
  XML_SetXmlDeclHandler(parser.get(), TreeBuilder::OnXmlDecl);
  XML_SetEntityDeclHandler(parser.get(), TreeBuilder::OnEntityDecl);
  // No handler is needed for the end of a scope: expat resolves prefixes itself and reports names
  // with their URI.
  XML_SetNamespaceDeclHandler(parser.get(), TreeBuilder::OnNamespaceDecl, nullptr);
  XML_SetElementHandler(parser.get(), TreeBuilder::OnStart, TreeBuilder::OnEnd);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  const XML_Status status =
      XML_Parse(parser.get(), document->data(), static_cast<int>(document->size()), XML_TRUE);
  // The status cannot decide success, because stopping at the end of the root makes XML_Parse
  // report an error too. The builder's own flags decide.
  if (builder.Finished() && builder.Refusal().empty() && !builder.OutOfMemory()) return {};
  *this = Node{};
  if (builder.OutOfMemory()) return errorutil::Errorf(kPrefix, "decoding XML: out of memory");
  std::string reason = builder.Refusal();
  if (reason.empty()) {
    // The error code is read only after an error status; a parse that ended without one and
    // without a closed root is reported as having no elements.
    const XML_Error code = status == XML_STATUS_ERROR ? XML_GetErrorCode(parser.get()) : XML_ERROR_NO_ELEMENTS;
    reason = fmt::format("{} at line {}, column {}", XML_ErrorString(code),
                         XML_GetCurrentLineNumber(parser.get()),
                         XML_GetCurrentColumnNumber(parser.get()));
  }
  return errorutil::Errorf(kPrefix, "decoding XML: {}", reason);
}

// A missing or unreadable file returns before the parse and leaves the node as it was, whereas a
// document that fails to parse empties it.
errorutil::Error Node::LoadXMLFile(const std::string& path) {
  constexpr std::string_view kPrefix = "xmlutil.LoadXMLFile";
  if (!filesystemutil::Exists(path)) return errorutil::Errorf(kPrefix, "file: {} does not exist", path);
  const auto [content, readErr] = filesystemutil::ReadWholeFile(path);
  if (readErr) return errorutil::Wrap(kPrefix, readErr);
  if (errorutil::Error err = LoadXMLBuffer(content)) return errorutil::Wrap(kPrefix, err);
  return {};
}

namespace {

// Collects the character data of the wrapper element itself while expat decodes its content.
struct TextCollector {
  std::string text;
  // 1 directly inside the wrapper, 2 or more inside child elements.
  int depth = 0;
  bool outOfMemory = false;

  static void XMLCALL OnStart(void* self, const XML_Char*, const XML_Char**) noexcept {
    ++static_cast<TextCollector*>(self)->depth;
  }
  static void XMLCALL OnEnd(void* self, const XML_Char*) noexcept { --static_cast<TextCollector*>(self)->depth; }
  static void XMLCALL OnText(void* self, const XML_Char* data, int length) noexcept {
    auto* collector = static_cast<TextCollector*>(self);
    // For out<b>in</b>side, "in" arrives at depth 2 and is dropped, which leaves "outside".
    if (collector->depth != 1 || collector->outOfMemory) return;
    try {
      // Expat may deliver one run of text in several pieces, without a terminator, so each piece
      // is appended by length.
      collector->text.append(data, static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      collector->outOfMemory = true;
    }
  }
};

}  // namespace

// A node without content gives an empty string and no error.
errorutil::Result<std::string> Node::Text() const {
  constexpr std::string_view kPrefix = "xmlutil.Text";
  // The content was part of a well-formed document, so it parses again inside a wrapper. The
  // parser is not namespace-aware, so prefixes declared further up need no declaration here;
  // an external subset named in the wrapper lets references the original document left to
  // its DTD pass unresolved, as they did there.
  constexpr std::string_view kOpen = "<!DOCTYPE t SYSTEM \"t\"><t>";
  constexpr std::string_view kClose = "</t>";
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return {{}, errorutil::Errorf(kPrefix, "decoding XML: out of memory")};
  TextCollector collector;
  XML_SetUserData(parser.get(), &collector);
  XML_SetElementHandler(parser.get(), TextCollector::OnStart, TextCollector::OnEnd);
  XML_SetCharacterDataHandler(parser.get(), TextCollector::OnText);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  const std::string_view content = Content.View();
  const std::string_view parts[] = {kOpen, content, kClose};
  bool parsed = true;
  // Only the last piece is marked final, so expat checks for completeness after the closing tag.
  // The loop ends at the first failing piece, and the error code read below belongs to it.
  for (size_t i = 0; parsed && i < std::size(parts); ++i) {
    const bool last = i + 1 == std::size(parts);
    parsed = XML_Parse(parser.get(), parts[i].data(), static_cast<int>(parts[i].size()), last) == XML_STATUS_OK;
  }
  if (collector.outOfMemory) return {{}, errorutil::Errorf(kPrefix, "decoding XML: out of memory")};
  if (!parsed) {
    return {{}, errorutil::Errorf(kPrefix, "decoding XML: {}", XML_ErrorString(XML_GetErrorCode(parser.get())))};
  }
  return {std::move(collector.text), {}};
}

namespace {

// Tells three outcomes apart: an error when there is nothing to search, a null without error when
// no child matches, or the match. The pointer leads into node.Nodes and is valid only while that
// vector is unchanged.
template <typename Match>
errorutil::Result<const Node*> SelectChild(const Node& node, std::string_view prefix, bool any,
                                           Match matches) {
  // An XML element cannot have an empty name, so an empty one marks a node that holds no document.
  if (node.XMLName.Local.empty()) return {nullptr, errorutil::Errorf(prefix, "no xml loaded")};
  if (node.Nodes.empty()) return {nullptr, errorutil::Errorf(prefix, "root node has no children")};
  for (const Node& child : node.Nodes) {
    if (any || matches(child)) return {&child, {}};
  }
  return {nullptr, {}};
}

}  // namespace

// The namespace is ignored and case counts.
errorutil::Result<const Node*> Node::SelectNodeByName(std::string_view name) const {
  return SelectChild(*this, "xmlutil.SelectNodeByName", name.empty(),
                     [&](const Node& child) { return child.XMLName.Local == name; });
}

errorutil::Result<const Node*> Node::SelectNodeByAttribute(std::string_view name,
                                                           std::string_view value) const {
  return SelectChild(*this, "xmlutil.SelectNodeByAttribute", name.empty() || value.empty(),
                     [&](const Node& child) {
                       for (const Attr& attr : child.Attrs) {
                         // Both must match on the same attribute. Declarations sit in Attrs too,
                         // so xmlns:p='urn:p' is found by name "p" and value "urn:p".
                         if (attr.Name.Local == name && attr.Value == value) return true;
                       }
                       return false;
                     });
}

}  // namespace xmlutil
