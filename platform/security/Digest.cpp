/*
 * Computes digests and HMACs through OpenSSL, either in one call or piece by piece. A Digest owns
 * one EVP context, set up by the constructor, fed by update, then read and set up again by finish,
 * so one object can hash message after message. Failures surface as exceptions, not as empty
 * results.
 */
#include "platform/security/Digest.h"

#include "platform/foundation/Data.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>
#include <string>

namespace platform {
namespace {

const EVP_MD* evpMethod(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::MD5:
        return EVP_md5();
    case DigestAlgorithm::SHA1:
        return EVP_sha1();
    case DigestAlgorithm::SHA256:
        return EVP_sha256();
    case DigestAlgorithm::SHA384:
        return EVP_sha384();
    case DigestAlgorithm::SHA512:
        return EVP_sha512();
    }
    // Reached only by a value cast from outside the enumeration. It stands after the switch,
    // without a default case, so that compilers can still warn about an algorithm left out.
    throw std::invalid_argument("unknown digest algorithm");
}

// OpenSSL only fails here on allocation failure or a broken installation;
// neither can be answered by the caller, so they surface as bad_alloc.
void check(int ok) {
    if (ok != 1)
        throw std::bad_alloc();
}

} // namespace

struct Digest::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Digest::Digest(DigestAlgorithm algorithm) : algorithm_(algorithm), state_(std::make_unique<State>()) {
    if (!state_->context)
        throw std::bad_alloc();
    check(EVP_DigestInit_ex(state_->context, evpMethod(algorithm_), nullptr));
}

// Defaulted here and not in the header, because unique_ptr needs the complete State to delete it.
Digest::~Digest() = default;
// The moved-from object has a null state_, so update and finish must not be called on it until
// another Digest is assigned to it.
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

size_t Digest::length(DigestAlgorithm algorithm) {
    return static_cast<size_t>(EVP_MD_get_size(evpMethod(algorithm)));
}

void Digest::update(std::span<const uint8_t> bytes) {
    check(EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()));
}

void Digest::update(std::string_view text) {
    update(bytesOf(text));
}

std::vector<uint8_t> Digest::finish() {
    // Sized for the largest digest, then cut to what was written: SHA-256 fills 32 of the 64
    // bytes.
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    check(EVP_DigestFinal_ex(state_->context, out.data(), &size));
    out.resize(size);
    // A finalised context takes no more data until it is initialised again.
    check(EVP_DigestInit_ex(state_->context, evpMethod(algorithm_), nullptr));
    return out;
}

std::vector<uint8_t> Digest::compute(DigestAlgorithm algorithm, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    check(EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, evpMethod(algorithm), nullptr));
    out.resize(size);
    return out;
}

std::vector<uint8_t> Digest::compute(DigestAlgorithm algorithm, std::string_view text) {
    return compute(algorithm, bytesOf(text));
}

std::vector<uint8_t> Digest::hmac(DigestAlgorithm algorithm, std::span<const uint8_t> key,
                                  std::span<const uint8_t> data) {
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    // HMAC() treats a null key pointer as "no key given"; an empty key must
    // still be an empty key, so always pass a valid pointer.
    static const uint8_t kEmpty = 0;
    const uint8_t* keyBytes = key.empty() ? &kEmpty : key.data();
    if (!HMAC(evpMethod(algorithm), keyBytes, static_cast<int>(key.size()), data.data(), data.size(),
              out.data(), &size))
        throw std::bad_alloc();
    out.resize(size);
    return out;
}

std::string Digest::hex(std::span<const uint8_t> bytes) {
    return hexString(Data(bytes.begin(), bytes.end()));
}

} // namespace platform
