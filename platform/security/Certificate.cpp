/*
 * Builds immutable certificates from DER bytes or PEM text and reads their public key and subject
 * back out through OpenSSL. Both routes end in a Parsed record that owns the X509 and keeps its
 * DER beside it; copies of a Certificate share that record, and the last to go frees the X509. PEM
 * text is cut into blocks here, and each block is decoded separately.
 */
#include "platform/security/Certificate.h"
#include "platform/security/CertificateParsed.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace platform {

Certificate::Parsed::~Parsed() { X509_free(x509); }

namespace {

// Given a null output pointer, i2d_X509 allocates the buffer itself, so the bytes are copied out
// and the buffer goes back through OPENSSL_free. Empty when encoding fails.
Bytes derOf(X509* certificate) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate, &out);
    if (length <= 0) return {};
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

} // namespace

Certificate certificateFromX509(X509* certificate) {
    return Certificate(std::make_shared<const Certificate::Parsed>(certificate, derOf(certificate)));
}

std::optional<Certificate> Certificate::fromDER(const Bytes& der) {
    if (der.empty() || der.size() > 1 << 20) return std::nullopt;
    const unsigned char* cursor = der.data();
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    if (!certificate) return std::nullopt;
    // d2i_X509 moves the cursor past what it read: 900 bytes of certificate plus one stray byte
    // leave it at 900 of 901, and the input is refused. No Parsed owns the X509 yet, so it is
    // freed by hand.
    if (cursor != der.data() + der.size()) {
        X509_free(certificate);
        return std::nullopt;
    }
    return Certificate(std::make_shared<const Parsed>(certificate, der));
}

namespace {

constexpr std::string_view kBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndMarker = "-----END CERTIFICATE-----";

std::string_view withoutTrailingSpace(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

// One block, begin and end lines included, handed to OpenSSL alone so that
// a failure is this block's and no other's.
std::optional<Certificate> certificateOfBlock(std::string_view block) {
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (!bio) return std::nullopt;
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!certificate) return std::nullopt;
    return certificateFromX509(certificate);
}

} // namespace

Certificate::PEMReading Certificate::readPEM(std::string_view pem) {
    PEMReading reading;
    size_t blockStart = std::string_view::npos;
    for (size_t at = 0; at < pem.size();) {
        const size_t newline = pem.find('\n', at);
        const size_t next = newline == std::string_view::npos ? pem.size() : newline + 1;
        const std::string_view line = withoutTrailingSpace(pem.substr(at, next - at));
        if (line == kBeginMarker) {
            // A begin with no end before the next begin is a block that fails.
            if (blockStart != std::string_view::npos && ++reading.blocks && reading.firstUnreadable == 0)
                reading.firstUnreadable = reading.blocks;
            blockStart = at;
        } else if (line == kEndMarker && blockStart != std::string_view::npos) {
            ++reading.blocks;
            auto certificate = certificateOfBlock(pem.substr(blockStart, next - blockStart));
            if (!certificate && reading.firstUnreadable == 0) reading.firstUnreadable = reading.blocks;
            // Blocks after the first failure are still counted and decoded but not kept. With
            // three blocks and a bad second one the result is one certificate, blocks 3 and
            // firstUnreadable 2.
            if (certificate && reading.firstUnreadable == 0) reading.certificates.push_back(std::move(*certificate));
            blockStart = std::string_view::npos;
        }
        at = next;
    }
    // Text that ends inside an open block counts that block as a failed one.
    if (blockStart != std::string_view::npos && ++reading.blocks && reading.firstUnreadable == 0)
        reading.firstUnreadable = reading.blocks;
    return reading;
}

std::vector<Certificate> Certificate::fromPEM(std::string_view pem) { return readPEM(pem).certificates; }

const Bytes& Certificate::data() const { return parsed_->der; }

std::optional<PublicKey> Certificate::publicKey() const {
    X509_PUBKEY* key = X509_get_X509_PUBKEY(parsed_->x509);
    if (!key) return std::nullopt;
    unsigned char* out = nullptr;
    const int length = i2d_X509_PUBKEY(key, &out);
    if (length <= 0) return std::nullopt;
    PublicKey result(Bytes(out, out + length));
    OPENSSL_free(out);
    return result;
}

std::string Certificate::subjectSummary() const {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    // Clearing ASN1_STRFLGS_ESC_MSB leaves non-ASCII letters readable instead of escaped byte by
    // byte.
    X509_NAME_print_ex(bio, X509_get_subject_name(parsed_->x509), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio, &text);
    // The text belongs to the BIO and has no terminator, so it is copied by length before
    // BIO_free.
    std::string summary(text, static_cast<size_t>(length));
    BIO_free(bio);
    return summary;
}

} // namespace platform
