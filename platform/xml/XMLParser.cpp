/*
 * Runs a document held in memory through expat and passes what it finds to the parser's delegate.
 * parse() checks the input's size, sets up expat and feeds it everything in one call; during that
 * call expat calls the static handlers of XMLParserEvents, which count nodes and text against
 * their bounds before telling the delegate. A bound passed or an abort asked for stops expat from
 * inside a handler, and parse() afterwards works out which of them ended the run. Encodings expat
 * does not know go through a byte table built from the platform's converter.
 */
#include "platform/xml/XMLParser.h"

#include "platform/foundation/TextEncoding.h"

// The system library is built with DTD support, which carries the entity
// expansion limits; its header declares them only when told so.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <climits>
#include <memory>
#include <string>

namespace platform {
namespace {

// Entity expansion may at most multiply the document this many times once it
// has produced this many bytes; beyond that the parse fails.
constexpr float kMaximumEntityAmplification = 100.0f;
// This is 1,048,576 bytes. A document of 1,000 bytes may thus grow past 100 times its size until
// that much has been produced, while one of 20,000 bytes fails at about 2,000,000.
constexpr unsigned long long kEntityAmplificationThreshold = 1u << 20;

// The code is either one of the kXMLParser constants or expat's own error number; both share the
// one domain.
ErrorPtr parserFailure(int64_t code, const std::string& description) {
    return Error::withDescription(kXMLParserErrorDomain, code, description);
}

// Writes one code point as UTF-8, six bits to each continuation byte: 0x20AC becomes E2 82 AC.
// decodeSingle relies on it to check its own result.
std::string utf8Code(int codePoint) {
    std::string out;
    const auto c = static_cast<unsigned>(codePoint);
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The code point of one UTF-8 sequence, or -1.
int decodeSingle(const std::string& utf8) {
    if (utf8.empty())
        return -1;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    int length = s[0] < 0x80 ? 1 : s[0] < 0xE0 ? 2 : s[0] < 0xF0 ? 3 : 4;
    if (static_cast<int>(utf8.size()) != length)
        return -1;
    // The mask drops the length bits of the first byte: for C3 A9 the length is 2, C3 & 0x1F is 3,
    // and (3 << 6) | 0x29 is 0xE9.
    int code = length == 1 ? s[0] : s[0] & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i)
        code = (code << 6) | (s[i] & 0x3F);
    // Encoding the result again catches what the length test lets through, such as a stray
    // continuation byte or an overlong form: the bytes then differ and the answer is -1.
    return utf8Code(code) == utf8 ? code : -1;
}

// Character sets the parser does not know natively are accepted when they
// encode every character in one byte: each byte is mapped through the
// platform's converter. Multi-byte character sets are refused.
int XMLCALL unknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    if (!TextEncoding::isKnown(name))
        return XML_STATUS_ERROR;
    for (int byte = 0; byte < 256; ++byte) {
        auto text = TextEncoding::decode(Data{static_cast<uint8_t>(byte)}, name);
        // -1 tells expat that the byte is not valid. A byte that does not decode to exactly one
        // character gets it, and the document fails only if it contains such a byte.
        info->map[byte] = text ? decodeSingle(*text) : -1;
    }
    // An ASCII-compatible single-byte set maps "<" to itself; otherwise it is
    // not a set this parser can read.
    if (info->map[static_cast<unsigned char>('<')] != '<')
        return XML_STATUS_ERROR;
    // The map holds no value below -1, which is how expat marks the start of a longer sequence, so
    // no convert function is needed.
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

} // namespace

// The state of one parse, handed to every handler as expat's user pointer. It lives on the stack
// of parse() and refers to the parser, so it must not outlast that call.
struct XMLParserEvents {
    XML_Parser expat;
    XMLParser& owner;
    bool inCDATA = false;
    // The text of the open CDATA section, gathered here because expat may deliver it in several
    // pieces.
    Data cdata;
    size_t nodes = 0;
    size_t textBytes = 0;
    ErrorPtr tooLarge;

    // Counts what the document makes; past a bound the parse stops with an
    // error saying which.
    bool withinBounds(size_t moreNodes, size_t moreText) {
        // Expat may still call a handler after it has been stopped; this keeps the first error and
        // counts nothing more.
        if (tooLarge)
            return false;
        // Compared by subtraction so that the sum cannot overflow; nodes grows only after this
        // test, so it never exceeds the maximum.
        if (moreNodes > XMLParser::kMaximumNodes - nodes) {
            tooLarge =
                parserFailure(kXMLParserDocumentTooLargeError, "The XML document holds more than " +
                                                                   std::to_string(XMLParser::kMaximumNodes) +
                                                                   " elements and attributes.");
        } else if (moreText > owner.maximumTextSize() - textBytes) {
            tooLarge = parserFailure(kXMLParserDocumentTooLargeError,
                                     "The XML document's text runs past " +
                                         std::to_string(owner.maximumTextSize()) + " bytes.");
        }
        if (tooLarge) {
            XML_StopParser(expat, XML_FALSE);
            return false;
        }
        nodes += moreNodes;
        textBytes += moreText;
        return true;
    }

