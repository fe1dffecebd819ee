#pragma once
// X.509 certificates and their public keys, as the trust services hand them
// around: immutable values built from DER bytes, compared by content.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Bytes = std::vector<uint8_t>;

// A public key, held as its DER-encoded SubjectPublicKeyInfo. Two keys are
// equal when their algorithm and key material are equal.
class PublicKey {
public:
    explicit PublicKey(Bytes subjectPublicKeyInfo) : der_(std::move(subjectPublicKeyInfo)) {}
    const Bytes& data() const { return der_; }
    bool operator==(const PublicKey& other) const { return der_ == other.der_; }

private:
    Bytes der_;
};

class Certificate {
public:
    // A certificate from its DER encoding; nothing when the bytes are not one
    // certificate (trailing bytes included).
    static std::optional<Certificate> fromDER(const Bytes& der);
    // Every certificate of a PEM text, in order; malformed blocks end the list.
    static std::vector<Certificate> fromPEM(std::string_view pem);

    // A PEM text read block by block. A block starts at a line that is exactly
    // the certificate's begin marker (trailing white space aside) and ends at
    // the matching end marker, as OpenSSL reads them: a marker quoted inside a
    // comment line starts nothing.
    struct PEMReading {
        std::vector<Certificate> certificates; // those before the first unreadable block
        size_t blocks = 0;
        size_t firstUnreadable = 0; // 1-based number of the first block that fails; 0 when none does
    };
    static PEMReading readPEM(std::string_view pem);

    const Bytes& data() const;
    std::optional<PublicKey> publicKey() const;
    // "CN=..., O=..." of the subject, for logs and descriptions.
    std::string subjectSummary() const;

    bool operator==(const Certificate& other) const { return data() == other.data(); }

    // The parsed form, shared by copies; only the trust services look inside.
    struct Parsed;
    const Parsed& parsed() const { return *parsed_; }
    explicit Certificate(std::shared_ptr<const Parsed> parsed) : parsed_(std::move(parsed)) {}

private:
    std::shared_ptr<const Parsed> parsed_;
};

} // namespace platform
