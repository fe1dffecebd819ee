/*
 * Builds an XML document as text in writer_, one call at a time, with escaping, optional layout
 * and namespace prefixes. A start tag is left unfinished while openElement_ is true, so attributes
 * and namespace declarations can still join it; the next content, child or end tag finishes it
 * through writeCloseElement. Open elements sit on a stack of names and URIs, which lets
 * writeEndElement and writeEndDocument close them unaided. Namespace bindings sit in a list with a
 * count taken as each start tag is finished, so ending an element drops the bindings it
 * introduced. Misordered calls raise an exception.
 */
#include "CLDCore/Serialization/CLDXMLWriter.h"

#include "platform/foundation/Exception.h"
#include "platform/foundation/TextEncoding.h"

namespace {

// The namespace names the XML recommendations reserve for the "xml" prefix
// and for namespace declarations.
constexpr const char* kXMLNamespaceURI = "http://www.w3.org/XML/1998/namespace";
constexpr const char* kXMLNSNamespaceURI = "http://www.w3.org/2000/xmlns/";

// Must not return: callers go straight on to use what they have just checked, such as
// found->second in writePrefixFor.
[[noreturn]] void raise(const std::string& reason) {
    platform::Exception::raise(CLDXMLWriterException, reason);
}

bool isNamespace(const std::optional<std::string>& uri) {
    return uri && !uri->empty();
}

// The characters XML 1.0 allows in a document. Other control characters, surrogates, 0xFFFE and
// 0xFFFF fall outside and cannot be written even as character references, so writeEscape drops
// them.
bool isXMLCharacter(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the well-formed UTF-8 sequence at `i` and its code point; 0 when
// the bytes there are not one.
size_t decodeUTF8(const std::string& text, size_t i, uint32_t& code) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char first = byte(i);
    size_t length;
    uint32_t minimum;
    if (first < 0x80) {
        code = first;
        return 1;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2, code = first & 0x1F, minimum = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, code = first & 0x0F, minimum = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, code = first & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms, such as C0 80 for zero, which is below the two-byte minimum of 0x80,
    // as well as surrogates and values past the Unicode range.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

// The starting count of 2 covers the two bindings made here. Scanning for undeclared bindings
// begins at that index, so "xml" and "xmlns" are never declared in the output, and
// popNamespaceStack never removes them. Changing the number of built-in bindings means changing
// this count.
CLDXMLWriter::CLDXMLWriter() : namespaceCounts_{2} {
    setPrefix(std::string("xml"), std::string(kXMLNamespaceURI));
    setPrefix(std::string("xmlns"), std::string(kXMLNSNamespaceURI));
    // Its own set-up binds nothing: the writer belongs to its first user.
    WT_DETACH_SEQUENCE(thread_);
}

void CLDXMLWriter::writeStartDocument() {
    writeStartDocumentWithEncodingAndVersion(std::nullopt, std::nullopt);
}

void CLDXMLWriter::writeStartDocumentWithVersion(const std::string& version) {
    writeStartDocumentWithEncodingAndVersion(std::nullopt, version);
}

void CLDXMLWriter::writeStartDocumentWithEncodingAndVersion(const std::optional<std::string>& encoding,
                                                            const std::optional<std::string>& version) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    // The declaration has to be the first output, so any text already written makes this raise,
    // including an earlier declaration.
    if (!writer_.empty())
        raise("Document has already been started");
    write("<?xml version=\"" + version.value_or("1.0") + "\"");
    if (encoding) {
        write(" encoding=\"" + *encoding + "\"");
        // Remembered for toData, which converts the finished text; writer_ itself is not
        // re-encoded.
        encoding_ = encoding;
    }
    write(" ?>");
}

// Closes a pending start tag, then starts a new tag on its own indented line, up to its name.
void CLDXMLWriter::writeTagOpening(const std::optional<std::string>& namespaceURI) {
    // The parent's tag must be finished before the line break, or the child would land inside it.
    // That also declares the parent's pending namespaces.
    if (openElement_)
        writeCloseElement(false);
    writeLinebreak();
    writeIndentation();
    write("<");
    writePrefixFor(namespaceURI);
}

void CLDXMLWriter::writeStartElement(const std::string& localName) {
    writeStartElementWithNamespace(std::nullopt, localName);
}

void CLDXMLWriter::writeStartElementWithNamespace(const std::optional<std::string>& namespaceURI,
                                                  const std::string& localName) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    // The prefix is looked up here, so a namespace used in the element's own name must be bound
    // before this call. After setPrefix("p", "urn:x"), element "a" in "urn:x" starts as <p:a and
    // gets xmlns:p="urn:x" when the tag is finished.
    writeTagOpening(namespaceURI);
    write(localName);
    pushElementStack(namespaceURI, localName);
    // The tag stays unfinished from here, which is what writeAttribute and writeNamespace require.
    openElement_ = true;
    emptyElement_ = true;
    // Raised after the tag is written, so the element is indented at its parent's depth plus one
    // and its children one step further.
    ++level_;
}

void CLDXMLWriter::writeEndElement(const std::string& localName) {
    writeEndElementWithNamespace(std::nullopt, localName);
}

void CLDXMLWriter::writeEndElementWithNamespace(const std::optional<std::string>& namespaceURI,
                                                const std::string& localName) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    if (level_ <= 0)
        raise("Cannot write more end elements than start elements.");
    // Lowered before any indentation, so the end tag lines up with its start tag.
    --level_;
    // An element with nothing in it gets its end tag on the same line. Otherwise emptyElement_
    // decides: it is true after a child element, which puts the end tag on its own line, and false
    // after text, where added white space would change the content. With a line break and tab set,
    // a holding b holding x ends as <b>x</b>, then </a> on the next line.
    if (openElement_) {
        writeCloseElement(false);
    } else if (emptyElement_) {
        writeLinebreak();
        writeIndentation();
    }
    write("</");
    // Needs the element's own bindings, so it has to run before popNamespaceStack removes them.
    writePrefixFor(namespaceURI);
    write(localName + ">");
    popNamespaceStack();
    // Must follow the last use of localName: when called from writeEndElement(), that reference
    // points at the stack entry removed here.
    popElementStack();
    // Tells the parent that its latest content was an element, so its end tag goes on a new line.
    emptyElement_ = true;
    openElement_ = false;
}

