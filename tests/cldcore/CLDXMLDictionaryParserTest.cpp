/*
 * Exercises the reader that turns XML into a tree of Values, from the shapes it builds to the
 * documents it refuses and the rendering back to XML. Most expected trees are written as JSON and
 * read by a small helper, so a case is a pair of texts. One table of well-formed documents feeds
 * both the shape test and a check by a separate Python parser, which keeps the table itself
 * honest. Generated documents probe the limits on nodes, text and depth, some on
 * platform::XMLParser directly and some through the dictionary reader. Each test builds its own
 * parser, while the class-level functions are compared with the default options.
 */
#include "CLDCore/Serialization/CLDXMLDictionaryParser.h"
#include "cldcore/ExternalTool.h"
#include "platform/foundation/JSON.h"
#include "platform/xml/XMLParser.h"
#include "platform_foundation/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

using platform::Value;

namespace {

// Reads an expected tree. A typo in the JSON is reported with its text but does not stop the test,
// since gtest's ASSERT macros cannot be used in a function that returns a value.
Value json(const char* text) {
    platform::ErrorPtr error;
    Value value = platform::JSON::read(std::string_view(text), 0, &error);
    EXPECT_FALSE(error) << text;
    return value;
}

// The option set the request pipeline reads responses with.
CLDXMLDictionaryParser pipelineParser() {
    CLDXMLDictionaryParser parser;
    // White space is kept, so the indentation between elements turns up as "__text" entries in the
    // expected trees.
    parser.trimWhiteSpace = false;
    parser.attributesMode = CLDXMLDictionaryAttributesModeDiscard;
    // An element without content stays in the tree as an empty dictionary: <R/> gives {"R": {}}.
    parser.stripEmptyNodes = false;
    // The document element's name becomes the single top-level key. With node names switched off
    // below, this is the one place where that name survives.
    parser.wrapRootNode = true;
    parser.nodeNameMode = CLDXMLDictionaryNodeNameModeNever;
    return parser;
}

// The literal starts directly after the parenthesis because an XML declaration must be the very
// first thing in a document. The indentation matters as well: the expected tree lists each run of
// white space between the elements.
constexpr const char* kListing = R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://storage.test/doc/2006-03-01/">
  <Name>bucket</Name>
  <Prefix></Prefix>
  <IsTruncated>false</IsTruncated>
  <Contents>
    <Key>a.wav</Key>
    <Size>12</Size>
  </Contents>
  <Contents>
    <Key>b &amp; c.wav</Key>
    <Size>0</Size>
  </Contents>
</ListBucketResult>)";

struct Document {
    const char* what;
    // Raw bytes in the character set the document declares, or UTF-8 where it declares none, so
    // they need not be valid UTF-8.
    std::string xml;
    const char* expected; // JSON of the tree under the pipeline's options
};

// A name that occurs once maps to a plain value and a repeated one to a list: one <B>1</B> gives
// "1", three give ["1", "2", "3"]. An element with nothing but text collapses to that text, and a
// comment does not split the run around it. In the windows-1252 row the space after \x80 ends the
// escape; a digit there would be read as part of it.
std::vector<Document> wellFormedDocuments() {
    return {
        {"listing with a namespace and repeated elements", kListing, R"({"ListBucketResult": {
            "__text": ["\n  ", "\n  ", "\n  ", "\n  ", "\n  ", "\n"],
            "Name": "bucket", "Prefix": {}, "IsTruncated": "false",
            "Contents": [{"__text": ["\n    ", "\n    ", "\n  "], "Key": "a.wav", "Size": "12"},
                         {"__text": ["\n    ", "\n    ", "\n  "], "Key": "b & c.wav", "Size": "0"}]}})"},
        {"entities, CDATA and a comment in one run",
         "<R><B>a &amp; b &lt;<![CDATA[<x> & ]]>&#65;&#x20AC;<!-- c -->z</B></R>",
         R"({"R": {"B": "a & b <<x> & A\u20acz"}})"},
        {"prefixed names", R"(<p:R xmlns:p="urn:x" p:a="1"><p:B>1</p:B></p:R>)", R"({"p:R": {"p:B": "1"}})"},
        {"mixed content", "<R>hello <B>1</B> world</R>",
         R"({"R": {"B": "1", "__text": ["hello ", " world"]}})"},
        {"text only", "<R>t</R>", R"({"R": "t"})"},
        {"empty", "<R/>", R"({"R": {}})"},
        {"attributes only", R"(<R a="1" b="2"></R>)", R"({"R": {}})"},
        {"a leaf and an empty child", "<R><B>1</B><D/></R>", R"({"R": {"B": "1", "D": {}}})"},
        {"three repeated leaves", "<R><B>1</B><B>2</B><B>3</B></R>", R"({"R": {"B": ["1", "2", "3"]}})"},
        {"repeated complex children", "<R><B><D>1</D></B><B><D>2</D></B></R>",
         R"({"R": {"B": [{"D": "1"}, {"D": "2"}]}})"},
        {"white-space leaf", "<R><B> \t </B></R>", R"({"R": {"B": " \t "}})"},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R>caf\xe9</R>",
         R"({"R": "caf\u00e9"})"},
        {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><R>\x80 5</R>",
         R"({"R": "\u20ac 5"})"},
    };
}

} // namespace

