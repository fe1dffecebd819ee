#pragma once
// The platform's event-driven XML parser: it reads a whole document and
// reports what it meets, in document order, to a delegate: start tags with the
// element name as written (a prefix stays part of the name, namespace
// declarations arrive as ordinary attributes), end tags, runs of text with
// entities already replaced, CDATA blocks as UTF-8 bytes and comments.
//
// Untrusted input is handled safely: external entities are never loaded,
// entity expansion is bounded (a document whose entities blow up is
// refused), and input above a size limit is refused before parsing starts.
// What a document makes is bounded as well as its bytes: elements and
// attributes are counted, and so is the text, CDATA and comments reported.
// Parsing stops at the first error, which parserError() then describes.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr const char* kXMLParserErrorDomain = "XMLParserErrorDomain";

// Codes of kXMLParserErrorDomain beyond the parser's own error numbers.
enum XMLParserErrorCode : int64_t {
    kXMLParserInputTooLargeError = 1000,
    kXMLParserEmptyDocumentError = 1001,
    kXMLParserAbortedError = 1002,
    // The document holds more than kMaximumNodes, or its text (entities
    // expanded) runs past kMaximumTextGrowth times the input size limit.
    kXMLParserDocumentTooLargeError = 1003,
};

class XMLParserDelegate {
public:
    virtual ~XMLParserDelegate() = default;
    // `attributes` is a dictionary of attribute names to values (possibly empty).
    virtual void didStartElement(const std::string& name, const Value& attributes) = 0;
    virtual void didEndElement(const std::string& name) = 0;
    virtual void foundCharacters(const std::string& text) = 0;
    virtual void foundCDATA(const Data& bytes) = 0;
    virtual void foundComment(const std::string& comment) = 0;
};

class XMLParser {
public:
    // Largest document accepted unless the caller sets another limit.
    static constexpr size_t kDefaultMaximumInputSize = 32u << 20;
    // Most elements and attributes, counted together, one document may hold:
    // a delegate builds something for each, and a few bytes of markup make
    // one. As many as the JSON reader's values.
    static constexpr size_t kMaximumNodes = size_t(1) << 19;

    explicit XMLParser(Data data) : data_(std::move(data)) {}

    void setDelegate(XMLParserDelegate* delegate) { delegate_ = delegate; }
    // Text, CDATA and comments are reported as UTF-8, never more than
    // kMaximumTextGrowth bytes for each byte of a document without entities:
    // their total is bounded by that many times the input size limit, and a
    // document whose entities expand past it is refused.
    static constexpr size_t kMaximumTextGrowth = 3;
    void setMaximumInputSize(size_t bytes) { maximumInputSize_ = bytes; }

    // Runs the whole parse synchronously; true when the document was
    // well-formed to its end. A delegate may stop early with abortParsing().
    bool parse();
    void abortParsing() { aborted_ = true; }
    // Why the last parse failed, or null.
    const ErrorPtr& parserError() const { return error_; }

private:
    friend struct XMLParserEvents;
    size_t maximumTextSize() const {
        return maximumInputSize_ > SIZE_MAX / kMaximumTextGrowth ? SIZE_MAX
                                                                 : maximumInputSize_ * kMaximumTextGrowth;
    }
    Data data_;
    XMLParserDelegate* delegate_ = nullptr;
    size_t maximumInputSize_ = kDefaultMaximumInputSize;
    bool aborted_ = false;
    ErrorPtr error_;
};

} // namespace platform