void CLDXMLWriter::writeEndElement() {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    // The short form is possible only while the start tag is unfinished; once it has been closed
    // with ">", a separate end tag is needed. writeCloseElement pushes a namespace count even
    // here, so the pop below keeps the stack balanced.
    if (openElement_ && automaticEmptyElements_) {
        writeCloseElement(true);
        popNamespaceStack();
        popElementStack();
        emptyElement_ = true;
        openElement_ = false;
        --level_;
        return;
    }
    if (elementLocalNames_.empty())
        raise("Cannot write more end elements than start elements.");
    // Uses the name and namespace recorded at the start, so the end tag matches its start tag.
    writeEndElementWithNamespace(elementNamespaceURIs_.back(), elementLocalNames_.back());
}

void CLDXMLWriter::writeEmptyElement(const std::string& localName) {
    writeEmptyElementWithNamespace(std::nullopt, localName);
}

void CLDXMLWriter::writeEmptyElementWithNamespace(const std::optional<std::string>& namespaceURI,
                                                  const std::string& localName) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    // The element is complete at once: it joins no stack and leaves level_ alone, so it needs no
    // end call, and a following writeAttribute raises instead of adding to it.
    writeTagOpening(namespaceURI);
    write(localName + " />");
    emptyElement_ = true;
    openElement_ = false;
}

void CLDXMLWriter::writeEndDocument() {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    // Both paths of writeEndElement lower level_ by one, so the loop closes the elements from the
    // innermost outwards and stops. With nothing open it writes nothing.
    while (level_ > 0)
        writeEndElement();
}

void CLDXMLWriter::writeAttribute(const std::string& localName, const std::string& value) {
    writeAttributeWithNamespace(std::nullopt, localName, value);
}

void CLDXMLWriter::writeAttributeWithNamespace(const std::optional<std::string>& namespaceURI,
                                               const std::string& localName, const std::string& value) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    // Attributes must come before any content, child or end call, since each of those finishes the
    // start tag.
    if (!openElement_)
        raise("No open start element");
    write(" ");
    writePrefixFor(namespaceURI);
    write(localName + "=\"");
    writeEscape(value);
    write("\"");
}

void CLDXMLWriter::writeCharacters(const std::string& text) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    if (openElement_)
        writeCloseElement(false);
    writeEscape(text);
    // Marks the latest content as text, so the end tag follows it directly without a line break or
    // indentation.
    emptyElement_ = false;
}

void CLDXMLWriter::writeComment(const std::string& comment) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    if (openElement_)
        writeCloseElement(false);
    write("<!--" + comment + "-->");
    emptyElement_ = false;
}

