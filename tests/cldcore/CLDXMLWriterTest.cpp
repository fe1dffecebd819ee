/*
 * Drives CLDXMLWriter through sequences of calls and compares the complete output, so that line
 * breaks, tabs and self-closing tags count as much as the content. Separate tests cover namespace
 * scopes, the exceptions raised on misuse, conversion to the declared character set, and the check
 * that ties a writer to one thread. A writer gathers text, open elements and prefix bindings as it
 * goes, so each scenario starts from a new one. Some results are also read back by the dictionary
 * parser and by Python's XML parser, which judge the output independently of the expected strings.
 */
#include "CLDCore/Serialization/CLDXMLWriter.h"
#include "CLDCore/Serialization/CLDXMLDictionaryParser.h"
#include "cldcore/ExternalTool.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"
#include "support/OtherThread.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs step, catches a platform::Exception and hands its reason to the caller for comparison. A
// step that returns normally reaches the last return instead, and exceptions of other types are
// not caught here.
std::string raisedReason(const std::function<void()>& step) {
    try {
        step();
    } catch (const platform::Exception& exception) {
        // A wrong exception name is recorded without stopping, so the reason is still returned and
        // compared as well.
        EXPECT_EQ(exception.name(), CLDXMLWriterException);
        return exception.reason();
    }
    return "";
}

} // namespace

// The layout depends on content: an element holding only text closes on the same line, one holding
// child elements closes on a line of its own at its own depth, and one holding nothing may
// collapse into a single tag.
TEST(CLDXMLWriter, LinesIndentationAndEmptyElements) {
    CLDXMLWriter w;
    w.writeStartDocument();
    w.writeStartElement("A");
    w.writeAttribute("x", "1");
    w.writeStartElement("B");
    w.writeCharacters("t");
    w.writeEndElement();
    w.writeStartElement("D");
    // D has no content, so the unnamed end turns it into a self-closing tag.
    w.writeEndElement();
    w.writeEndElement("A");
    EXPECT_EQ(w.toString(), "<?xml version=\"1.0\" ?>\n<A x=\"1\">\n\t<B>t</B>\n\t<D />\n</A>");
    // Four starts were not needed to get here: three starts and three ends, one of them named,
    // bring the depth back to zero.
    EXPECT_EQ(w.level(), 0);

    CLDXMLWriter named; // the request builder's way: named ends only, no declaration
    named.writeStartElement("R");
    named.writeStartElement("E");
    // A named end on an empty element writes a separate end tag. This differs from the unnamed end
    // used for D above, and the expected string below depends on it.
    named.writeEndElement("E");
    named.writeStartElement("T");
    named.writeCharacters("v");
    named.writeEndElement("T");
    named.writeEndElement("R");
    // The line break comes before a start tag, not after the previous item, so output without a
    // declaration begins with one.
    EXPECT_EQ(named.toString(), "\n<R>\n\t<E></E>\n\t<T>v</T>\n</R>");

    CLDXMLWriter plain;
    // With automatic collapsing off, B gets a separate end tag even from the unnamed end, while
    // writeEmptyElement still self-closes C. Clearing the line break and the indentation puts
    // everything on one line.
    plain.setAutomaticEmptyElements(false);
    plain.setLineBreak(std::nullopt);
    plain.setIndentation(std::nullopt);
    plain.writeStartElement("A");
    plain.writeStartElement("B");
    plain.writeEndElement();
    plain.writeEmptyElement("C");
    plain.writeComment("c");
    plain.writeCData("<&>");
    plain.writeProcessingInstruction("pi", "d");
    // A is still open here; ending the document writes its end tag.
    plain.writeEndDocument();
    EXPECT_EQ(plain.toString(), "<A><B></B><C /><!--c--><![CDATA[<&>]]><?pi d?></A>");

    CLDXMLWriter three;
    three.writeStartElement("a");
    three.writeStartElement("b");
    three.writeStartElement("c");
    three.writeCharacters("x");
    // Three elements are open and one call closes them from the inside out: c on its text's line,
    // then b behind one tab, then a with none.
    three.writeEndDocument();
    EXPECT_EQ(three.toString(), "\n<a>\n\t<b>\n\t\t<c>x</c>\n\t</b>\n</a>");
}