TEST(CLDXMLDictionaryParser, PipelineOptionsGiveTheDocumentedShapes) {
    auto parser = pipelineParser();
    for (const auto& document : wellFormedDocuments()) {
        SCOPED_TRACE(document.what);
        platform::ErrorPtr error;
        const Value tree = parser.dictionaryWithString(document.xml, &error);
        EXPECT_FALSE(error) << (error ? error->description() : "");
        EXPECT_EQ(tree, json(document.expected));
    }
}

TEST(CLDXMLDictionaryParser, FixturesAreWellFormedForAnIndependentParser) {
    // One interpreter reads every fixture (hexadecimal, one per line) and
    // prints 1 for each document it accepts and 0 for each it refuses.
    const std::string script =
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "def ok(b):\n"
        "    try:\n"
        "        E.fromstring(b); return \"1\"\n"
        "    except E.ParseError:\n"
        "        return \"0\"\n"
        "print(\"\".join(ok(bytes.fromhex(l.strip())) for l in sys.stdin if l.strip()))'";
    // Hexadecimal keeps each document on one line and its bytes intact, although the listing
    // contains line breaks and two others hold bytes that are not UTF-8.
    std::string input;
    std::string expected;
    for (const auto& document : wellFormedDocuments()) {
        input += platform::hexString(platform::dataFromString(document.xml)) + "\n";
        expected += "1";
    }
    // One document with unclosed elements goes last and must give 0. Without it, a script that
    // accepted everything would pass.
    input += platform::hexString(platform::dataFromString("<R><B>1</B><C>")) + "\n";
    expected += "0";
    // The final line break comes from Python's print.
    EXPECT_EQ(runExternalTool(script, input), expected + "\n");
}

TEST(CLDXMLDictionaryParser, BrokenDocumentsAreFailuresNotPartialTrees) {
    // Entity a is 10 bytes and each later one repeats the one before ten times, so h stands for
    // 100,000,000 bytes and the ten references in the element for 1,000,000,000.
    const std::string billionLaughs =
        "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]><l>&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;</l>";
    const struct {
        const char* what;
        std::string xml;
    } cases[] = {
        {"truncated", std::string(kListing).substr(0, 200)},
        {"cut inside a tag", "<R><B>1</B><C"},
        {"mismatched end tag", "<R><B>1</C></R>"},
        {"not XML", "{\"json\": true}"},
        {"empty", ""},
        {"two document elements", "<R/><S/>"},
        {"undefined entity", "<R>&nope;</R>"},
        {"entity expansion bomb", billionLaughs},
        {"a multi-byte character in a character set read byte by byte",
         "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><R>\x82\xa0</R>"},
        {"an unknown character set", "<?xml version=\"1.0\" encoding=\"x-no-such-set\"?><R>a</R>"},
    };
    auto parser = pipelineParser();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ErrorPtr error;
        // The same parser reads all the cases in turn, so a failure must not leave anything behind
        // that affects the next document.
        EXPECT_TRUE(parser.dictionaryWithString(c.xml, &error).isNil());
        // The error is dereferenced next, so the test has to stop if there is none.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), platform::kXMLParserErrorDomain);
    }

    // External entities are never read.
    const Value external =
        parser.dictionaryWithString("<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>x&e;y</r>");
    // Only the file's content is looked for, so the check holds whether the reader refuses the
    // document or just leaves the reference out.
    EXPECT_EQ(external.description().find("root:"), std::string::npos);

    // The document is 17 bytes long, 7 over the limit set below. The limit belongs to the
    // XMLParser, so it has to be set before the parser is handed over to be run.
    platform::XMLParser limited(platform::dataFromString("<R>0123456789</R>"));
    limited.setMaximumInputSize(10);
    platform::ErrorPtr error;
    EXPECT_TRUE(parser.dictionaryWithParser(limited, &error).isNil());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::kXMLParserInputTooLargeError);
}

