// The XML parser over every kind of member its rules can name: lists and
// maps wrapped or flattened, with one item or several, empty or holding what
// they should not; each scalar type with a value that converts and one that
// does not; a rule without a type. A value that cannot be read is an error,
// never a placeholder passed on as data.

#include "CLDCore/Definitions/CLDSerializationErrors.h"
#include "CLDCore/Definitions/CLDXMLParser.h"
#include "clddefinitions/DefinitionTestSupport.h"

#include <gtest/gtest.h>

using definitiontest::json;
using platform::Value;

namespace {

// Built on the first call and shared by reference afterwards, so each row is read against the same
// rules. Out has members of many kinds, and a member's locationName replaces its own name as the
// element looked for: Tagged is filled from Tag elements and FlatMap from Pair elements.
const Value& shapesDocument() {
    static const Value document = json(R"({
      "metadata": {"protocol": "rest-xml"},
      "operations": {"Read": {"http": {"method": "GET", "requestUri": "/"}, "output": {"shape": "Out"}}},
      "shapes": {
        "Out": {"type": "structure", "members": {
          "Names": {"shape": "Names"},
          "Counts": {"shape": "Counts"},
          "Flat": {"shape": "FlatNames"},
          "Tagged": {"shape": "TaggedNames", "locationName": "Tag"},
          "Map": {"shape": "Map"},
          "FlatMap": {"shape": "FlatMap", "locationName": "Pair"},
          "Ratio": {"shape": "Ratio"},
          "Flag": {"shape": "Flag"},
          "Blob": {"shape": "Blob"},
          "Unix": {"shape": "UnixWhen"},
          "Count": {"shape": "Count"},
          "Name": {"shape": "Name"},
          "Odd": {"shape": "Odd"},
          "Untyped": {"shape": "Untyped"}}},
        "Names": {"type": "list", "member": {"shape": "Name", "locationName": "Item"}},
        "Counts": {"type": "list", "member": {"shape": "Count", "locationName": "N"}},
        "FlatNames": {"type": "list", "member": {"shape": "Name"}, "flattened": true},
        "TaggedNames": {"type": "list", "member": {"shape": "Name", "locationName": "Tag"}, "flattened": true},
        "Map": {"type": "map", "key": {"shape": "Name"}, "value": {"shape": "Count"}},
        "FlatMap": {"type": "map", "key": {"shape": "Name", "locationName": "K"}, "value": {"shape": "Name", "locationName": "V"},
                    "flattened": true},
        "Ratio": {"type": "double"},
        "Flag": {"type": "boolean"},
        "Blob": {"type": "blob"},
        "UnixWhen": {"type": "timestamp", "timestampFormat": "unixTimestamp"},
        "Count": {"type": "integer"},
        "Name": {"type": "string"},
        "Odd": {"type": "mystery"},
        "Untyped": {"documentation": "no type"}
      }})");
    return document;
}

// A row holds either a result or an error code. With a non-zero error, expected is nullptr and
// must not be read, which is why checkEach moves on to the next row before it reaches the
// comparison.
struct Row {
    const char* body; // inside <Out>...</Out>
    const char* expected; // the result, when there is no error
    int64_t error;        // the error code, or 0
};

// Wraps each body in Out, parses it as the output of Read and checks either the error or the whole
// result. The range is half open, as std::begin and std::end give it. An ASSERT that fails returns
// from this function only: the later rows of that table are not run, but the calling test goes on.
void checkEach(const Row* begin, const Row* end) {
    for (const Row* row = begin; row != end; ++row) {
        SCOPED_TRACE(row->body);
        // Declared inside the loop, so an error left by one row cannot be taken for the next
        // row's.
        platform::ErrorPtr error;
        const Value result = CLDXMLParser::sharedInstance().dictionaryForXMLData(
            Value(platform::dataFromString(std::string("<Out>") + row->body + "</Out>")), "Read", shapesDocument(), &error);
        if (row->error) {
            ASSERT_TRUE(error) << "read as " << result.description();
            EXPECT_EQ(error->domain(), CLDXMLParserErrorDomain);
            EXPECT_EQ(error->code(), row->error) << error->description();
            continue;
        }
        ASSERT_FALSE(error) << error->description();
        // The whole dictionary is compared, so a member whose element is not in the body must be
        // absent, not present as null or as an empty value.
        EXPECT_EQ(result, json(row->expected));
    }
}

