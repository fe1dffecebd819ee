/*
 * Turns JSON literals into values for the definition-driven tests and supplies one small service
 * definition for them to work on. The definition is itself parsed through json, so a typing
 * mistake in it shows up as a test failure.
 */
#pragma once
// Helpers of the definition-driven builder and parser tests.

#include "platform/foundation/JSON.h"
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <string_view>

namespace definitiontest {

// Malformed text is reported as a non-fatal failure that prints the text, and the test goes on
// with whatever value the reader returned. Expected values and hand-written definitions can thus
// be used inline without checking an error each time.
inline platform::Value json(std::string_view text) {
    platform::ErrorPtr error;
    platform::Value value = platform::JSON::read(text, 0, &error);
    EXPECT_FALSE(error) << text;
    return value;
}

// A document whose one operation places a boolean and a timestamp in every
// location, and whose body holds every scalar form.
inline const platform::Value& placementDocument() {
    // Parsed once, on the first call, and then shared, so the returned reference stays valid
    // between tests. Flag and When appear in the uri, the query string, the headers and the body,
    // which lets one input show how the same type is written in each place. "Nothing" names {Gone}
    // in its address but has no input shape to fill it, and "Odd" has a type, "mystery", outside
    // the usual scalar and container types. StatusOutput reads the status code both as a long and
    // as a string.
    static const platform::Value document = json(R"({
      "metadata": {"protocol": "rest-xml"},
      "operations": {
        "Place": {"http": {"method": "PUT", "requestUri": "/{Flag}/{When}"}, "input": {"shape": "PlaceRequest"}},
        "Nothing": {"http": {"method": "POST", "requestUri": "/{Gone}"}},
        "Status": {"http": {"method": "GET", "requestUri": "/"}, "output": {"shape": "StatusOutput"}}
      },
      "shapes": {
        "PlaceRequest": {"type": "structure", "payload": "Record", "members": {
          "Flag": {"shape": "Flag", "location": "uri", "locationName": "Flag"},
          "When": {"shape": "When", "location": "uri", "locationName": "When"},
          "QFlag": {"shape": "Flag", "location": "querystring", "locationName": "q-flag"},
          "QWhen": {"shape": "When", "location": "querystring", "locationName": "q-when"},
          "HFlag": {"shape": "Flag", "location": "header", "locationName": "x-flag"},
          "HWhen": {"shape": "When", "location": "header", "locationName": "x-when"},
          "Record": {"shape": "Record", "locationName": "Record", "xmlNamespace": "urn:place"}}},
        "Record": {"type": "structure", "members": {
          "Flag": {"shape": "Flag"},
          "Iso": {"shape": "IsoWhen"},
          "Rfc": {"shape": "When"},
          "Unix": {"shape": "UnixWhen"},
          "Blob": {"shape": "Blob"},
          "Count": {"shape": "Count"},
          "Ratio": {"shape": "Ratio"},
          "Names": {"shape": "Names"},
          "Tags": {"shape": "Tags", "locationName": "Tag"},
          "Map": {"shape": "Map"},
          "Odd": {"shape": "Odd"}}},
        "StatusOutput": {"type": "structure", "members": {
          "Code": {"shape": "Count", "location": "statusCode"},
          "CodeText": {"shape": "Name", "location": "statusCode"},
          "Ratio": {"shape": "Ratio", "location": "header", "locationName": "x-ratio"},
          "When": {"shape": "When", "location": "header", "locationName": "x-when"}}},
        "Flag": {"type": "boolean"},
        "When": {"type": "timestamp"},
        "IsoWhen": {"type": "timestamp", "timestampFormat": "iso8601"},
        "UnixWhen": {"type": "timestamp", "timestampFormat": "unixTimestamp"},
        "Blob": {"type": "blob"},
        "Count": {"type": "long"},
        "Ratio": {"type": "double"},
        "Names": {"type": "list", "member": {"shape": "Name", "locationName": "Name"}},
        "Tags": {"type": "list", "member": {"shape": "Name"}, "flattened": true},
        "Name": {"type": "string"},
        "Map": {"type": "map", "key": {"shape": "Name"}, "value": {"shape": "Name"}},
        "Odd": {"type": "mystery"}
      }})");
    return document;
}

} // namespace definitiontest
