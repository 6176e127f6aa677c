#include "commonUtils/xmlutil/node.h"

#include <expat.h>

#include <cstring>
#include <memory>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/read.h"

namespace xmlutil {
namespace {

constexpr char kNamespaceSeparator = '\x1F';

Name SplitName(const XML_Char* qualified) {
  const std::string_view text(qualified);
  const size_t cut = text.find(kNamespaceSeparator);
  if (cut == std::string_view::npos) return {"", std::string(text)};
  return {std::string(text.substr(0, cut)), std::string(text.substr(cut + 1))};
}

bool IsUtf8Name(std::string_view encoding) {
  return strcasecmp(std::string(encoding).c_str(), "UTF-8") == 0;
}

// Builds the tree while expat walks the document. Content offsets come from the byte positions
// of the start and end tags, so the inner XML is copied from the input untouched.
class TreeBuilder {
 public:
  TreeBuilder(XML_Parser parser, std::string_view input, Node& root)
      : parser_(parser), input_(input), root_(root) {}

  static void XMLCALL OnXmlDecl(void* self, const XML_Char*, const XML_Char* encoding, int) {
    auto* builder = static_cast<TreeBuilder*>(self);
    if (encoding != nullptr && !IsUtf8Name(encoding)) {
      builder->Refuse(fmt::format("encoding {} declared but only UTF-8 is supported", encoding));
    }
  }

  static void XMLCALL OnEntityDecl(void* self, const XML_Char* name, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
    static_cast<TreeBuilder*>(self)->Refuse(
        fmt::format("entity declarations are not accepted (entity {})", name));
  }

  static void XMLCALL OnNamespaceDecl(void* self, const XML_Char* prefix, const XML_Char* uri) {
    auto* builder = static_cast<TreeBuilder*>(self);
    Attr decl = prefix ? Attr{{"xmlns", prefix}, uri ? uri : ""} : Attr{{"", "xmlns"}, uri ? uri : ""};
    builder->pendingDecls_.push_back(std::move(decl));
  }

  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attrs) {
    static_cast<TreeBuilder*>(self)->Start(name, attrs);
  }

  static void XMLCALL OnEnd(void* self, const XML_Char*) { static_cast<TreeBuilder*>(self)->End(); }

  bool Finished() const { return finished_; }
  const std::string& Refusal() const { return refusal_; }

 private:
  void Refuse(std::string reason) {
    if (refusal_.empty()) refusal_ = std::move(reason);
    XML_StopParser(parser_, XML_FALSE);
  }

  void Start(const XML_Char* name, const XML_Char** attrs) {
    Node* node = &root_;
    if (!open_.empty()) {
      open_.back().node->Nodes.emplace_back();
      node = &open_.back().node->Nodes.back();
    }
    node->XMLName = SplitName(name);
    node->Attrs = std::move(pendingDecls_);
    pendingDecls_.clear();
    for (size_t i = 0; attrs[i] != nullptr; i += 2) {
      node->Attrs.push_back({SplitName(attrs[i]), attrs[i + 1]});
    }
    const auto tagStart = static_cast<size_t>(XML_GetCurrentByteIndex(parser_));
    const auto tagLength = static_cast<size_t>(XML_GetCurrentByteCount(parser_));
    open_.push_back({node, tagStart + tagLength});
  }

  void End() {
    const OpenElement element = open_.back();
    open_.pop_back();
    const auto endTag = static_cast<size_t>(XML_GetCurrentByteIndex(parser_));
    // An empty-element tag ends where it starts: no content.
    if (endTag > element.contentStart) {
      element.node->Content.assign(input_.substr(element.contentStart, endTag - element.contentStart));
    }
    if (open_.empty()) {
      finished_ = true;
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  struct OpenElement {
    Node* node;
    size_t contentStart;
  };

  XML_Parser parser_;
  std::string_view input_;
  Node& root_;
  std::vector<OpenElement> open_;
  std::vector<Attr> pendingDecls_;
  std::string refusal_;
  bool finished_ = false;
};

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

errorutil::Error Node::LoadXMLString(std::string_view text) { return LoadXMLBuffer(text); }

errorutil::Error Node::LoadXMLBuffer(std::string_view bytes) {
  *this = Node{};
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
      XML_ParserCreateNS(nullptr, kNamespaceSeparator));
  if (!parser) return errorutil::Errorf("xmlutil.LoadXMLBuffer", "decoding XML: out of memory");
  TreeBuilder builder(parser.get(), bytes, *this);
  XML_SetUserData(parser.get(), &builder);
  XML_SetXmlDeclHandler(parser.get(), TreeBuilder::OnXmlDecl);
  XML_SetEntityDeclHandler(parser.get(), TreeBuilder::OnEntityDecl);
  XML_SetNamespaceDeclHandler(parser.get(), TreeBuilder::OnNamespaceDecl, nullptr);
  XML_SetElementHandler(parser.get(), TreeBuilder::OnStart, TreeBuilder::OnEnd);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  const XML_Status status =
      XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
  if (builder.Finished() && builder.Refusal().empty()) return {};
  std::string reason = builder.Refusal();
  if (reason.empty()) {
    const XML_Error code = status == XML_STATUS_ERROR ? XML_GetErrorCode(parser.get()) : XML_ERROR_NO_ELEMENTS;
    reason = fmt::format("{} at line {}, column {}", XML_ErrorString(code),
                         XML_GetCurrentLineNumber(parser.get()),
                         XML_GetCurrentColumnNumber(parser.get()));
  }
  *this = Node{};
  return errorutil::Errorf("xmlutil.LoadXMLBuffer", "decoding XML: {}", reason);
}

errorutil::Error Node::LoadXMLFile(const std::string& path) {
  constexpr std::string_view kPrefix = "xmlutil.LoadXMLFile";
  if (!filesystemutil::Exists(path)) return errorutil::Errorf(kPrefix, "file: {} does not exist", path);
  const auto [content, readErr] = filesystemutil::ReadWholeFile(path);
  if (readErr) return errorutil::Wrap(kPrefix, readErr);
  if (errorutil::Error err = LoadXMLBuffer(content)) return errorutil::Wrap(kPrefix, err);
  return {};
}

namespace {

template <typename Match>
errorutil::Result<const Node*> SelectChild(const Node& node, std::string_view prefix, bool any,
                                           Match matches) {
  if (node.XMLName.Local.empty()) return {nullptr, errorutil::Errorf(prefix, "no xml loaded")};
  if (node.Nodes.empty()) return {nullptr, errorutil::Errorf(prefix, "root node has no children")};
  for (const Node& child : node.Nodes) {
    if (any || matches(child)) return {&child, {}};
  }
  return {nullptr, {}};
}

}  // namespace

errorutil::Result<const Node*> Node::SelectNodeByName(std::string_view name) const {
  return SelectChild(*this, "xmlutil.SelectNodeByName", name.empty(),
                     [&](const Node& child) { return child.XMLName.Local == name; });
}

errorutil::Result<const Node*> Node::SelectNodeByAttribute(std::string_view name,
                                                           std::string_view value) const {
  return SelectChild(*this, "xmlutil.SelectNodeByAttribute", name.empty() || value.empty(),
                     [&](const Node& child) {
                       for (const Attr& attr : child.Attrs) {
                         if (attr.Name.Local == name && attr.Value == value) return true;
                       }
                       return false;
                     });
}

}  // namespace xmlutil