void CLDXMLWriter::writeProcessingInstruction(const std::string& target, const std::string& data) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    if (openElement_)
        writeCloseElement(false);
    write("<?" + target + " " + data + "?>");
    emptyElement_ = false;
}

void CLDXMLWriter::writeCData(const std::string& cdata) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    if (openElement_)
        writeCloseElement(false);
    write("<![CDATA[" + cdata + "]]>");
    emptyElement_ = false;
}

std::optional<platform::Data> CLDXMLWriter::toData() const {
    if (!encoding_)
        return platform::dataFromString(writer_);
    return platform::TextEncoding::encode(writer_, *encoding_);
}

void CLDXMLWriter::setPrefix(const std::optional<std::string>& prefix,
                             const std::optional<std::string>& namespaceURI) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    if (!namespaceURI)
        raise("Namespace cannot be NULL");
    if (!prefix)
        raise("Prefix cannot be NULL");
    // Bindings in scope are one to one: a URI has one prefix and a prefix one URI, so redefining
    // either in a nested element raises. Both become free again once the element that introduced
    // them ends. The checks come before any change, so a refused call leaves the bindings as they
    // were.
    if (namespaceURIPrefixMap_.count(*namespaceURI))
        raise("Name namespace " + *namespaceURI + " has already been set");
    if (prefixNamespaceURIMap_.count(*prefix)) {
        if (prefix->empty())
            raise("Default namespace has already been set");
        raise("Prefix " + *prefix + " has already been set");
    }
    // namespaceURIs_ and namespaceWritten_ run in parallel, index for index, so every path here
    // adds one entry to each.
    namespaceURIs_.push_back(*namespaceURI);
    namespaceURIPrefixMap_[*namespaceURI] = *prefix;
    prefixNamespaceURIMap_[*prefix] = *namespaceURI;
    // An unfinished start tag can take the declaration now. Otherwise it waits, marked unwritten,
    // until the next start tag is finished.
    if (openElement_) {
        writeNamespaceToStream(*prefix, *namespaceURI);
        namespaceWritten_.push_back(true);
    } else {
        namespaceWritten_.push_back(false);
    }
}

void CLDXMLWriter::writeNamespace(const std::optional<std::string>& prefix,
                                  const std::optional<std::string>& namespaceURI) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    if (!openElement_)
        raise("No open start element");
    setPrefix(prefix, namespaceURI);
}

void CLDXMLWriter::setDefaultNamespace(const std::optional<std::string>& namespaceURI) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    setPrefix(std::string(), namespaceURI);
}

void CLDXMLWriter::writeDefaultNamespace(const std::optional<std::string>& namespaceURI) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    writeNamespace(std::string(), namespaceURI);
}

std::optional<std::string> CLDXMLWriter::getPrefix(const std::string& namespaceURI) const {
    auto found = namespaceURIPrefixMap_.find(namespaceURI);
    // An empty string means the URI is bound as the default namespace; nullopt means it is not in
    // scope.
    return found == namespaceURIPrefixMap_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> CLDXMLWriter::getNamespaceURI(const std::string& prefix) const {
    auto found = prefixNamespaceURIMap_.find(prefix);
    return found == prefixNamespaceURIMap_.end() ? std::nullopt : std::optional(found->second);
}

void CLDXMLWriter::writeCloseStartElement() {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDXMLWriter");
    if (!openElement_)
        raise("No open start element");
    // Leaves emptyElement_ true, so ending the element straight afterwards puts a full end tag on
    // its own line rather than using the short form.
    writeCloseElement(false);
}

// Serves both text and attribute values, hence the quote entity. Plain stretches are copied as
// whole runs: for a<b, "a" is copied at the "<", the entity is added, and "b" is copied by the
// final flush.
void CLDXMLWriter::writeEscape(const std::string& text) {
    size_t runStart = 0;
    const auto flush = [&](size_t end) {
        if (end > runStart)
            writer_.append(text, runStart, end - runStart);
    };
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        const size_t length = decodeUTF8(text, i, code);
        const char* entity = nullptr;
        // Malformed bytes and characters XML forbids are left out silently. The length is tested
        // first because code means nothing when it is 0.
        bool drop = length == 0 || !isXMLCharacter(code);
        switch (length == 1 ? code : 0) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            entity = "&quot;";
            break;
        default:
            break;
        }
        if (entity || drop) {
            flush(i);
            if (entity)
                writer_ += entity;
            // A malformed byte is skipped alone, so decoding resumes at the very next byte;
            // advancing by 0 would loop forever.
            i += length == 0 ? 1 : length;
            runStart = i;
        } else {
            i += length;
        }
    }
    flush(text.size());
}

