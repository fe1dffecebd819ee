#pragma once
// URLs after RFC 3986: parsed into parts, kept as written, resolved against
// an optional base URL (section 5.2), with file URLs and path helpers.
// A URL is a copyable value; it is also an Object so it can travel inside a
// Value (Value(std::make_shared<URL>(url)), value.as<URL>()).

#include "platform/foundation/Object.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class URL : public Object {
public:
    // The empty URL (what a failed parse would have been); isEmpty() is true.
    URL() = default;

    // nullopt when the text is empty or not a URL reference: characters other
    // than RFC 3986's unreserved, reserved and "%XX" escapes ("[" and "]" only
    // in the host), a bad "%" escape, or a port that is not a number up to 65535.
    static std::optional<URL> parse(std::string_view text);
    // The same, relative to `base` (kept as baseURL()).
    static std::optional<URL> parse(std::string_view text, const URL& base);
    // A "file://" URL for a local path, percent-encoded; a relative path is
    // taken from the current directory. Directories end with "/".
    static URL fileURL(std::string_view path, bool isDirectory = false);

    bool isEmpty() const { return text_.empty(); }
    // The text as given (relative to the base, if any).
    const std::string& relativeString() const { return text_; }
    const std::shared_ptr<const URL>& baseURL() const { return base_; }
    // The text resolved against the base; the text itself without a base.
    std::string absoluteString() const;
    // This URL resolved, without a base.
    URL absoluteURL() const;

    // Parts of the absolute URL, as written (still percent-encoded) unless
    // stated. Absent parts are nullopt; present but empty parts are "".
    std::optional<std::string> scheme() const;
    std::optional<std::string> host() const; // without the brackets of an IP literal, decoded
    std::optional<int> port() const;
    std::optional<std::string> user() const;     // decoded
    std::optional<std::string> password() const; // decoded
    std::string percentEncodedPath() const;
    // Decoded path without a trailing "/" (except the root "/").
    std::string path() const;
    std::optional<std::string> query() const;
    std::optional<std::string> fragment() const;

    bool isFileURL() const;
    bool hasDirectoryPath() const;

    // Path helpers on the decoded path: "/a/b.wav/" has components
    // {"/", "a", "b.wav"}, last component "b.wav", extension "wav".
    std::vector<std::string> pathComponents() const;
    std::string lastPathComponent() const;
    std::string pathExtension() const;

    // New absolute URLs (the base folded in); the query and fragment are
    // dropped when the path changes.
    URL appendingPathComponent(std::string_view component, bool isDirectory = false) const;
    URL deletingLastPathComponent() const;
    URL appendingPathExtension(std::string_view extension) const;
    URL deletingPathExtension() const;

    // The absolute string.
    std::string description() const override;
    // Same text and same base.
    bool isEqual(const Object& other) const override;
    bool operator==(const URL& other) const { return isEqual(other); }

private:
    struct Parts {
        std::optional<std::string> scheme;
        std::optional<std::string> authority;
        std::string path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
        std::string compose() const;
    };
    struct Authority {
        std::optional<std::string> user;
        std::optional<std::string> password;
        std::string host;
        std::optional<int> port;
    };
    static std::optional<Parts> split(std::string_view text);
    static std::optional<Authority> splitAuthority(std::string_view authority);
    static Parts resolve(const Parts& reference, const Parts& base);
    static URL fromParts(const Parts& parts);
    Parts absoluteParts() const;
    URL withPath(std::string encodedPath) const;

    std::string text_;
    Parts parts_;
    std::shared_ptr<const URL> base_;
};

} // namespace platform