    // Whether the delegate may be called. Handlers also call it after the delegate returns, so
    // that an abort made during the callback stops expat at once. Without a delegate it answers
    // false but lets the parse go on, which still checks the document's form and bounds.
    bool live() {
        if (owner.aborted_ || tooLarge) {
            XML_StopParser(expat, XML_FALSE);
            return false;
        }
        return owner.delegate_ != nullptr;
    }

    static XMLParserEvents& of(void* user) { return *static_cast<XMLParserEvents*>(user); }

    static void XMLCALL start(void* user, const XML_Char* name, const XML_Char** attributes) {
        auto& self = of(user);
        size_t attributeCount = 0;
        // Names and values alternate up to a null: "a", "1", "b", "2", null is two attributes, and
        // the element counts as three nodes. Counting comes before the dictionary is built, so an
        // element past the bound costs no copy.
        while (attributes[2 * attributeCount])
            ++attributeCount;
        if (!self.withinBounds(1 + attributeCount, 0) || !self.live())
            return;
        Value map = Value::makeDictionary();
        for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2)
            map.set(attributes[i], attributes[i + 1]);
        self.owner.delegate_->didStartElement(name, map);
        self.live();
    }
    static void XMLCALL end(void* user, const XML_Char* name) {
        auto& self = of(user);
        if (!self.live())
            return;
        self.owner.delegate_->didEndElement(name);
        self.live();
    }
    static void XMLCALL characters(void* user, const XML_Char* text, int length) {
        auto& self = of(user);
        // Counted before the CDATA branch, so the gathered section stays within the text bound as
        // well. Outside CDATA the delegate gets each piece as it comes, and one run of text may
        // take several calls.
        if (!self.withinBounds(0, static_cast<size_t>(length)))
            return;
        if (self.inCDATA) {
            self.cdata.insert(self.cdata.end(), text, text + length);
            return;
        }
        if (!self.live())
            return;
        self.owner.delegate_->foundCharacters(std::string(text, static_cast<size_t>(length)));
        self.live();
    }
    static void XMLCALL comment(void* user, const XML_Char* text) {
        auto& self = of(user);
        // Comments count towards the same text bound as character data.
        if (!self.withinBounds(0, std::char_traits<XML_Char>::length(text)) || !self.live())
            return;
        self.owner.delegate_->foundComment(text);
        self.live();
    }
    static void XMLCALL startCDATA(void* user) {
        auto& self = of(user);
        self.inCDATA = true;
        self.cdata.clear();
    }
    static void XMLCALL endCDATA(void* user) {
        auto& self = of(user);
        self.inCDATA = false;
        if (!self.live())
            return;
        self.owner.delegate_->foundCDATA(self.cdata);
        self.live();
    }
};

bool XMLParser::parse() {
    error_.reset();
    // An abort asked for before parse() is forgotten here; only one made while it runs has effect.
    aborted_ = false;
    if (data_.size() > maximumInputSize_) {
        error_ =
            parserFailure(kXMLParserInputTooLargeError,
                          "The XML document is larger than " + std::to_string(maximumInputSize_) + " bytes.");
        return false;
    }
    if (data_.empty() || data_.size() > static_cast<size_t>(INT_MAX)) {
        error_ = parserFailure(kXMLParserEmptyDocumentError, "The XML document is empty.");
        return false;
    }
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> expat(XML_ParserCreate(nullptr), XML_ParserFree);
    if (!expat) {
        error_ = parserFailure(XML_ERROR_NO_MEMORY, "The XML parser could not be created.");
        return false;
    }
    XMLParserEvents events{expat.get(), *this};
    XML_SetUserData(expat.get(), &events);
    XML_SetElementHandler(expat.get(), &XMLParserEvents::start, &XMLParserEvents::end);
    XML_SetCharacterDataHandler(expat.get(), &XMLParserEvents::characters);
    XML_SetCommentHandler(expat.get(), &XMLParserEvents::comment);
    XML_SetCdataSectionHandler(expat.get(), &XMLParserEvents::startCDATA, &XMLParserEvents::endCDATA);
    XML_SetUnknownEncodingHandler(expat.get(), &unknownEncoding, nullptr);
    // Parameter entities are not expanded, the external DTD subset among them.
    XML_SetParamEntityParsing(expat.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(expat.get(), kMaximumEntityAmplification);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(expat.get(), kEntityAmplificationThreshold);

    // The whole document goes in as the final piece, so an element left open is an error. The cast
    // to int holds because larger sizes were turned away above.
    const auto status = XML_Parse(expat.get(), reinterpret_cast<const char*>(data_.data()),
                                  static_cast<int>(data_.size()), XML_TRUE);
    // Both kinds of stop also make XML_Parse fail, so they are looked at before the status;
    // otherwise the caller would get expat's general "aborted" error instead of the real reason.
    if (events.tooLarge) {
        error_ = events.tooLarge;
        return false;
    }
    if (aborted_) {
        error_ = parserFailure(kXMLParserAbortedError, "The XML parse was stopped.");
        return false;
    }
    if (status != XML_STATUS_OK) {
        const auto code = XML_GetErrorCode(expat.get());
        error_ = parserFailure(code, std::string("XML error at line ") +
                                         std::to_string(XML_GetCurrentLineNumber(expat.get())) + ": " +
                                         XML_ErrorString(code));
        return false;
    }
    return true;
}

} // namespace platform
