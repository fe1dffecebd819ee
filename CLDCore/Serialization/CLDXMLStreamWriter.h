#pragma once
// The streaming XML writer's interfaces: the plain one, and the one with
// namespaces. Misuse raises platform::Exception named "XMLWriterException".

#include "platform/foundation/Data.h"

#include <optional>
#include <string>

class CLDXMLStreamWriter {
public:
    virtual ~CLDXMLStreamWriter() = default;

    virtual void writeStartDocument() = 0;
    virtual void writeStartDocumentWithVersion(const std::string& version) = 0;
    virtual void writeStartDocumentWithEncodingAndVersion(const std::optional<std::string>& encoding,
                                                          const std::optional<std::string>& version) = 0;
    virtual void writeStartElement(const std::string& localName) = 0;
    // Ends the innermost open element.
    virtual void writeEndElement() = 0;
    // Ends an element with the name given (not compared with the open one).
    virtual void writeEndElement(const std::string& localName) = 0;
    virtual void writeEmptyElement(const std::string& localName) = 0;
    virtual void writeEndDocument() = 0;
    virtual void writeAttribute(const std::string& localName, const std::string& value) = 0;
    virtual void writeCharacters(const std::string& text) = 0;
    virtual void writeComment(const std::string& comment) = 0;
    virtual void writeProcessingInstruction(const std::string& target, const std::string& data) = 0;
    virtual void writeCData(const std::string& cdata) = 0;
    virtual std::string toString() const = 0;
    // The text in the declared character set (UTF-8 when none was declared);
    // nullopt when the text cannot be represented in it.
    virtual std::optional<platform::Data> toData() const = 0;
    virtual void flush() = 0;
    virtual void close() = 0;
};

// Namespace URIs are optional: nullopt (or "") means no namespace.
class CLDNSXMLStreamWriter : public CLDXMLStreamWriter {
public:
    using CLDXMLStreamWriter::writeEndElement;

    virtual void writeStartElementWithNamespace(const std::optional<std::string>& namespaceURI,
                                                const std::string& localName) = 0;
    virtual void writeEndElementWithNamespace(const std::optional<std::string>& namespaceURI,
                                              const std::string& localName) = 0;
    virtual void writeEmptyElementWithNamespace(const std::optional<std::string>& namespaceURI,
                                                const std::string& localName) = 0;
    virtual void writeAttributeWithNamespace(const std::optional<std::string>& namespaceURI,
                                             const std::string& localName, const std::string& value) = 0;
    // Binds a prefix ("" for the default namespace) to a namespace URI.
    virtual void setPrefix(const std::optional<std::string>& prefix,
                           const std::optional<std::string>& namespaceURI) = 0;
    // The same, required to go into the start tag still open.
    virtual void writeNamespace(const std::optional<std::string>& prefix,
                                const std::optional<std::string>& namespaceURI) = 0;
    virtual void setDefaultNamespace(const std::optional<std::string>& namespaceURI) = 0;
    virtual void writeDefaultNamespace(const std::optional<std::string>& namespaceURI) = 0;
    virtual std::optional<std::string> getPrefix(const std::string& namespaceURI) const = 0;
    virtual std::optional<std::string> getNamespaceURI(const std::string& prefix) const = 0;
};
