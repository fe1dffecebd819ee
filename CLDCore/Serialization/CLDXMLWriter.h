#pragma once
// Writes XML text forward only: an optional declaration, start and end tags
// on their own lines indented by level, attributes, namespace declarations
// scoped to the element that brings them, escaped character data, comments,
// CDATA sections and processing instructions.
//
// Character data, attribute values and declared namespace URIs are escaped
// ("&", "<", ">" and the double quote become entities) and characters XML
// cannot hold (controls other than tab, line feed and carriage return,
// U+FFFE, U+FFFF, malformed UTF-8) are dropped. Names are written as given.
// Misuse raises platform::Exception named "XMLWriterException"; nothing is
// rolled back. A writer belongs to one thread at a time.

#include "CLDCore/Serialization/CLDXMLStreamWriter.h"
#include "platform/runloop/SequenceAffinity.h"

#include <cstdint>
#include <map>
#include <vector>

inline constexpr const char* CLDXMLWriterException = "XMLWriterException";

class CLDXMLWriter : public CLDNSXMLStreamWriter {
public:
    CLDXMLWriter();

    using CLDNSXMLStreamWriter::writeEndElement;

    void writeStartDocument() override;
    void writeStartDocumentWithVersion(const std::string& version) override;
    void writeStartDocumentWithEncodingAndVersion(const std::optional<std::string>& encoding,
                                                  const std::optional<std::string>& version) override;
    void writeStartElement(const std::string& localName) override;
    void writeEndElement() override;
    void writeEndElement(const std::string& localName) override;
    void writeEmptyElement(const std::string& localName) override;
    void writeEndDocument() override;
    void writeAttribute(const std::string& localName, const std::string& value) override;
    void writeCharacters(const std::string& text) override;
    void writeComment(const std::string& comment) override;
    void writeProcessingInstruction(const std::string& target, const std::string& data) override;
    void writeCData(const std::string& cdata) override;
    std::string toString() const override { return writer_; }
    std::optional<platform::Data> toData() const override;
    void flush() override {}
    void close() override {}

    void writeStartElementWithNamespace(const std::optional<std::string>& namespaceURI,
                                        const std::string& localName) override;
    void writeEndElementWithNamespace(const std::optional<std::string>& namespaceURI,
                                      const std::string& localName) override;
    void writeEmptyElementWithNamespace(const std::optional<std::string>& namespaceURI,
                                        const std::string& localName) override;
    void writeAttributeWithNamespace(const std::optional<std::string>& namespaceURI,
                                     const std::string& localName, const std::string& value) override;
    void setPrefix(const std::optional<std::string>& prefix,
                   const std::optional<std::string>& namespaceURI) override;
    void writeNamespace(const std::optional<std::string>& prefix,
                        const std::optional<std::string>& namespaceURI) override;
    void setDefaultNamespace(const std::optional<std::string>& namespaceURI) override;
    void writeDefaultNamespace(const std::optional<std::string>& namespaceURI) override;
    std::optional<std::string> getPrefix(const std::string& namespaceURI) const override;
    std::optional<std::string> getNamespaceURI(const std::string& prefix) const override;

    // Closes the open start tag; raises when there is none.
    void writeCloseStartElement();

    // Written once per level before a tag on a new line ("\t"); nullopt writes none.
    const std::optional<std::string>& indentation() const { return indentation_; }
    void setIndentation(std::optional<std::string> indentation) { indentation_ = std::move(indentation); }
    // Written before start tags, empty-element tags and end tags after a tag ("\n").
    const std::optional<std::string>& lineBreak() const { return lineBreak_; }
    void setLineBreak(std::optional<std::string> lineBreak) { lineBreak_ = std::move(lineBreak); }
    // The unnamed end of an element whose start tag is still open writes " />".
    bool automaticEmptyElements() const { return automaticEmptyElements_; }
    void setAutomaticEmptyElements(bool on) { automaticEmptyElements_ = on; }
    // Open elements.
    int32_t level() const { return level_; }

private:
    void write(const std::string& text) { writer_ += text; }
    void writeEscape(const std::string& text);
    void writeLinebreak();
    void writeIndentation();
    void writeCloseElement(bool shortForm);
    void writeTagOpening(const std::optional<std::string>& namespaceURI);
    void writeNamespaceAttributes();
    void writeNamespaceToStream(const std::string& prefix, const std::string& namespaceURI);
    void writePrefixFor(const std::optional<std::string>& namespaceURI);
    void pushNamespaceStack();
    void popNamespaceStack();
    void pushElementStack(const std::optional<std::string>& namespaceURI, const std::string& localName);
    void popElementStack();

    std::string writer_;
    std::optional<std::string> encoding_;
    int32_t level_ = 0;
    bool openElement_ = false;
    bool emptyElement_ = false;
    std::vector<std::string> elementLocalNames_;
    std::vector<std::string> elementNamespaceURIs_;
    std::vector<std::string> namespaceURIs_;
    std::vector<size_t> namespaceCounts_;
    std::vector<bool> namespaceWritten_;
    std::map<std::string, std::string> namespaceURIPrefixMap_;
    std::map<std::string, std::string> prefixNamespaceURIMap_;
    std::optional<std::string> indentation_ = "\t";
    std::optional<std::string> lineBreak_ = "\n";
    bool automaticEmptyElements_ = true;
    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(thread_);
};
