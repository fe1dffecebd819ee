#include "platform/security/Certificate.h"
#include "platform/security/CertificateParsed.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace platform {

Certificate::Parsed::~Parsed() { X509_free(x509); }

namespace {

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
    if (cursor != der.data() + der.size()) {
        X509_free(certificate);
        return std::nullopt;
    }
    return Certificate(std::make_shared<const Parsed>(certificate, der));
}

std::vector<Certificate> Certificate::fromPEM(std::string_view pem) {
    std::vector<Certificate> certificates;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return certificates;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        certificates.push_back(certificateFromX509(certificate));
    }
    BIO_free(bio);
    return certificates;
}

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
    X509_NAME_print_ex(bio, X509_get_subject_name(parsed_->x509), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio, &text);
    std::string summary(text, static_cast<size_t>(length));
    BIO_free(bio);
    return summary;
}

} // namespace platform
