/*
 * Converts bytes to text and back by moving bits, most significant first, through a small integer
 * buffer. Construction prepares both directions: the alphabet string for encoding and a reverse
 * table over ASCII for decoding, in which negative entries mark foreign, padding and skipped
 * characters. Synonyms and skipped characters change the reverse table alone, so they widen what
 * decodes without altering what encoding writes.
 */
#include "TagManager/Util/TAGStringEncoding.h"

#include "platform/foundation/Exception.h"

#include <bit>
#include <numeric>

std::optional<TAGStringEncoding> TAGStringEncoding::stringEncodingWithString(std::string_view alphabet) {
    for (char c : alphabet)
        if (static_cast<unsigned char>(c) >= 128) return std::nullopt;
    size_t length = alphabet.size();
    if (length < 2 || length > 128 || !std::has_single_bit(length)) return std::nullopt;
    TAGStringEncoding codec;
    codec.alphabet_ = std::string(alphabet);
    // Zero is a real value (the first alphabet character), so the table must start out filled with
    // the marker instead.
    codec.reverse_.fill(kNotInAlphabet);
    for (size_t i = 0; i < length; ++i) {
        auto& slot = codec.reverse_[static_cast<unsigned char>(alphabet[i])];
        if (slot != kNotInAlphabet) return std::nullopt;
        slot = static_cast<int32_t>(i);
    }
    codec.shift_ = std::countr_zero(length);
    codec.mask_ = (1 << codec.shift_) - 1;
    // Characters in the smallest group that ends on a byte boundary. Base64 has 6 bits a
    // character: lcm(8, 6) = 24, and 24 / 6 = 4. Base32 has 5: 40 / 5 = 8.
    codec.padLength_ = std::lcm(8, codec.shift_) / codec.shift_;
    return codec;
}

TAGStringEncoding TAGStringEncoding::padded(std::string_view alphabet) {
    // The result is dereferenced unchecked, so the alphabet passed in must be a valid one.
    auto codec = *stringEncodingWithString(alphabet);
    codec.setPaddingChar('=');
    codec.setDoPad(true);
    return codec;
}

TAGStringEncoding TAGStringEncoding::binaryStringEncoding() { return *stringEncodingWithString("01"); }

TAGStringEncoding TAGStringEncoding::hexStringEncoding() {
    auto codec = *stringEncodingWithString("0123456789ABCDEF");
    codec.addDecodeSynonyms("AaBbCcDdEeFf");
    return codec;
}

