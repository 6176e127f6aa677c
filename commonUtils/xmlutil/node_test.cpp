/*
 * Tests the XML tree through its public interface: loading from strings and files, refusals,
 * attribute order, memory use, decoded text and child lookup. The program replaces the global
 * operator new with a counting version, which the memory test reads before and after a load.
 * Table-driven tests build a fresh node for each case, while others reuse one node on purpose to
 * show what a later load does to it.
 */
#include "commonUtils/xmlutil/node.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tests/support/files.h"

// Every byte this test program allocates through new is counted, to measure a tree's memory.
namespace {
// Only ever grows, since frees are not subtracted. A difference between two readings is therefore
// the total allocated in between, not the peak. Memory expat takes through malloc does not count.
std::atomic<size_t> gAllocatedBytes{0};
}  // namespace

void* operator new(size_t size) {
  gAllocatedBytes += size;
  // malloc(0) may return null, which would look like a failure, so an empty request asks for one
  // byte.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Must match the malloc above, since the default operator delete need not be able to release that
// memory.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace xmlutil {
namespace {

// Nested(2, "x") gives <e>x<e>x</e></e>: the text stands in front of each child, and the innermost
// element holds only text.
std::string Nested(size_t depth, const std::string& text) {
  std::string document;
  for (size_t i = 0; i < depth; ++i) document += "<e>" + text;
  for (size_t i = 0; i < depth; ++i) document += "</e>";
  return document;
}

// Content must come back byte for byte, with references, comments and CDATA undecoded. The last
// two cases show that whatever follows the root is neither checked nor loaded.
TEST(LoadXML, KeepsInnerXmlVerbatim) {
  const struct {
    std::string document, content;
  } cases[] = {
      {"<a>text</a>", "text"},
      {"<a> spaced\n</a>", " spaced\n"},
      {"<a>fish &amp; chips &lt;x&gt;</a>", "fish &amp; chips &lt;x&gt;"},
      {"<a><!-- note --><b x='1'>in</b><![CDATA[<raw>]]></a>", "<!-- note --><b x='1'>in</b><![CDATA[<raw>]]>"},
      {"<a/>", ""},
      {"<a></a>", ""},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>v</a>", "v"},
      {"<a>v</a> trailing <junk", "v"},
      {"<a>v</a><second/>", "v"},
  };
  for (const auto& c : cases) {
    Node node;
    ASSERT_FALSE(node.LoadXMLString(c.document)) << c.document;
    EXPECT_EQ(node.Content, c.content) << c.document;
  }
}

TEST(LoadXML, TreeNamesAndAttributes) {
  Node node;
  ASSERT_FALSE(node.LoadXMLString(
      "<wap-provisioningdoc xmlns:p='urn:p' version='1.1' id=\"x\">"
      "<p:characteristic type='Wi-Fi'><parm name='SSID' value='home'/></p:characteristic>"
      "<characteristic type='Cert'/></wap-provisioningdoc>"));
  EXPECT_EQ(node.XMLName.Local, "wap-provisioningdoc");
  EXPECT_EQ(node.XMLName.Space, "");
  ASSERT_EQ(node.Attrs.size(), 3u);
  // A prefixed declaration is stored with "xmlns" as its space and the prefix as its local name.
  EXPECT_EQ(node.Attrs[0].Name.Space, "xmlns");
  EXPECT_EQ(node.Attrs[0].Name.Local, "p");
  EXPECT_EQ(node.Attrs[0].Value, "urn:p");
  EXPECT_EQ(node.Attrs[1].Name.Local, "version");
  EXPECT_EQ(node.Attrs[2].Name.Local, "id");
  EXPECT_EQ(node.Attrs[2].Value, "x");
  ASSERT_EQ(node.Nodes.size(), 2u);
  EXPECT_EQ(node.Nodes[0].XMLName.Space, "urn:p");
  EXPECT_EQ(node.Nodes[0].XMLName.Local, "characteristic");
  EXPECT_EQ(node.Nodes[0].Content, "<parm name='SSID' value='home'/>");
  ASSERT_EQ(node.Nodes[0].Nodes.size(), 1u);
  EXPECT_EQ(node.Nodes[0].Nodes[0].Attrs[1].Value, "home");

  auto byName = node.SelectNodeByName("characteristic");
  ASSERT_FALSE(byName.err);
  // Compares addresses: the result points into the tree. Both children have this local name, and
  // the first wins although it is in a namespace.
  EXPECT_EQ(byName.value, &node.Nodes[0]);
  auto byAttr = node.SelectNodeByAttribute("type", "Cert");
  ASSERT_FALSE(byAttr.err);
  EXPECT_EQ(byAttr.value, &node.Nodes[1]);
  EXPECT_EQ(node.SelectNodeByName("").value, &node.Nodes[0]);
  // An empty name matches any child, so the first is returned even though "Cert" belongs to the
  // second.
  EXPECT_EQ(node.SelectNodeByAttribute("", "Cert").value, &node.Nodes[0]);
  // Differs only in its capital letter, so it finds nothing, and that is not an error.
  auto none = node.SelectNodeByName("Characteristic");
  EXPECT_EQ(none.value, nullptr);
  EXPECT_FALSE(none.err);
}

TEST(LoadXML, Refusals) {
  // Covers documents that are empty or malformed, a foreign encoding, entity declarations of three
  // kinds, a reference without any DTD to declare it, and an unbound prefix.
  const char* documents[] = {
      "",
      "<a>",
      "<a></b>",
      "not xml",
      "<?xml version='1.0' encoding='ISO-8859-1'?><a/>",
      "<!DOCTYPE a [<!ENTITY e 'boom'>]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM 'file:///etc/passwd'> %p;]><a/>",
      "<a>&undefined;</a>",
      "<p:a/>",
  };
  for (const char* document : documents) {
    Node node;
    // Gives the node old content, so the last check proves that a failed load clears it.
    node.XMLName.Local = "stale";
    const errorutil::Error err = node.LoadXMLString(document);
    ASSERT_TRUE(err) << document;
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(err.Text().rfind("xmlutil.LoadXMLBuffer: decoding XML: ", 0), 0u) << err.Text();
    EXPECT_TRUE(node.XMLName.Local.empty()) << document;
  }
}

TEST(LoadXML, AttributesStayInDocumentOrderWithTheirDeclarations) {
  Node node;
  // Mixes declarations with other attributes, uses both kinds of quote and puts a ">" inside a
  // value, each of which could mislead a scan of the raw tag.
  ASSERT_FALSE(node.LoadXMLString("<a x='1' xmlns:p=\"urn:p\" p:y='>' xmlns='urn:d' z='3'/>"));
  std::vector<std::string> seen;
  for (const Attr& attr : node.Attrs) seen.push_back(attr.Name.Space + "|" + attr.Name.Local + "=" + attr.Value);
  EXPECT_EQ(seen, (std::vector<std::string>{"|x=1", "xmlns|p=urn:p", "urn:p|y=>", "|xmlns=urn:d", "|z=3"}));
  // The default declaration applies to the element, although it stands late in the tag; unprefixed
  // attributes stay without a namespace.
  EXPECT_EQ(node.XMLName.Space, "urn:d");
}

TEST(LoadXML, NestingBeyondTheLimitIsRefused) {
  Node node;
  ASSERT_FALSE(node.LoadXMLString(Nested(kMaxDepth, "")));
  // Reuses the node that was just loaded, so the check below also shows that the refusal removed
  // the earlier tree.
  const errorutil::Error err = node.LoadXMLString(Nested(kMaxDepth + 1, ""));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("xmlutil.LoadXMLBuffer: decoding XML: elements nested deeper than 256 at line 1", 0), 0u)
      << err.Text();
  EXPECT_TRUE(node.XMLName.Local.empty());
  // The parse stops at level 257, so this never builds a tree 100000 levels deep.
  EXPECT_TRUE(node.LoadXMLString(Nested(100000, "")));
}

TEST(LoadXML, MemoryIsLinearInTheDocument) {
  // 255 levels of 567 bytes each make 144585 bytes. Copying the inner XML at every level would
  // take about 18 MB, far above the limit of twice the document.
  const std::string document = Nested(kMaxDepth - 1, std::string(560, 'x'));  // about 140 KB
  Node node;
  // Read after the document string is built, so only the load is measured.
  const size_t before = gAllocatedBytes;
  ASSERT_FALSE(node.LoadXMLString(document));
  const size_t allocated = gAllocatedBytes - before;
  EXPECT_LT(allocated, 2 * document.size()) << allocated << " bytes for a document of " << document.size();
  const Node* deepest = &node;
  while (!deepest->Nodes.empty()) deepest = &deepest->Nodes[0];
  EXPECT_EQ(deepest->Content, std::string(560, 'x'));
  // Taken before the tree is dropped, because deepest points into it.
  const Node copy = *deepest;
  node = Node{};
  EXPECT_EQ(copy.Content, std::string(560, 'x'));  // a copy keeps the document alive
}

TEST(Node, FreeingADeepTreeDoesNotRecurse) {
  auto root = std::make_unique<Node>();
  Node* leaf = root.get();
  // Built by hand, since the loader would refuse this depth. A destructor that recursed once per
  // level would risk running out of stack.
  for (int i = 0; i < 200000; ++i) leaf = &leaf->Nodes.emplace_back();
  root.reset();
}

TEST(LoadXML, NeverReadsAnExternalDtd) {
  qentest::TempDir dir;
  // The file really exists and would add a default attribute, so an empty Attrs shows that it was
  // not read.
  qentest::WriteFile(dir / "a.dtd", "<!ATTLIST a from CDATA 'the dtd'>");
  Node node;
  ASSERT_FALSE(node.LoadXMLString("<!DOCTYPE a SYSTEM '" + (dir / "a.dtd") + "'><a>v</a>"));
  EXPECT_TRUE(node.Attrs.empty());
  EXPECT_EQ(node.Content, "v");
}

TEST(LoadXML, FileErrors) {
  qentest::TempDir dir;
  Node node;
  // The empty path leaves two spaces in the message.
  EXPECT_EQ(node.LoadXMLFile("").Text(), "xmlutil.LoadXMLFile: file:  does not exist");
  EXPECT_EQ(node.LoadXMLFile(dir / "missing.xml").Text(),
            "xmlutil.LoadXMLFile: file: " + (dir / "missing.xml") + " does not exist");
  // A directory passes the existence check and fails only when it is read.
  EXPECT_EQ(node.LoadXMLFile(dir.Path().string()).Text(),
            "xmlutil.LoadXMLFile: reading file " + dir.Path().string() + ": Is a directory");

  qentest::WriteFile(dir / "broken.xml", "<a>");
  // Each layer puts its own prefix in front, the outer one first.
  EXPECT_EQ(node.LoadXMLFile(dir / "broken.xml").Text().rfind(
                "xmlutil.LoadXMLFile: xmlutil.LoadXMLBuffer: decoding XML: ", 0),
            0u);
  qentest::WriteFile(dir / "good.xml", "<conf><data>/d</data></conf>");
  ASSERT_FALSE(node.LoadXMLFile(dir / "good.xml"));
  EXPECT_EQ(node.Nodes.at(0).Content, "/d");
}

TEST(Node, TextIsTheElementsOwnDecodedCharacterData) {
  const struct {
    std::string document, text;
  } cases[] = {
      {"<a>plain</a>", "plain"},
      {"<a/>", ""},
      {"<a>fish &amp; chips &lt;&gt;&quot;&apos;</a>", "fish & chips <>\"'"},
      {"<a>&#65;&#x42;&#x20AC;</a>", "AB\u20AC"},
      {"<a>x<![CDATA[<raw> & &amp;]]>y</a>", "x<raw> & &amp;y"},
      {"<a>one<!-- note -->two<?pi data?></a>", "onetwo"},
      {"<a>out<b>in<c>deeper</c></b>side</a>", "outside"},
      {"<a>line\r\nend</a>", "line\nend"},
      {"<r xmlns:p='urn:p'><p:a><p:b p:x='1'/>k&#x3D;</p:a></r>", "k="},  // prefix declared above
      {"<!DOCTYPE a SYSTEM 'none.dtd'><a>v&undeclared;w</a>", "vw"},     // left to the DTD, as the reader does
  };
  for (const auto& c : cases) {
    Node node;
    ASSERT_FALSE(node.LoadXMLString(c.document)) << c.document;
    // For the r document the child is tested, so the prefix p is declared outside the range that
    // Text parses.
    const Node& element = node.XMLName.Local == "r" ? node.Nodes.at(0) : node;
    auto [text, err] = element.Text();
    ASSERT_FALSE(err) << c.document << ": " << err.Text();
    EXPECT_EQ(text, c.text) << c.document;
  }
}

TEST(Select, Errors) {
  Node empty;
  EXPECT_EQ(empty.SelectNodeByName("x").err.Text(), "xmlutil.SelectNodeByName: no xml loaded");
  EXPECT_EQ(empty.SelectNodeByAttribute("a", "b").err.Text(),
            "xmlutil.SelectNodeByAttribute: no xml loaded");
  Node leaf;
  // Text is not a child element, so this node is loaded but has nothing to select from.
  ASSERT_FALSE(leaf.LoadXMLString("<a>text</a>"));
  EXPECT_EQ(leaf.SelectNodeByName("x").err.Text(), "xmlutil.SelectNodeByName: root node has no children");
  EXPECT_EQ(leaf.SelectNodeByAttribute("a", "b").err.Text(),
            "xmlutil.SelectNodeByAttribute: root node has no children");
}

}  // namespace
}  // namespace xmlutil