void CLDXMLWriter::writeLinebreak() {
    if (lineBreak_)
        write(*lineBreak_);
}

void CLDXMLWriter::writeIndentation() {
    if (!indentation_)
        return;
    for (int32_t i = 0; i < level_; ++i)
        write(*indentation_);
}

void CLDXMLWriter::writeCloseElement(bool shortForm) {
    // Order matters: declarations must precede the ">", the count must include the bindings they
    // cover, and openElement_ must still be true while they are written.
    writeNamespaceAttributes();
    pushNamespaceStack();
    write(shortForm ? " />" : ">");
    openElement_ = false;
}

void CLDXMLWriter::writeNamespaceAttributes() {
    if (!openElement_)
        raise("No open start element");
    // The last count is where the enclosing element's bindings end, so the scan covers those added
    // since. Ones that setPrefix already wrote into this tag are skipped, as repeating an
    // attribute would break the document.
    for (size_t i = namespaceCounts_.back(); i < namespaceURIs_.size(); ++i) {
        if (namespaceWritten_[i])
            continue;
        const std::string& uri = namespaceURIs_[i];
        writeNamespaceToStream(namespaceURIPrefixMap_[uri], uri);
        namespaceWritten_[i] = true;
    }
}

void CLDXMLWriter::writeNamespaceToStream(const std::string& prefix, const std::string& namespaceURI) {
    if (!openElement_)
        raise("No open start element");
    // The attribute name comes from the built-in binding: prefix "p" gives xmlns:p, and the empty
    // prefix gives plain xmlns.
    auto xmlns = namespaceURIPrefixMap_.find(kXMLNSNamespaceURI);
    if (xmlns == namespaceURIPrefixMap_.end())
        raise(std::string("Cannot declare namespace without namespace ") + kXMLNSNamespaceURI);
    write(" " + xmlns->second);
    if (!prefix.empty())
        write(":" + prefix);
    write("=\"");
    writeEscape(namespaceURI);
    write("\"");
}

void CLDXMLWriter::writePrefixFor(const std::optional<std::string>& namespaceURI) {
    if (!isNamespace(namespaceURI))
        return;
    auto found = namespaceURIPrefixMap_.find(*namespaceURI);
    // Raises rather than writing a name whose prefix was never bound or has gone out of scope.
    if (found == namespaceURIPrefixMap_.end())
        raise("Unknown namespace URI " + *namespaceURI);
    if (!found->second.empty())
        write(found->second + ":");
}

void CLDXMLWriter::pushNamespaceStack() {
    namespaceCounts_.push_back(namespaceURIs_.size());
}

void CLDXMLWriter::popNamespaceStack() {
    // The bottom count belongs to the built-in bindings and is never popped.
    if (namespaceCounts_.size() < 2)
        return;
    const size_t last = namespaceCounts_.back();
    const size_t lower = namespaceCounts_[namespaceCounts_.size() - 2];
    // Removes the bindings between the two top counts: with counts 2 and 3, index 2 goes and the
    // count 2 remains. Running backwards keeps the lower indexes valid while entries are erased.
    for (size_t i = std::min(last, namespaceURIs_.size()); i > lower; --i) {
        const std::string uri = namespaceURIs_[i - 1];
        // The prefix is found through the URI map, so this entry must go before the URI's own.
        prefixNamespaceURIMap_.erase(namespaceURIPrefixMap_[uri]);
        namespaceURIPrefixMap_.erase(uri);
        namespaceURIs_.erase(namespaceURIs_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        namespaceWritten_.erase(namespaceWritten_.begin() + static_cast<std::ptrdiff_t>(i - 1));
    }
    namespaceCounts_.pop_back();
}

void CLDXMLWriter::pushElementStack(const std::optional<std::string>& namespaceURI,
                                    const std::string& localName) {
    // No namespace is stored as an empty string, which isNamespace treats the same as nullopt when
    // the end tag is written.
    elementNamespaceURIs_.push_back(namespaceURI.value_or(""));
    elementLocalNames_.push_back(localName);
}

void CLDXMLWriter::popElementStack() {
    if (!elementLocalNames_.empty()) {
        elementLocalNames_.pop_back();
        elementNamespaceURIs_.pop_back();
    }
}
