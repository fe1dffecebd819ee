/*
 * Converts between XML property lists and Value trees. Reading hands the whole document to expat,
 * whose callbacks keep a stack of open elements; a value is built when its closing tag arrives and
 * is then attached to the element that encloses it. Writing walks the tree recursively and appends
 * to a single string, refusing whatever the format cannot hold. Both directions record the first
 * failure, ignore the work that follows it and report it once at the end through the optional
 * error pointer. Reader and Writer keep per-document state that is not reset, so each call makes a
 * new one.
 */
#include "platform/foundation/XmlPropertyList.h"

#include "platform/foundation/Base64.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Utf16.h"

#include <expat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <set>
#include <vector>

namespace platform {
namespace {

// Shared by both directions: the writer turns a PropertyListUID into a dictionary with this one
// key, and the reader turns such a dictionary back into a PropertyListUID.
constexpr const char* kUIDKey = "CF$UID";

ErrorPtr corrupt(const std::string& reason) {
    return Error::withDescription(kFoundationErrorDomain, kPropertyListReadCorruptError,
                                  "The XML property list is corrupt: " + reason + ".");
}

ErrorPtr invalid(const std::string& reason) {
    return Error::withDescription(kFoundationErrorDomain, kPropertyListWriteInvalidError,
                                  "The value cannot be written as a property list: " + reason + ".");
}

// Strips XML white space from both ends. The result is a view into the caller's text, so it must
// not outlive it; text that is all white space gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string formatDate(double referenceSeconds) {
    // Rounding down rather than toward zero keeps times before 1970 in the right second: Unix time
    // -0.5 becomes -1, written as 1969-12-31T23:59:59Z.
    const time_t seconds = time_t(std::floor(referenceSeconds + Date::kReferenceDateUnixTime));
    tm parts{};
    gmtime_r(&seconds, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::optional<Date> parseDate(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ssZ exactly.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    // True only when all `width` characters were consumed, so a field such as "1 " is refused. A
    // leading minus still gets through here, as from_chars accepts one; the later checks catch it.
    const auto number = [&](size_t pos, size_t width, int& out) {
        return std::from_chars(text.data() + pos, text.data() + pos + width, out).ptr ==
               text.data() + pos + width;
    };
    tm parts{};
    int year, month, day;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, parts.tm_hour) ||
        !number(14, 2, parts.tm_min) || !number(17, 2, parts.tm_sec)) {
        return std::nullopt;
    }
    // There is no lower bound on the time fields, so an hour of "-1" passes this point and is
    // caught by the round trip below.
    if (month < 1 || month > 12 || day < 1 || day > 31 || parts.tm_hour > 23 || parts.tm_min > 59 ||
        parts.tm_sec > 60) {
        return std::nullopt;
    }
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    // timegm normalizes fields that are out of range instead of failing, so the result is
    // formatted again and must match the input exactly. For 2023-02-31 it yields 2023-03-03, which
    // differs. The same comparison refuses "-0" as an hour, since that comes back as "00".
    const time_t unix = timegm(&parts);
    if (formatDate(double(unix) - Date::kReferenceDateUnixTime) != text)
        return std::nullopt; // e.g. 31 February
    return Date::fromUnixTime(double(unix));
}

// Accepts decimal or 0x-prefixed digits with an optional sign and surrounding white space; empty
// text or trailing characters give nullopt. The magnitude is parsed unsigned, apart from the sign,
// so that the whole int64_t range can be checked without overflow.
std::optional<Value> parsePlistInteger(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The prefix is looked for after the sign, so "-0x10" gives -16. A bare "0x" leaves no digits
    // and is refused below.
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    if (negative) {
        // The negative range reaches one further than the positive one: a magnitude of
        // 9223372036854775808 is allowed here and gives the smallest int64_t, while one more is
        // refused.
        if (magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1)
            return std::nullopt;
        return Value(int64_t(0 - magnitude));
    }
    // A positive number too large for int64_t but within uint64_t becomes a real, possibly losing
    // low digits: 9223372036854775808 is returned as a double. Beyond uint64_t, from_chars has
    // already failed.
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max()))
        return Value(double(magnitude));
    return Value(int64_t(magnitude));
}