// A root with one attribute and `nodes - 2` empty children: `nodes` elements
// and attributes in all.
std::string elementsAndAttributes(size_t nodes) {
    std::string xml = "<R a=\"1\">";
    // Counting starts at 2 because the root and its attribute are already there: for 5 nodes the
    // loop adds 3 children.
    for (size_t i = 2; i < nodes; ++i)
        xml += "<b/>";
    return xml + "</R>";
}

// `references` expansions of a `length`-byte entity, then `more` bytes
// split between a CDATA block and a comment.
std::string expandedText(size_t length, size_t references, size_t more) {
    // The entity is declared once and costs 3 bytes per reference, so the text can be far longer
    // than the input that produces it.
    std::string xml = "<!DOCTYPE R [<!ENTITY a \"" + std::string(length, 'x') + "\">]><R>";
    for (size_t i = 0; i < references; ++i)
        xml += "&a;";
    // The second part takes what the halving leaves over, so an odd count is not lost: 289 becomes
    // 144 bytes of CDATA and 145 of comment.
    return xml + "<![CDATA[" + std::string(more / 2, 'c') + "]]><!--" + std::string(more - more / 2, 'd') +
           "--></R>";
}

int64_t errorCode(const platform::ErrorPtr& error) {
    // Maps "no error" to 0, so that success and failure can be compared in one expression.
    return error ? error->code() : 0;
}

