#pragma once
// Text operations the request pipeline, the signers and the storage client
// rely on: percent-encoding of URL parts, MD5 digests, bucket-name rules.
// Texts are UTF-8.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Base64 of the 16-byte MD5 digest of the data (24 characters), the form of
// a Content-MD5 header.
std::string cld_base64md5FromData(std::span<const uint8_t> data);

// True when the length is a multiple of four and every character belongs to
// the Base64 alphabet or is "=".
bool cld_isBase64Data(std::string_view text);

// Percent-encodes everything but the unreserved characters (letters, digits,
// "-", ".", "_", "~") as "%" and two upper-case hexadecimal digits per UTF-8
// byte, after first decoding any escapes the text already holds.
std::string cld_stringWithURLEncoding(std::string_view text);
// The same, leaving "/" unencoded.
std::string cld_stringWithURLEncodingPath(std::string_view text);
// The path form without the decoding step: an existing "%" is itself encoded.
std::string cld_stringWithURLEncodingPathWithoutPriorDecoding(std::string_view text);

// The one encoding of an object key in a request path. A key is the caller's
// literal text, so it is encoded exactly once and never decoded first: the key
// "a%2Fb" travels as "a%252Fb" and is stored as "a%2Fb". The request signer
// builds its canonical path with this same function, so the key that is sent
// is the key that is signed.
std::string cld_URLEncodedObjectKey(std::string_view key);

// The text with its percent escapes decoded as UTF-8; the text unchanged
// when an escape is malformed or the decoded bytes are not valid UTF-8.
std::string cld_decodeURLEncoding(std::string_view text);

// MD5 of the UTF-8 bytes, 32 lower-case hexadecimal digits.
std::string cld_md5String(std::string_view text);
// MD5 of the UTF-16 little-endian form (no byte-order mark), in hexadecimal.
std::string cld_md5StringLittleEndian(std::string_view text);

// A bucket name that can stand as labels of a host name: 3 to 63 characters
// of lower-case letters, digits, "-" and "."; every dot-separated label is
// non-empty and starts and ends with a letter or digit; not an IPv4 address.
bool cld_isDNSBucketName(std::string_view name);
// A bucket name that can be the first label of a virtual host: as above, no ".".
bool cld_isVirtualHostedStyleCompliant(std::string_view name);

// Literal, case-sensitive search.
bool cld_contains(std::string_view text, std::string_view part);