// Handles the special spellings first, among them the three that Writer produces, then plain
// numbers. A number outside the range of double, such as 1e999, gives nullopt rather than
// infinity.
std::optional<double> parseReal(std::string_view text) {
    text = trimmed(text);
    if (text == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (text == "+infinity" || text == "inf")
        return std::numeric_limits<double>::infinity();
    if (text == "-infinity" || text == "-inf")
        return -std::numeric_limits<double>::infinity();
    bool negative = false;
    // from_chars does not accept a leading plus, so the sign is taken off by hand and applied at
    // the end.
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    return negative ? -value : value;
}

class Reader {
public:
    Reader(size_t maximumDepth, size_t maximumValues)
        : maximumDepth_(maximumDepth), maximumValues_(maximumValues) {}

    Value read(const Data& data, ErrorPtr* error) {
        // Naming the encoding here overrides whatever the document's own declaration says.
        XML_Parser parser = XML_ParserCreate("UTF-8");
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &Reader::onStart, &Reader::onEnd);
        XML_SetCharacterDataHandler(parser, &Reader::onText);
        XML_SetEntityDeclHandler(parser, &Reader::onEntityDeclaration);
        parser_ = parser;
        // The document goes in as one final piece, so an element left open at the end is a parse
        // error. The cast to int relies on XmlPropertyList::read having checked the size.
        const bool parsed = XML_Parse(parser, reinterpret_cast<const char*>(data.data()), int(data.size()),
                                      XML_TRUE) == XML_STATUS_OK;
        // A parse stopped by fail() also reports an error here; expat's message is used only when
        // no more specific reason was recorded.
        if (!parsed && failure_.empty())
            failure_ = XML_ErrorString(XML_GetErrorCode(parser));
        XML_ParserFree(parser);
        // Covers a well-formed document whose plist element is empty.
        if (failure_.empty() && !done_)
            failure_ = "no value";
        if (!failure_.empty()) {
            if (error)
                *error = corrupt(failure_);
            return {};
        }
        return result_;
    }

private:
    enum class Kind { Plist, Array, Dict, Key, Scalar };
    // One open element. `container` is used by arrays and dictionaries, `text` by scalars and
    // keys, and `pendingKey` by dictionaries.
    struct Frame {
        Kind kind;
        std::string name;
        Value container;
        std::string text;
        // The key read last and still waiting for its value. Being optional, it tells an empty
        // key, which is legal, from no key at all.
        std::optional<std::string> pendingKey;
    };

    // Keeps the first reason and aborts the parse for good. Expat may still deliver a callback
    // after the stop, such as the end of an empty element, so start, text and end each return at
    // once when a failure is recorded.
    void fail(std::string reason) {
        if (failure_.empty())
            failure_ = std::move(reason);
        XML_StopParser(parser_, XML_FALSE);
    }

    // Any entity declaration ends the parse, before a reference to it could expand into a large
    // amount of text.
    static void XMLCALL onEntityDeclaration(void* self, const XML_Char*, int, const XML_Char*, int,
                                            const XML_Char*, const XML_Char*, const XML_Char*,
                                            const XML_Char*) {
        static_cast<Reader*>(self)->fail("entity declarations are not accepted");
    }

    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char**) {
        static_cast<Reader*>(self)->start(name);
    }
    static void XMLCALL onEnd(void* self, const XML_Char*) { static_cast<Reader*>(self)->end(); }
    static void XMLCALL onText(void* self, const XML_Char* text, int length) {
        static_cast<Reader*>(self)->text(std::string_view(text, size_t(length)));
    }

    void start(std::string_view name) {
        if (!failure_.empty())
            return;
        if (stack_.empty()) {
            if (name != "plist")
                return fail("the root element is not plist");
            stack_.push_back({Kind::Plist, std::string(name), {}, {}, {}});
            return;
        }
        // Counted for each element below plist, containers and keys included: a dictionary with
        // one key and one value counts as three.
        if (++values_ > maximumValues_)
            return fail("more than " + std::to_string(maximumValues_) + " keys and values");
        Frame& parent = stack_.back();
        if (parent.kind == Kind::Scalar || parent.kind == Kind::Key)
            return fail("an element inside a scalar");
        if (parent.kind == Kind::Plist && done_)
            return fail("more than one value");
        // Keys and values must alternate. In an array or directly under plist, a key element gets
        // no special treatment and ends up as an unknown element.
        if (parent.kind == Kind::Dict) {
            if (name == "key") {
                if (parent.pendingKey)
                    return fail("two keys in a row");
                stack_.push_back({Kind::Key, "key", {}, {}, {}});
                return;
            }
            if (!parent.pendingKey)
                return fail("a value without a key");
        }
        // Below the plist element only containers nest (an element inside a scalar fails
        // above): the stack holds the plist element and this one's enclosing containers.
        if ((name == "array" || name == "dict") && stack_.size() > maximumDepth_)
            return fail("nesting too deep");
        if (name == "array") {
            stack_.push_back({Kind::Array, "array", Value::makeArray(), {}, {}});
        } else if (name == "dict") {
            stack_.push_back({Kind::Dict, "dict", Value::makeDictionary(), {}, {}});
        } else if (name == "string" || name == "integer" || name == "real" || name == "true" ||
                   name == "false" || name == "data" || name == "date") {
            stack_.push_back({Kind::Scalar, std::string(name), {}, {}, {}});
        } else {
            fail("unknown element " + std::string(name));
        }
    }

    // Expat may deliver one run of text in several pieces, so they are gathered in the frame and
    // interpreted only at the closing tag. Elsewhere just white space, such as indentation, is
    // allowed.
    void text(std::string_view text) {
        if (!failure_.empty() || stack_.empty())
            return;
        Frame& top = stack_.back();
        if (top.kind == Kind::Scalar || top.kind == Kind::Key) {
            // Checked before appending, so the gathered text never exceeds the limit.
            if (top.text.size() + text.size() > PropertyList::kMaximumSize)
                return fail("text too long");
            top.text.append(text);
        } else if (!trimmed(text).empty()) {
            fail("text outside a value");
        }
    }

    void end() {
        if (!failure_.empty())
            return;
        // The frame is moved out before the pop, so it stays usable and the top of the stack is
        // then its parent.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        if (frame.kind == Kind::Plist)
            return;
        if (frame.kind == Kind::Key) {
            // The parent is a dictionary, because start() opens key frames nowhere else. Key text
            // is kept as it is, without trimming.
            stack_.back().pendingKey = std::move(frame.text);
            return;
        }
        std::optional<Value> value = finish(frame);
        if (!value)
            return fail("a malformed <" + frame.name + ">");
        Frame& parent = stack_.back();
        // A container is attached when it closes, not when it opens, which lets finish() replace
        // it with a UID first.
        switch (parent.kind) {
        case Kind::Plist:
            result_ = std::move(*value);
            done_ = true;
            break;
        case Kind::Array:
            parent.container.append(*value);
            break;
        case Kind::Dict:
            // start() has refused a value without a key, so one is present here. Clearing it makes
            // the next value bring its own.
            parent.container.set(*parent.pendingKey, *value);
            parent.pendingKey.reset();
            break;
        default:
            break;
        }
    }

    // Turns a closed element into its value, or gives nullopt when its content is malformed. It
    // may move the text out of the frame, so it is called once per frame; the name stays intact
    // for the error message.
    std::optional<Value> finish(Frame& frame) {
        if (frame.kind == Kind::Array)
            return frame.container;
        if (frame.kind == Kind::Dict) {
            // The dictionary closed after a key that never got a value.
            if (frame.pendingKey)
                return std::nullopt;
            // Only a dictionary with this single entry and a non-negative integer becomes a UID.
            // With a second entry, a negative number or a number so large that it was read as a
            // real, it stays an ordinary dictionary.
            const Value uid = frame.container[kUIDKey];
            if (frame.container.count() == 1 && uid.isInteger() && uid.integerValue() >= 0) {
                return PropertyListUID::make(uint64_t(uid.integerValue()));
            }
            return frame.container;
        }
        const std::string& name = frame.name;
        // Strings keep their white space, unlike numbers and dates, which are trimmed.
        if (name == "string")
            return Value(std::move(frame.text));
        if (name == "integer")
            return parsePlistInteger(frame.text);
        if (name == "real") {
            auto real = parseReal(frame.text);
            return real ? std::optional<Value>(Value(*real)) : std::nullopt;
        }
        if (name == "true" || name == "false") {
            if (!trimmed(frame.text).empty())
                return std::nullopt;
            return Value(name == "true");
        }
        if (name == "data") {
            auto bytes = base64Decode(frame.text);
            return bytes ? std::optional<Value>(Value(std::move(*bytes))) : std::nullopt;
        }
        // start() admits a fixed set of scalar names, so what remains here is a date.
        auto date = parseDate(trimmed(frame.text));
        return date ? std::optional<Value>(Value(*date)) : std::nullopt;
    }

    size_t maximumDepth_;
    size_t maximumValues_;
    size_t values_ = 0;
    XML_Parser parser_ = nullptr;
    std::vector<Frame> stack_;
    Value result_;
    bool done_ = false;
    std::string failure_;
};