TEST(CLDXMLDictionaryParser, WhatADocumentMakesIsBoundedNotOnlyItsBytes) {
    const size_t maximumNodes = platform::XMLParser::kMaximumNodes;
    // One below, exactly at and one above the limit: the limit itself is still allowed.
    for (const size_t nodes : {maximumNodes - 1, maximumNodes, maximumNodes + 1}) {
        SCOPED_TRACE(testing::Message() << nodes << " elements and attributes");
        platform::XMLParser parser(platform::dataFromString(elementsAndAttributes(nodes)));
        EXPECT_EQ(parser.parse(), nodes <= maximumNodes);
        EXPECT_EQ(errorCode(parser.parserError()),
                  nodes <= maximumNodes ? 0 : int64_t(platform::kXMLParserDocumentTooLargeError));
    }
    // Text, CDATA and comments count together, entities expanded, against
    // three times the input size limit: what the document's own characters
    // may grow to in UTF-8.
    constexpr size_t kInputLimit = 4096;
    const size_t textLimit = kInputLimit * platform::XMLParser::kMaximumTextGrowth;
    for (const size_t text : {textLimit - 1, textLimit, textLimit + 1}) {
        SCOPED_TRACE(testing::Message() << text << " bytes of text");
        // 120 references to a 100-byte entity make 12,000 bytes, and the remainder comes from
        // CDATA and the comment. With a limit of 3 × 4096 = 12,288, the three cases add 287, 288
        // and 289 bytes. The input itself stays well under 4096 bytes, so the size limit is not
        // what stops it.
        platform::XMLParser parser(platform::dataFromString(expandedText(100, 120, text - 12'000)));
        parser.setMaximumInputSize(kInputLimit);
        EXPECT_EQ(parser.parse(), text <= textLimit);
        EXPECT_EQ(errorCode(parser.parserError()),
                  text <= textLimit ? 0 : int64_t(platform::kXMLParserDocumentTooLargeError));
    }
    // A document at the input limit whose every character grows to three
    // bytes is read whole.
    std::string euros = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><R></R>";
    // Inserts before the 4 characters of "</R>" and fills the document to exactly 4096 bytes. Byte
    // 0x80 is the euro sign in windows-1252, which takes three bytes in UTF-8.
    euros.insert(euros.size() - 4, kInputLimit - euros.size(), '\x80');
    platform::XMLParser grown(platform::dataFromString(euros));
    grown.setMaximumInputSize(kInputLimit);
    EXPECT_TRUE(grown.parse());

    // Hostile documents well inside the input limit: a million empty
    // elements (4 MB), and 1.2 MB of references to a 290-byte entity, which
    // the entity guard lets expand to 116 MB of text.
    auto dictionaryParser = pipelineParser();
    for (const std::string& hostile : {elementsAndAttributes(1'000'000), expandedText(290, 400'000, 0)}) {
        platform::ErrorPtr error;
        EXPECT_TRUE(dictionaryParser.dictionaryWithString(hostile, &error).isNil());
        EXPECT_EQ(errorCode(error), platform::kXMLParserDocumentTooLargeError);
    }
}

std::string nested(size_t depth) {
    // Elements nested to the given depth around a single "x", at 7 bytes of markup per level.
    std::string xml;
    for (size_t i = 0; i < depth; ++i)
        xml += "<e>";
    xml += "x";
    for (size_t i = 0; i < depth; ++i)
        xml += "</e>";
    return xml;
}

TEST(CLDXMLDictionaryParser, NestingIsBoundedAsInTheOtherReaders) {
    auto parser = pipelineParser();
    // The deepest nesting allowed still yields a tree; one level more is refused below.
    EXPECT_FALSE(parser.dictionaryWithString(nested(CLDXMLDictionaryParser::kMaximumDepth)).isNil());
    // 200,000 levels (1.4 MB, well under the input limit) used to build a
    // tree whose release overflowed the stack.
    for (size_t depth : {CLDXMLDictionaryParser::kMaximumDepth + 1, size_t(200'000)}) {
        SCOPED_TRACE(depth);
        platform::ErrorPtr error;
        EXPECT_TRUE(parser.dictionaryWithString(nested(depth), &error).isNil());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), platform::kXMLParserErrorDomain);
        // The message names the limit, so this text has to change together with kMaximumDepth.
        EXPECT_NE(error->localizedDescription().find("deeper than 64"), std::string::npos);
    }
}

TEST(CLDXMLDictionaryParser, ManySiblingsKeepTheirShapeInEveryNameMode) {
    // Each closing tag finds its own entry in the parent by its name, not by
    // searching the siblings: collapsed texts and stripped empty elements
    // land on the right entries.
    std::string xml = "<R>";
    // Every third element is empty. Of the 2000, 666 are, which leaves 1334 items; the last index,
    // 1999, is not one of the empty ones.
    for (int i = 0; i < 2000; ++i)
        xml += i % 3 == 2 ? "<Empty/>" : "<Item>" + std::to_string(i) + "</Item>";
    xml += "<Last>end</Last></R>";
    for (int32_t mode : {CLDXMLDictionaryNodeNameModeNever, CLDXMLDictionaryNodeNameModeRootOnly}) {
        SCOPED_TRACE(mode);
        CLDXMLDictionaryParser parser;
        parser.nodeNameMode = mode;
        const Value tree = parser.dictionaryWithString(xml);
        const Value items = tree.get("Item");
        ASSERT_EQ(items.count(), 1334u);
        EXPECT_EQ(items.at(0), Value("0"));
        EXPECT_EQ(items.at(1333), Value("1999"));
        // Empty elements are stripped under the default options, and doing so must not disturb the
        // neighbouring items.
        EXPECT_FALSE(tree.contains("Empty"));
        EXPECT_EQ(tree.get("Last"), Value("end"));
    }
}

TEST(CLDXMLDictionaryParser, OtherOptionSets) {
    struct Case {
        const char* what;
        std::function<void(CLDXMLDictionaryParser&)> configure;
        const char* xml;
        const char* expected;
    };
    // Each case starts from a parser with default options and changes only what its function sets.
    // A node collapses to bare text only when it holds nothing else, which is why a name, an
    // attribute or a kept comment leaves the text under "__text".
    const Case cases[] = {
        {"defaults", [](CLDXMLDictionaryParser&) {}, "<R x=\"1\">\n  <B>1</B>\n  <D/>\n</R>",
         R"({"__name": "R", "_x": "1", "B": "1"})"},
        {"defaults, document element with text only", [](CLDXMLDictionaryParser&) {}, "<R>t</R>",
         R"({"__name": "R", "__text": "t"})"},
        {"attributes as a dictionary",
         [](CLDXMLDictionaryParser& p) { p.attributesMode = CLDXMLDictionaryAttributesModeDictionary; },
         R"(<R x="1"><B y="2">t</B></R>)",
         R"({"__name": "R", "__attributes": {"x": "1"}, "B": {"__attributes": {"y": "2"}, "__text": "t"}})"},
        {"bare attributes share a list with a child of the same name",
         [](CLDXMLDictionaryParser& p) {
             // Replaces the defaults with the pipeline's options before changing one of them. The
             // attribute comes first in the resulting list, ahead of the child element.
             p = CLDXMLDictionaryParser(pipelineParser());
             p.attributesMode = CLDXMLDictionaryAttributesModeUnprefixed;
         },
         R"(<R a="1"><a>2</a></R>)", R"({"R": {"a": ["1", "2"]}})"},
        {"names in every node",
         [](CLDXMLDictionaryParser& p) {
             p.nodeNameMode = CLDXMLDictionaryNodeNameModeAlways;
             p.collapseTextNodes = false;
         },
         "<R><B>1</B></R>", R"({"__name": "R", "B": {"__name": "B", "__text": "1"}})"},
        {"always arrays with stripping", [](CLDXMLDictionaryParser& p) { p.alwaysUseArrays = true; },
         "<R><B/><C>1</C></R>", R"({"__name": "R", "B": [], "C": ["1"]})"},
        {"neither collapsing nor stripping",
         [](CLDXMLDictionaryParser& p) {
             p.collapseTextNodes = false;
             p.stripEmptyNodes = false;
         },
         "<R><B/></R>", R"({"__name": "R", "B": {"__text": ""}})"},
        {"comments kept", [](CLDXMLDictionaryParser& p) { p.preserveComments = true; },
         "<R><!--one--><B>1<!--two-->2</B></R>",
         R"({"__name": "R", "__comments": ["one"], "B": {"__comments": ["two"], "__text": "12"}})"},
        {"a child named like an attribute",
         [](CLDXMLDictionaryParser& p) { p = CLDXMLDictionaryParser(pipelineParser()); }, "<R><_x>1</_x></R>",
         R"({"R": {"_x": "1"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CLDXMLDictionaryParser parser;
        c.configure(parser);
        EXPECT_EQ(parser.dictionaryWithString(c.xml), json(c.expected));
    }
    // The shared instance's options are the defaults of the class-level readers,
    // whatever the document comes from; a missing file or broken text is nil.
    const std::string xml = "<R><B>1</B></R>";
    const Value expected = json(R"({"__name": "R", "B": "1"})");
    // The text, data, parser and file readers must all agree on the same document.
    EXPECT_EQ(cldxml_dictionaryWithXMLString(xml), expected);
    EXPECT_EQ(cldxml_dictionaryWithXMLData(platform::dataFromString(xml)), expected);
    platform::XMLParser parser(platform::dataFromString(xml));
    EXPECT_EQ(cldxml_dictionaryWithXMLParser(parser), expected);
    testsupport::TempDirectory directory;
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before it is read back.
    std::ofstream(directory.file("r.xml")) << xml;
    EXPECT_EQ(cldxml_dictionaryWithXMLFile(directory.file("r.xml")), expected);
    EXPECT_FALSE(cldxml_dictionaryWithXMLFile(directory.file("missing.xml")).hasValue());
    EXPECT_FALSE(cldxml_dictionaryWithXMLData(platform::dataFromString("<R><B>1</R>")).hasValue());
}

TEST(CLDXMLDictionaryParser, AccessorsAndRendering) {
    auto parser = pipelineParser();
    const Value listing = parser.dictionaryWithString(kListing);
    EXPECT_EQ(cldxml_stringValueForKeyPath(listing, "ListBucketResult.Name"), Value("bucket"));
    // A key path that meets a list continues into each of its items, so the two Contents elements
    // give two keys. A single value, as in the next check, is wrapped in a list of one.
    EXPECT_EQ(cldxml_arrayValueForKeyPath(listing, "ListBucketResult.Contents.Key"),
              json(R"(["a.wav", "b & c.wav"])"));
    EXPECT_EQ(cldxml_arrayValueForKeyPath(listing, "ListBucketResult.Name"), json(R"(["bucket"])"));
    // Asking for one dictionary where there is a list gives its first item, whose size is 12; the
    // second has 0.
    EXPECT_EQ(cldxml_dictionaryValueForKeyPath(listing, "ListBucketResult.Contents").get("Size"),
              Value("12"));
    // A leaf that was collapsed to text is turned back into a dictionary with "__text".
    EXPECT_EQ(cldxml_dictionaryValueForKeyPath(listing, "ListBucketResult.Name"),
              json(R"({"__text": "bucket"})"));
    EXPECT_TRUE(cldxml_stringValueForKeyPath(listing, "ListBucketResult.Missing").isNil());
    // Going on below a text gives nil, just as a missing key does.
    EXPECT_TRUE(cldxml_stringValueForKeyPath(listing, "ListBucketResult.Name.Deeper").isNil());

    CLDXMLDictionaryParser defaults;
    const Value tree =
        defaults.dictionaryWithString(R"(<R x="1&amp;"><B>a&lt;b</B><B>c</B><C><D>d</D></C></R>)");
    // The underscore that marks attributes is dropped again, special characters are escaped anew,
    // and sibling elements are separated by line breaks.
    EXPECT_EQ(cldxml_XMLString(tree), "<R x=\"1&amp;\"><B>a&lt;b</B>\n<B>c</B>\n<C><D>d</D></C></R>");
    // A wrapped tree carries no "__name", so its single key serves as the document element. With
    // two keys, as in the next check, there is no such candidate and "root" is used.
    const Value wrapped = parser.dictionaryWithString("<R><B>1</B></R>");
    EXPECT_EQ(cldxml_XMLString(wrapped), "<R><B>1</B></R>");
    EXPECT_EQ(cldxml_XMLString(json(R"({"a": "1", "b": "2"})")), "<root><a>1</a>\n<b>2</b></root>");
    EXPECT_EQ(cldxml_XMLString(json(R"({"__name": "E"})")), "<E/>");
    EXPECT_EQ(CLDXMLDictionaryParser::XMLStringForNode(Value(3), "N"), "<N>3</N>");
    // The ampersand of an existing "&lt;" is escaped as well, so encoding a text twice changes it
    // twice.
    EXPECT_EQ(cldxml_XMLEncodedString("a<b&lt;\"'>"), "a&lt;b&amp;lt;&quot;&apos;&gt;");
    // An empty attribute dictionary counts as no attributes and gives nil.
    EXPECT_EQ(cldxml_attributes(json(R"({"__attributes": {}})")), Value());
    // Neither the text entry nor a key with the attribute prefix is a child, so nothing remains.
    EXPECT_EQ(cldxml_childNodes(json(R"({"__text": "x", "_a": "1"})")), Value());
    // Separate runs of text are joined with a line break, not run together.
    EXPECT_EQ(cldxml_innerText(json(R"({"__text": ["a", "b"]})")), Value("a\nb"));
}