TEST(CLDXMLParserShapes, ListsWrappedOrFlattenedWithNoneOneOrManyItems) {
    // A wrapped list has an outer element around its items, so Names with nothing or only
    // whitespace inside is an empty list. A flattened list has no outer element: each Flat or Tag
    // element is itself one item, and repeats are gathered in document order. A single item still
    // gives a list, ["a"] and not "a".
    const Row rows[] = {
        {"<Names><Item>a</Item><Item>b</Item></Names>", R"({"Names": ["a", "b"]})", 0},
        {"<Names><Item>a</Item></Names>", R"({"Names": ["a"]})", 0},
        {"<Names></Names>", R"({"Names": []})", 0},
        {"<Names>\n   \n</Names>", R"({"Names": []})", 0},
        {"<Counts><N>1</N><N>2</N></Counts>", R"({"Counts": [1, 2]})", 0},
        // One item is read by its rule like several are.
        {"<Counts><N>7</N></Counts>", R"({"Counts": [7]})", 0},
        {"<Counts><N>seven</N></Counts>", nullptr, CLDXMLParserUnhandledType},
        {"<Names><Other>a</Other></Names>", nullptr, CLDXMLParserUnexpectedXMLElement},
        {"<Names>loose text</Names>", nullptr, CLDXMLParserUnexpectedXMLElement},
        {"<Flat>a</Flat><Flat>b</Flat>", R"({"Flat": ["a", "b"]})", 0},
        {"<Flat>a</Flat>", R"({"Flat": ["a"]})", 0},
        {"<Tag>x</Tag><Tag>y</Tag>", R"({"Tagged": ["x", "y"]})", 0},
    };
    checkEach(std::begin(rows), std::end(rows));
}

TEST(CLDXMLParserShapes, MapsWrappedOrFlattenedAndEntriesMissingAPart) {
    // Map gives its key and value no locationName, and they are read from key and value elements
    // inside each entry; FlatMap names them K and V, and each Pair is one entry. Entries missing a
    // part are treated differently: without a key the entry is dropped, leaving {}, but without a
    // value the parse fails.
    const Row rows[] = {
        {"<Map><entry><key>a</key><value>1</value></entry><entry><key>b</key><value>2</value></entry></Map>",
         R"({"Map": {"a": 1, "b": 2}})", 0},
        {"<Map><entry><key>a</key><value>1</value></entry></Map>", R"({"Map": {"a": 1}})", 0},
        {"<Map><entry><value>1</value></entry></Map>", R"({"Map": {}})", 0},
        {"<Map><entry><key>a</key><value>one</value></entry></Map>", nullptr, CLDXMLParserUnhandledType},
        // A key without its value must not carry a placeholder as the value.
        {"<Map><entry><key>a</key></entry></Map>", nullptr, CLDXMLParserUnexpectedXMLElement},
        {"<Map>loose text</Map>", nullptr, CLDXMLParserUnexpectedXMLElement},
        {"<Pair><K>a</K><V>x</V></Pair><Pair><K>b</K><V>y</V></Pair>", R"({"FlatMap": {"a": "x", "b": "y"}})", 0},
        {"<Pair><K>a</K><V>x</V></Pair>", R"({"FlatMap": {"a": "x"}})", 0},
    };
    checkEach(std::begin(rows), std::end(rows));
}

TEST(CLDXMLParserShapes, EachScalarTypeWithAValueThatConvertsAndOneThatDoesNot) {
    // A timestamp comes back as text in the format its rule names: 2016-03-15T00:00:00Z is
    // 1458000000 seconds after the Unix epoch, so both spellings give "1458000000". A number must
    // convert as a whole, so 12abc is an error and not 12. 2147483647 is the largest signed 32-bit
    // value. An empty Name is an empty string, not a missing member.
    const Row rows[] = {
        {"<Ratio>0.25</Ratio>", R"({"Ratio": 0.25})", 0},
        {"<Ratio>a quarter</Ratio>", nullptr, CLDXMLParserUnhandledType},
        {"<Ratio><x>1</x></Ratio>", nullptr, CLDXMLParserUnhandledType},
        {"<Flag>true</Flag>", R"({"Flag": true})", 0},
        {"<Flag>false</Flag>", R"({"Flag": false})", 0},
        {"<Flag><x>1</x></Flag>", nullptr, CLDXMLParserUnhandledType},
        {"<Blob><x>1</x></Blob>", nullptr, CLDXMLParserInvalidBlob},
        {"<Unix>1458000000</Unix>", R"({"Unix": "1458000000"})", 0},
        {"<Unix>2016-03-15T00:00:00Z</Unix>", R"({"Unix": "1458000000"})", 0},
        {"<Unix>soon</Unix>", nullptr, CLDXMLParserUnhandledType},
        {"<Count>2147483647</Count>", R"({"Count": 2147483647})", 0},
        {"<Count>12abc</Count>", nullptr, CLDXMLParserUnhandledType},
        {"<Name></Name>", R"({"Name": ""})", 0},
        {"<Odd>x</Odd>", nullptr, CLDXMLParserUnhandledType},
        {"<Untyped>x</Untyped>", nullptr, CLDXMLParserNoTypeInRule},
    };
    checkEach(std::begin(rows), std::end(rows));
    // The blob's result is binary data, which JSON text cannot express, so it is compared outside
    // the table. The text aGk= is Base64 for the two bytes of "hi".
    platform::ErrorPtr error;
    const Value blob = CLDXMLParser::sharedInstance().dictionaryForXMLData(Value(platform::dataFromString("<Out><Blob>aGk=</Blob></Out>")),
                                                                          "Read", shapesDocument(), &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(blob["Blob"], Value(platform::dataFromString("hi")));
}

} // namespace