class Writer {
public:
    explicit Writer(size_t maximumDepth) : maximumDepth_(maximumDepth) {}

    std::optional<Data> write(const Value& value, ErrorPtr* error) {
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        // Failures inside add() surface through failure_, not a return value; output written
        // before a failure is dropped.
        add(value, 0);
        if (!failure_.empty()) {
            if (error)
                *error = invalid(failure_);
            return std::nullopt;
        }
        out_ += "</plist>\n";
        return dataFromString(out_);
    }

private:
    bool fail(std::string reason) {
        if (failure_.empty())
            failure_ = std::move(reason);
        return false;
    }

    // Appends the text with markup characters replaced, or records a failure and returns false.
    // Bytes from 0x80 up pass unchanged once the whole string is known to be valid UTF-8.
    bool escaped(const std::string& text) {
        if (!isValidUtf8(text))
            return fail("a string that is not UTF-8");
        for (unsigned char c : text) {
            switch (c) {
            case '&':
                out_ += "&amp;";
                break;
            case '<':
                out_ += "&lt;";
                break;
            case '>':
                out_ += "&gt;";
                break;
            case '\r':
                // An XML parser turns a literal carriage return into a line feed; written as a
                // reference, it survives reading.
                out_ += "&#13;";
                break;
            default:
                // XML 1.0 forbids these characters even as references, so the write fails rather
                // than dropping them.
                if (c < 0x20 && c != '\t' && c != '\n')
                    return fail("a control character XML cannot carry");
                out_.push_back(char(c));
            }
        }
        return true;
    }

