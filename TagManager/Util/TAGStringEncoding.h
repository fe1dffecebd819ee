#pragma once
// An alphabet-driven binary-to-text codec: an alphabet of 2^k ASCII
// characters turns every k bits (most significant first) into one character.
// Factories give the RFC 4648 encodings (Base16, Base32, Base32hex, Base64,
// URL-safe Base64) and Crockford's Base32 without check symbols.

#include "platform/foundation/Data.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TAGStringEncoding {
public:
    // Nullopt for an alphabet that is not ASCII, whose length is not a power
    // of two from 2 to 128, or that repeats a character.
    static std::optional<TAGStringEncoding> stringEncodingWithString(std::string_view alphabet);

    static TAGStringEncoding binaryStringEncoding();
    static TAGStringEncoding hexStringEncoding();
    static TAGStringEncoding rfc4648Base32StringEncoding();
    static TAGStringEncoding rfc4648Base32HexStringEncoding();
    static TAGStringEncoding crockfordBase32StringEncoding();
    static TAGStringEncoding rfc4648Base64StringEncoding();
    static TAGStringEncoding rfc4648Base64WebsafeStringEncoding();

    std::string encode(const platform::Data& data) const;
    std::string encodeString(std::string_view text) const;
    // Nullopt for text the codec rejects: a character outside the alphabet, a
    // value after padding, or non-zero bits left over at the end.
    std::optional<platform::Data> decode(std::string_view text) const;
    std::optional<std::string> stringByDecoding(std::string_view text) const;

    // Each character without a value takes the value of the last character
    // before it that has one ("AaBb": a decodes like A, b like B).
    void addDecodeSynonyms(std::string_view synonyms);
    // Characters that decoding skips. Marking a character that already means
    // something is misuse ("Character already mapped").
    void ignoreCharacters(std::string_view characters);
    bool doPad() const { return doPad_; }
    void setDoPad(bool doPad) { doPad_ = doPad; }
    void setPaddingChar(char c);

    // "<Base%d StringEncoder: %s>" with the alphabet's length and the alphabet.
    std::string description() const;

private:
    static constexpr int kNotInAlphabet = -1;
    static constexpr int kPadding = -2;
    static constexpr int kSkipped = -3;

    TAGStringEncoding() = default;
    static TAGStringEncoding padded(std::string_view alphabet);

    std::string alphabet_;
    std::array<int32_t, 128> reverse_{};
    int shift_ = 0;
    int mask_ = 0;
    bool doPad_ = false;
    char paddingChar_ = 0;
    int padLength_ = 0;
};