TEST(CLDXMLWriter, EscapesAndDropsWhatXMLCannotHold) {
    CLDXMLWriter w;
    w.writeStartElement("e");
    w.writeAttribute("a", "\"<&>'");
    // The zero byte is appended as its own string because a literal converted from a C string
    // would end there. Form feed, byte 1 and zero must vanish, while tab, newline, carriage return
    // and the four-byte character stay. The tail holds a noncharacter, an encoded surrogate and a
    // lead byte without its continuation; these are dropped too, but the parenthesis after the
    // lead byte survives.
    w.writeCharacters(std::string("1<2 & \"q\" 'a'\f\x01") + std::string(1, '\0') + "\t\n\r\xF0\x9F\x98\x80" +
                      "\xEF\xBF\xBE\xED\xA0\x80\xC3(ok");
    w.writeEndElement();
    // Double quotes are escaped in text as well as in attributes, and single quotes are left alone
    // in both.
    EXPECT_EQ(w.toString(),
              "\n<e a=\"&quot;&lt;&amp;&gt;'\">1&lt;2 &amp; &quot;q&quot; 'a'\t\n\r\xF0\x9F\x98\x80(ok</e>");
}

TEST(CLDXMLWriter, NamespaceScopes) {
    CLDXMLWriter w;
    // No namespace means no prefix. The start tag stays open after this call, which lets the next
    // three calls add their declarations to it.
    w.writeStartElementWithNamespace(std::nullopt, "root");
    w.writeNamespace(std::string("a"), std::string("urn:a"));
    w.writeDefaultNamespace(std::string("urn:d"));
    w.setPrefix(std::string("b"), std::string("urn:b")); // open tag: written at once
    // The caller passes a URI, and the writer looks up the prefix bound to it, here the a declared
    // on root.
    w.writeStartElementWithNamespace(std::string("urn:a"), "x");
    w.writeAttributeWithNamespace(std::string("urn:b"), "attr", "1");
    w.writeEndElement();
    w.setPrefix(std::string("c"), std::string("urn:c")); // between tags: goes into the next start tag
    w.writeStartElementWithNamespace(std::string("urn:c"), "y");
    // urn:d is root's default namespace, so z is written without a prefix.
    w.writeStartElementWithNamespace(std::string("urn:d"), "z");
    w.writeEndElement();
    w.writeEndElement();
    EXPECT_EQ(w.getPrefix("urn:c"), std::nullopt);        // out of scope with y
    w.setPrefix(std::string("c"), std::string("urn:c2")); // may be bound again
    w.writeStartElementWithNamespace(std::string("urn:c2"), "w");
    w.writeEndDocument();
    EXPECT_EQ(w.toString(), "\n<root xmlns:a=\"urn:a\" xmlns=\"urn:d\" xmlns:b=\"urn:b\">"
                            "\n\t<a:x b:attr=\"1\" />"
                            "\n\t<c:y xmlns:c=\"urn:c\">\n\t\t<z />\n\t</c:y>"
                            "\n\t<c:w xmlns:c=\"urn:c2\" />\n</root>");
    // The xml prefix is bound without any declaration by the caller.
    EXPECT_EQ(w.getNamespaceURI("xml"), std::optional<std::string>("http://www.w3.org/XML/1998/namespace"));

    auto parsed = CLDXMLDictionaryParser().dictionaryWithString(w.toString());
    EXPECT_TRUE(parsed.isDictionary());
    // Python exits with an error on malformed XML or an unbound prefix, and runExternalTool then
    // returns no value. On success it returns a value even though the script prints nothing, so
    // this tests the exit status, not the output.
    EXPECT_TRUE(runExternalTool(
        "python3 -c 'import sys, xml.etree.ElementTree as E; E.fromstring(sys.stdin.buffer.read())'",
        w.toString()));
}

