#include "platform/foundation/KeyedCoder.h"
#include "platform/http/URLError.h"
#include "webclient/WCStructuredResponseSerializers.h"

#include <gtest/gtest.h>

using platform::Data;
using platform::ErrorPtr;
using platform::Value;

namespace {

std::shared_ptr<platform::HTTPURLResponse> reply(int status, const std::string& type) {
    return std::make_shared<platform::HTTPURLResponse>("http://127.0.0.1/doc", status, platform::HTTPHeaders{{"Content-Type", type}});
}

const Data kXML = platform::dataFromString("<?xml version='1.0'?><a><b>text</b></a>");
const Data kPlist = platform::dataFromString(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>n</key><integer>3</integer></dict></plist>");

// Counts the elements a parser reports.
struct ElementCounter : platform::XMLParserDelegate {
    int elements = 0;
    void didStartElement(const std::string&, const Value&) override { ++elements; }
    void didEndElement(const std::string&) override {}
    void foundCharacters(const std::string&) override {}
    void foundCDATA(const Data&) override {}
    void foundComment(const std::string&) override {}
};

} // namespace

// The validation gate: a wrong status still decodes (with the status error),
// a wrong content type never does.
TEST(WCStructuredResponseSerializers, XMLParserFollowsTheValidationGate) {
    struct Row {
        int status;
        const char* type;
        bool object;
        int64_t errorCode; // 0: none
    } rows[] = {
        {200, "text/xml", true, 0},
        {200, "application/xml", true, 0},
        {500, "text/xml", true, platform::kURLErrorBadServerResponse},
        {500, "text/html", false, platform::kURLErrorBadServerResponse},
        {200, "text/html", false, platform::kURLErrorCannotDecodeContentData},
    };
    auto serializer = WCXMLParserResponseSerializer::serializer();
    for (const auto& row : rows) {
        const std::string what = std::to_string(row.status) + " " + row.type;
        ErrorPtr error;
        const Value object = serializer->responseObjectForResponse(reply(row.status, row.type), &kXML, &error);
        EXPECT_EQ(!object.isNil(), row.object) << what;
        EXPECT_EQ(error ? error->code() : 0, row.errorCode) << what;
        if (auto parser = object.as<WCXMLParserObject>()) {
            ElementCounter counter;
            parser->parser().setDelegate(&counter);
            EXPECT_TRUE(parser->parser().parse()) << what;
            EXPECT_EQ(counter.elements, 2) << what;
        }
    }
    // Without an error slot a failed validation decodes nothing.
    EXPECT_TRUE(serializer->responseObjectForResponse(reply(500, "text/xml"), &kXML, nullptr).isNil());
}

TEST(WCStructuredResponseSerializers, PropertyListDecodesAndChainsParseAndValidationErrors) {
    auto serializer = WCPropertyListResponseSerializer::serializer();
    EXPECT_EQ(serializer->format(), WCPropertyListResponseSerializer::kXMLFormat);

    ErrorPtr error;
    Value object = serializer->responseObjectForResponse(reply(200, "application/x-plist"), &kPlist, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(object["n"].integerValue(), 3);

    const Data broken = platform::dataFromString("<plist><dict><key>n</key>");
    error = nullptr;
    object = serializer->responseObjectForResponse(reply(404, "application/x-plist"), &broken, &error);
    EXPECT_TRUE(object.isNil());
    ASSERT_TRUE(error);
    ASSERT_TRUE(error->underlyingError()) << error->description();
    EXPECT_EQ(error->underlyingError()->code(), platform::kURLErrorBadServerResponse);

    error = nullptr;
    object = serializer->responseObjectForResponse(reply(200, "application/x-plist"), &broken, &error);
    EXPECT_TRUE(object.isNil());
    EXPECT_TRUE(error);
}

TEST(WCStructuredResponseSerializers, CompoundTakesTheFirstObjectElseTheBody) {
    auto compound = WCCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
        {WCPropertyListResponseSerializer::serializer(), WCXMLParserResponseSerializer::serializer()});
    ErrorPtr error;
    Value object = compound->responseObjectForResponse(reply(200, "text/xml"), &kXML, &error);
    EXPECT_TRUE(object.as<WCXMLParserObject>());
    EXPECT_FALSE(error);

    object = compound->responseObjectForResponse(reply(200, "application/x-plist"), &kPlist, &error);
    EXPECT_EQ(object["n"].integerValue(), 3);

    // Nothing matches: the raw body after the base validation.
    const Data body = platform::dataFromString("plain");
    object = compound->responseObjectForResponse(reply(200, "text/plain"), &body, &error);
    ASSERT_TRUE(object.isData());
    EXPECT_EQ(*object.asData(), body);
}

// Copies and archives keep every setting, the base ones included.
TEST(WCStructuredResponseSerializers, CopiesAndArchivesKeepTheirSettings) {
    auto plist = WCPropertyListResponseSerializer::serializerWithFormat(200, 2);
    plist->setAcceptableContentTypes(std::set<std::string>{"application/custom"});
    auto copy = std::dynamic_pointer_cast<WCPropertyListResponseSerializer>(plist->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->format(), 200u);
    EXPECT_EQ(copy->readOptions(), 2u);
    EXPECT_EQ(copy->acceptableContentTypes(), plist->acceptableContentTypes());

    auto compound = WCCompoundResponseSerializer::compoundSerializerWithResponseSerializers({plist, WCXMLParserResponseSerializer::serializer()});
    const auto archive = platform::KeyedEncoder::archive(Value(compound));
    ASSERT_TRUE(archive);
    const auto back = platform::KeyedDecoder::unarchive(*archive).as<WCCompoundResponseSerializer>();
    ASSERT_TRUE(back);
    ASSERT_EQ(back->responseSerializers().size(), 2u);
    const auto firstBack = std::dynamic_pointer_cast<WCPropertyListResponseSerializer>(back->responseSerializers()[0]);
    ASSERT_TRUE(firstBack);
    EXPECT_EQ(firstBack->format(), 200u);
    EXPECT_EQ(firstBack->readOptions(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<WCXMLParserResponseSerializer>(back->responseSerializers()[1]));
}