    // Writes `text` without escaping, so it is for numbers, base64 and dates only; strings and
    // keys go through escaped().
    void element(size_t depth, const char* name, const std::string& text) {
        out_.append(depth, '\t');
        out_ += std::string("<") + name + ">" + text + "</" + name + ">\n";
    }

    void add(const Value& value, size_t depth) {
        // After a failure the loops in addContainer may go on calling, and each such call returns
        // here.
        if (!failure_.empty())
            return;
        switch (value.type()) {
        case Value::Type::Bool:
            out_.append(depth, '\t');
            out_ += value.boolValue() ? "<true/>\n" : "<false/>\n";
            return;
        case Value::Type::Integer:
            return element(depth, "integer", std::to_string(value.integerValue()));
        case Value::Type::Real: {
            const double d = value.doubleValue();
            std::string text = std::isnan(d)   ? "nan"
                               : std::isinf(d) ? (d > 0 ? "+infinity" : "-infinity")
                                               : realDescription(d);
            return element(depth, "real", text);
        }
        case Value::Type::String:
            out_.append(depth, '\t');
            out_ += "<string>";
            if (!escaped(*value.asString()))
                return;
            out_ += "</string>\n";
            return;
        case Value::Type::Data:
            return element(depth, "data", base64Encode(*value.asData()));
        case Value::Type::Date:
            return element(depth, "date", formatDate(value.asDate()->timeIntervalSinceReferenceDate()));
        case Value::Type::Object:
            if (auto uid = value.as<PropertyListUID>()) {
                // The UID is written through the ordinary dictionary path, so it takes up one
                // level of depth like any other container.
                return add(Value::makeDictionary({{kUIDKey, int64_t(uid->value())}}), depth);
            }
            fail("an object of another kind");
            return;
        case Value::Type::Array:
        case Value::Type::Dictionary:
            return addContainer(value, depth);
        // Nil and null arrive here, as the format has no element for them.
        default:
            fail(std::string("a ") + Value::typeName(value.type()) + " value");
        }
    }