TEST(CLDXMLWriter, MisuseRaises) {
    // steps holds the whole sequence for one case; the calls before the last one only prepare the
    // state that makes the last one wrong.
    struct Case {
        const char* reason;
        std::function<void(CLDXMLWriter&)> steps;
    };
    const Case cases[] = {
        {"No open start element", [](CLDXMLWriter& w) { w.writeAttribute("a", "1"); }},
        {"No open start element",
         [](CLDXMLWriter& w) { w.writeNamespace(std::string("p"), std::string("urn:p")); }},
        {"No open start element", [](CLDXMLWriter& w) { w.writeCloseStartElement(); }},
        {"Namespace cannot be NULL", [](CLDXMLWriter& w) { w.setPrefix(std::string("p"), std::nullopt); }},
        {"Prefix cannot be NULL", [](CLDXMLWriter& w) { w.setPrefix(std::nullopt, std::string("urn:p")); }},
        {"Name namespace urn:p has already been set",
         [](CLDXMLWriter& w) {
             // One URI may not have two prefixes in the same scope; the next case is the reverse,
             // one prefix for two URIs. No start tag is written in between, so both bindings are
             // meant for the same element.
             w.setPrefix(std::string("p"), std::string("urn:p"));
             w.setPrefix(std::string("q"), std::string("urn:p"));
         }},
        {"Prefix p has already been set",
         [](CLDXMLWriter& w) {
             w.setPrefix(std::string("p"), std::string("urn:p"));
             w.setPrefix(std::string("p"), std::string("urn:q"));
         }},
        {"Default namespace has already been set",
         [](CLDXMLWriter& w) {
             w.setDefaultNamespace(std::string("urn:p"));
             w.setDefaultNamespace(std::string("urn:q"));
         }},
        {"Document has already been started",
         [](CLDXMLWriter& w) {
             w.writeStartDocument();
             w.writeStartDocument();
         }},
        {"Document has already been started",
         [](CLDXMLWriter& w) {
             // An element that has begun rules out a declaration just as an earlier declaration
             // does.
             w.writeStartElement("a");
             w.writeStartDocument();
         }},
        {"Unknown namespace URI urn:none",
         [](CLDXMLWriter& w) { w.writeStartElementWithNamespace(std::string("urn:none"), "a"); }},
        {"Cannot write more end elements than start elements.",
         [](CLDXMLWriter& w) { w.writeEndElement("a"); }},
        {"Cannot write more end elements than start elements.", [](CLDXMLWriter& w) { w.writeEndElement(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // A new writer for each case keeps pending prefixes and open tags from one case out of the
        // next.
        CLDXMLWriter w;
        EXPECT_EQ(raisedReason([&] { c.steps(w); }), c.reason);
    }
    CLDXMLWriter partial; // nothing is rolled back
    // The returned reason is ignored; the helper only absorbs the exception. The line break and
    // the opening bracket were written before the namespace lookup failed, and they remain.
    raisedReason([&] { partial.writeStartElementWithNamespace(std::string("urn:none"), "a"); });
    EXPECT_EQ(partial.toString(), "\n<");
}

TEST(CLDXMLWriter, DataInTheDeclaredCharacterSet) {
    CLDXMLWriter latin;
    // Leaving out the version gives 1.0 in the declaration, as the expected bytes show.
    latin.writeStartDocumentWithEncodingAndVersion(std::string("ISO-8859-1"), std::nullopt);
    latin.writeStartElement("R");
    latin.writeCharacters("caf\xC3\xA9");
    latin.writeEndElement();
    auto bytes = latin.toData();
    ASSERT_TRUE(bytes);
    // The accented letter goes in as two UTF-8 bytes, C3 A9, and must come out as the single byte
    // E9.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<R>caf\xE9</R>";
    EXPECT_EQ(platform::stringFromData(*bytes), expected);
    // Round trip through the parser.
    EXPECT_EQ(CLDXMLDictionaryParser().dictionaryWithData(*bytes).get("__text"),
              platform::Value("caf\xC3\xA9"));

    CLDXMLWriter unrepresentable;
    unrepresentable.writeStartDocumentWithEncodingAndVersion(std::string("ISO-8859-1"), std::string("1.1"));
    // The euro sign does not exist in ISO-8859-1, so toData returns nothing instead of bytes with
    // a substitute.
    unrepresentable.writeCharacters("\xE2\x82\xAC");
    EXPECT_FALSE(unrepresentable.toData());

    CLDXMLWriter utf8;
    // With no declared encoding, the UTF-8 input comes out byte for byte.
    utf8.writeCharacters("\xE2\x82\xAC");
    EXPECT_EQ(utf8.toData(), platform::dataFromString("\xE2\x82\xAC"));
}

// A writer belongs to its first user, not its maker; a second thread aborts in
// debug builds, naming the writer, the method and both threads.
TEST(CLDXMLWriter, MadeHereWrittenByItsFirstUser) {
    CLDXMLWriter writer;
    // The first write happens on the worker, which makes it the owner although the main thread
    // built the object.
    testing_support::callFromWorker([&] { writer.writeStartElement("a"); });
#if WT_SEQUENCE_CHECKS
    // This style starts the test program anew for the death test instead of only forking, which
    // suits a process that has already used threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(writer.writeCharacters("b"), "CLDXMLWriter::writeCharacters called on thread '[^']+' \\(tid [0-9]+, "
                                              "the main thread\\) but CLDXMLWriter belongs to thread");
#endif
}