TAGStringEncoding TAGStringEncoding::rfc4648Base32StringEncoding() {
    return padded("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
}

TAGStringEncoding TAGStringEncoding::rfc4648Base32HexStringEncoding() {
    return padded("0123456789ABCDEFGHIJKLMNOPQRSTUV");
}

TAGStringEncoding TAGStringEncoding::crockfordBase32StringEncoding() {
    auto codec = *stringEncodingWithString("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
    codec.addDecodeSynonyms("0oO1iIlLAaBbCcDdEeFfGgHhJjKkMmNnPpQqRrSsTtVvWwXxYyZz");
    return codec;
}

TAGStringEncoding TAGStringEncoding::rfc4648Base64StringEncoding() {
    return padded("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TAGStringEncoding TAGStringEncoding::rfc4648Base64WebsafeStringEncoding() {
    return padded("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
}

std::string TAGStringEncoding::encode(const platform::Data& data) const {
    if (data.empty()) return {};
    size_t bits = data.size() * 8;
    // Rounds up to whole characters, then to whole groups. One byte in Base64 is 8 bits: (8 + 5) /
    // 6 = 2 characters, padded to 4.
    size_t length = (bits + static_cast<size_t>(shift_) - 1) / static_cast<size_t>(shift_);
    if (doPad_) length = (length + padLength_ - 1) / padLength_ * padLength_;
    std::string out;
    out.reserve(length);
    uint32_t buffer = 0;
    int buffered = 0;
    for (uint8_t byte : data) {
        buffer = (buffer << 8) | byte;
        buffered += 8;
        while (buffered >= shift_) {
            buffered -= shift_;
            out.push_back(alphabet_[(buffer >> buffered) & static_cast<uint32_t>(mask_)]);
        }
        // Keeps just the bits not yet written, fewer than shift_, so the buffer cannot overflow
        // however long the input is.
        buffer &= (1u << buffered) - 1;
    }
    // The last bits move to the top of their character, with zeros below. For the byte 0xFF in
    // Base64, the remaining 11 becomes 110000 = 48, giving "/w==".
    if (buffered > 0) out.push_back(alphabet_[(buffer << (shift_ - buffered)) & static_cast<uint32_t>(mask_)]);
    if (doPad_)
        while (out.size() < length) out.push_back(paddingChar_);
    return out;
}

std::string TAGStringEncoding::encodeString(std::string_view text) const {
    return encode(platform::dataFromString(text));
}

std::optional<platform::Data> TAGStringEncoding::decode(std::string_view text) const {
    platform::Data out;
    uint32_t buffer = 0;
    int buffered = 0;
    bool paddingSeen = false;
    for (char c : text) {
        auto code = static_cast<unsigned char>(c);
        if (code >= 128) return std::nullopt;
        int32_t value = reverse_[code];
        if (value == kNotInAlphabet) return std::nullopt;
        if (value == kSkipped) continue;
        if (value == kPadding) {
            paddingSeen = true;
            continue;
        }
        if (paddingSeen) return std::nullopt;
        buffer = (buffer << shift_) | static_cast<uint32_t>(value);
        buffered += shift_;
        // One check is enough: a character adds at most 7 bits to at most 7 waiting ones, so no
        // second byte can be complete.
        if (buffered >= 8) {
            buffered -= 8;
            out.push_back(static_cast<uint8_t>(buffer >> buffered));
            buffer &= (1u << buffered) - 1;
        }
    }
    // Gives each byte sequence one spelling of its final bits: in Base64 "/w" leaves 0000 and
    // decodes to 0xFF, while "/x" leaves 0001 and is rejected.
    if (buffered > 0 && buffer != 0) return std::nullopt;
    return out;
}

std::optional<std::string> TAGStringEncoding::stringByDecoding(std::string_view text) const {
    auto data = decode(text);
    if (!data) return std::nullopt;
    return platform::stringFromData(*data);
}

void TAGStringEncoding::addDecodeSynonyms(std::string_view synonyms) {
    // Characters ahead of the first mapped one get this marker and so remain unknown.
    int32_t current = kNotInAlphabet;
    for (char c : synonyms) {
        auto code = static_cast<unsigned char>(c);
        if (code >= 128) continue;
        if (reverse_[code] != kNotInAlphabet)
            current = reverse_[code];
        else
            reverse_[code] = current;
    }
}

void TAGStringEncoding::ignoreCharacters(std::string_view characters) {
    for (char c : characters) {
        auto code = static_cast<unsigned char>(c);
        if (code >= 128) continue;
        // A character repeated within the argument raises as well, since its first occurrence has
        // already marked it.
        if (reverse_[code] != kNotInAlphabet)
            platform::Exception::raise(platform::kInternalInconsistencyException, "Character already mapped");
        reverse_[code] = kSkipped;
    }
}

void TAGStringEncoding::setPaddingChar(char c) {
    paddingChar_ = c;
    // Overwrites the entry without a check, so the character must lie outside the alphabet.
    // Encoding does not pad until setDoPad(true) is called too.
    if (static_cast<unsigned char>(c) < 128) reverse_[static_cast<unsigned char>(c)] = kPadding;
}

std::string TAGStringEncoding::description() const {
    return "<Base" + std::to_string(alphabet_.size()) + " StringEncoder: " + alphabet_ + ">";
}