    void addContainer(const Value& value, size_t depth) {
        // The outermost container has depth 0, so a maximum of 1 allows it but nothing nested in
        // it; Reader's check on its stack gives the same result.
        if (depth >= maximumDepth_)
            return void(fail("nesting too deep"));
        const void* identity = value.isArray() ? static_cast<const void*>(value.asArray().get())
                                               : static_cast<const void*>(value.asDictionary().get());
        // Holds the containers now open between the root and this one, by address. Meeting one
        // again means a cycle, which would otherwise recurse until the depth limit. The erase at
        // the end lets the same container appear twice side by side, written out each time.
        if (!path_.insert(identity).second)
            return void(fail("a container that contains itself"));
        const char* name = value.isArray() ? "array" : "dict";
        out_.append(depth, '\t');
        if (value.count() == 0) {
            out_ += std::string("<") + name + "/>\n";
        } else {
            out_ += std::string("<") + name + ">\n";
            if (auto array = value.asArray()) {
                for (const auto& item : *array)
                    add(item, depth + 1);
            } else {
                // Entries come in the dictionary's own key order, so equal dictionaries give the
                // same sequence of keys.
                for (const auto& [key, item] : *value.asDictionary()) {
                    if (!key.isString())
                        return void(fail("a dictionary key that is not a string"));
                    out_.append(depth + 1, '\t');
                    out_ += "<key>";
                    if (!escaped(*key.asString()))
                        return;
                    out_ += "</key>\n";
                    add(item, depth + 1);
                }
            }
            out_.append(depth, '\t');
            out_ += std::string("</") + name + ">\n";
        }
        path_.erase(identity);
    }

    size_t maximumDepth_;
    std::string out_;
    std::set<const void*> path_;
    std::string failure_;
};

} // namespace

// A cheap guess at the format: skips a UTF-8 byte order mark and white space, then looks for '<'.
// It does not tell whether the document is well formed, and empty data gives false.
bool XmlPropertyList::looksLikeXml(const Data& data) {
    size_t i = 0;
    if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        i = 3;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
        ++i;
    return i < data.size() && data[i] == '<';
}

Value XmlPropertyList::read(const Data& data, size_t maximumDepth, size_t maximumValues, ErrorPtr* error) {
    // Expat takes the length as an int, so larger data is refused before the cast in Reader::read.
    if (data.size() > size_t(std::numeric_limits<int>::max())) {
        if (error)
            *error = corrupt("too large");
        return {};
    }
    return Reader(maximumDepth, maximumValues).read(data, error);
}

std::optional<Data> XmlPropertyList::write(const Value& value, size_t maximumDepth, ErrorPtr* error) {
    return Writer(maximumDepth).write(value, error);
}

} // namespace platform
