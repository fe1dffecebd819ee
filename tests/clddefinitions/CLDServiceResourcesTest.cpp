/*
 * Checks how CLDServiceResources turns the text of a service definition into a document and what
 * it keeps when that fails. A text that parses to a dictionary is read through JSONObject with no
 * parse error. Any other text gives nil, a kept error and one log line, however often the document
 * is read.
 */
#include "CLDCore/Definitions/CLDServiceResources.h"

#include "CLDCore/Utility/CLDLogger.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using platform::Value;

TEST(CLDServiceResources, ParsesTheDocumentOnce) {
    static constexpr std::string_view text = R"({"version": "2.0", "metadata": {"protocol": "rest-xml"},
        "operations": {"Get": {"http": {"method": "GET", "requestUri": "/{Bucket}"}}}, "shapes": {}})";
    CLDServiceResources resources(text);
    ASSERT_TRUE(resources.JSONObject().isDictionary());
    EXPECT_FALSE(resources.parseError());
    EXPECT_EQ(resources.definitionString(), text);
    EXPECT_EQ(resources.JSONObject()["operations"]["Get"]["http"]["method"], Value("GET"));
}

TEST(CLDServiceResources, ATextThatIsNotADocumentLogsOneErrorAndKeepsWhy) {
    // Cut-off JSON, whole JSON with an array at the top, and no text: the second shows that
    // well-formed JSON is not enough.
    for (std::string_view text : {std::string_view("{\"shapes\": "), std::string_view("[1, 2]"),
                                  std::string_view("")}) {
        // Capturing starts before the resources are built, so a message logged while constructing
        // is counted too.
        testsupport::LogCapture log;
        CLDServiceResources resources(text);
        EXPECT_TRUE(resources.JSONObject().isNil()) << text;
        ASSERT_TRUE(resources.parseError()) << text;
        const auto lines = log.messages();
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_NE(lines[0].find("Failed to parse JSON service definition: "), std::string::npos) << lines[0];
        // Reading the document again does not parse or log again.
        EXPECT_TRUE(resources.JSONObject().isNil());
        EXPECT_EQ(log.messages().size(), 1u);
    }
}
