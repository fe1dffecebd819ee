/*
 * Splits URL text into parts, resolves it against a base and derives new URLs from changed paths.
 * parse() checks the text through split() and keeps both the text and its parts; with a base it
 * also holds a copy of that base and resolves nothing yet. The accessors go through
 * absoluteParts(), which does the resolving on each call and caches no result. The path helpers
 * edit the encoded absolute path and pass it to withPath(), whose result carries no base. Code
 * that builds a URL from parts uses fromParts(), so that text and parts agree.
 */
#include "platform/foundation/URL.h"

#include "platform/foundation/PercentEncoding.h"

#include <cctype>
#include <climits>
#include <unistd.h>

namespace platform {
namespace {

bool isSchemeText(std::string_view text) {
    // The cast matters: the cctype functions are undefined for negative char values. A text that
    // starts with a digit is no scheme, so "1a:b" is read as a path.
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (unsigned char c : text) {
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

// unreserved, reserved (gen-delims without "[]", sub-delims) and "%".
const CharacterSet& urlCharacters() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* set = new CharacterSet(CharacterSet::unreserved().add(":/?#@!$&'()*+,;=%"));
    return *set;
}

bool hasValidCharacters(std::string_view text, bool allowBrackets) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        // Brackets pass here only for an authority; splitAuthority() then checks how they enclose
        // the host.
        if ((c == '[' || c == ']') && allowBrackets)
            continue;
        if (!urlCharacters().contains(c))
            return false;
        // The length test comes first so that both digits can be read: "%4" has size 2, and i + 2
        // = 2 already rejects it.
        if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                         !std::isxdigit(static_cast<unsigned char>(text[i + 2])))) {
            return false;
        }
    }
    return true;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    // Every pass shortens the input, so the loop ends. For "/a/b/../d" the output grows to "/a/b",
    // "/../" cuts it back to "/a", and the remaining "/d" makes it "/a/d".
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Only two characters go, as the second slash starts the next segment.
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const size_t cut = output.rfind('/');
            // Without a slash in the output there is no parent left and the output is emptied, so
            // "/../a" becomes "/a".
            output.erase(cut == std::string::npos ? 0 : cut);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // A leading slash belongs to the segment after it, so the search for the next one
            // starts behind it.
            const size_t next = input.find('/', input[0] == '/' ? 1 : 0);
            const size_t length = next == std::string_view::npos ? input.size() : next;
            output.append(input.substr(0, length));
            input.remove_prefix(length);
        }
    }
    return output;
}

std::string decodedOrRaw(std::string_view text) {
    // Falls back to the text as written when percentDecode() gives no result, so callers always
    // get a string.
    auto decoded = percentDecode(text);
    return decoded ? *decoded : std::string(text);
}

} // namespace

std::string URL::Parts::compose() const {
    std::string out;
    if (scheme)
        out += *scheme + ":";
    if (authority)
        out += "//" + *authority;
    // Keep the text reading back as the same parts: a path starting with "//"
    // would turn into an authority, and a first segment with ":" into a scheme.
    if (!authority && path.starts_with("//")) {
        // The path "//x" is written as "/.//x"; removeDotSegments() turns that back into "//x"
        // when it is resolved.
        out += "/.";
    } else if (!scheme && !authority && path.substr(0, path.find('/')).find(':') != std::string::npos) {
        // Only a colon before the first slash can be taken for a scheme: "a:b" becomes "./a:b",
        // while "a/b:c" stays as it is.
        out += "./";
    }
    out += path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

// RFC 3986 appendix B, with the checks a strict reader adds.
std::optional<URL::Parts> URL::split(std::string_view text) {
    Parts parts;
    std::string_view rest = text;
    // The fragment is cut off before the query is looked for, since a "?" after the "#" belongs to
    // the fragment: "a#b?c" has the fragment "b?c" and no query.
    const size_t fragmentStart = rest.find('#');
    if (fragmentStart != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(fragmentStart + 1));
        rest = rest.substr(0, fragmentStart);
    }
    const size_t queryStart = rest.find('?');
    if (queryStart != std::string_view::npos) {
        parts.query = std::string(rest.substr(queryStart + 1));
        rest = rest.substr(0, queryStart);
    }
    const size_t colon = rest.find(':');
    // The colon must come before the first slash, so "a/b:c" has no scheme. When there is no
    // slash, find() returns npos, which is larger than any position, and the test still holds.
    if (colon != std::string_view::npos && colon < rest.find('/') && isSchemeText(rest.substr(0, colon))) {
        parts.scheme = std::string(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const size_t pathStart = rest.find('/');
        const std::string_view authority = rest.substr(0, pathStart);
        // The split result is dropped here and only its success counts. host(), port(), user() and
        // password() rely on this check when they split the stored authority again and use the
        // result untested.
        if (!hasValidCharacters(authority, true) || !splitAuthority(authority))
            return std::nullopt;
        parts.authority = std::string(authority);
        rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    }
    parts.path = std::string(rest);
    if (!hasValidCharacters(parts.path, false) || !hasValidCharacters(parts.query.value_or(""), false) ||
        !hasValidCharacters(parts.fragment.value_or(""), false)) {
        return std::nullopt;
    }
    return parts;
}

std::optional<URL::Authority> URL::splitAuthority(std::string_view authority) {
    Authority result;
    // The last "@" ends the user info, and the first ":" inside it ends the user name, so
    // "u:p:q@h" gives the user "u" and the password "p:q".
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        const size_t colon = userInfo.find(':');
        result.user = decodedOrRaw(userInfo.substr(0, colon));
        if (colon != std::string_view::npos)
            result.password = decodedOrRaw(userInfo.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    // An IP literal holds colons of its own, so the port is looked for only after the "]":
    // "[::1]:8080" gives the host "::1" and the port 8080.
    if (authority.starts_with("[")) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        result.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':')
            return std::nullopt;
        if (!after.empty())
            portText = after.substr(1);
    } else {
        const size_t colon = authority.rfind(':');
        const std::string_view host = authority.substr(0, colon);
        if (host.find_first_of("[]") != std::string_view::npos)
            return std::nullopt;
        result.host = decodedOrRaw(host);
        if (colon != std::string_view::npos)
            portText = authority.substr(colon + 1);
    }
    // A colon with nothing after it is accepted and leaves the port absent, as in "h:".
    if (!portText.empty()) {
        int port = 0;
        for (char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
            port = port * 10 + (c - '0');
            // Checked after each digit, which also keeps the int from overflowing however long the
            // text is.
            if (port > 65535)
                return std::nullopt;
        }
        result.port = port;
    }
    return result;
}

// RFC 3986 section 5.2.2 (strict: a reference with a scheme is absolute).
URL::Parts URL::resolve(const Parts& reference, const Parts& base) {
    Parts target;
    if (reference.scheme) {
        target = reference;
        target.path = removeDotSegments(reference.path);
        return target;
    }
    // From here on each part comes from the reference once a part before it was present there;
    // what precedes that part comes from the base.
    if (reference.authority) {
        target.authority = reference.authority;
        target.path = removeDotSegments(reference.path);
        target.query = reference.query;
    } else {
        if (reference.path.empty()) {
            // With an empty path the base path is taken unchanged, and the base query survives
            // only if the reference has none of its own.
            target.path = base.path;
            target.query = reference.query ? reference.query : base.query;
        } else {
            if (reference.path.starts_with("/")) {
                target.path = removeDotSegments(reference.path);
            } else {
                // Merge (section 5.2.3).
                std::string merged;
                if (base.authority && base.path.empty()) {
                    merged = "/" + reference.path;
                } else {
                    // The reference replaces what follows the last slash of the base: "/a/b/c" and
                    // "../d" merge to "/a/b/../d", which reduces to "/a/d".
                    const size_t slash = base.path.rfind('/');
                    merged =
                        (slash == std::string::npos ? "" : base.path.substr(0, slash + 1)) + reference.path;
                }
                target.path = removeDotSegments(merged);
            }
            target.query = reference.query;
        }
        target.authority = base.authority;
    }
    target.scheme = base.scheme;
    // The fragment is never inherited from the base.
    target.fragment = reference.fragment;
    return target;
}

std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    auto parts = split(text);
    if (!parts)
        return std::nullopt;
    URL url;
    url.text_ = std::string(text);
    url.parts_ = std::move(*parts);
    return url;
}

std::optional<URL> URL::parse(std::string_view text, const URL& base) {
    if (base.isEmpty())
        return parse(text);
    // An empty reference is the base itself.
    auto parts = split(text);
    if (!parts)
        return std::nullopt;
    URL url;
    url.text_ = std::string(text);
    url.parts_ = std::move(*parts);
    // The base is copied into shared storage, so the new URL does not depend on the lifetime of
    // the caller's object.
    url.base_ = std::make_shared<const URL>(base);
    return url;
}

URL URL::fromParts(const Parts& parts) {
    URL url;
    // Nothing is validated here: callers must pass parts that were already checked or encoded.
    url.parts_ = parts;
    url.text_ = parts.compose();
    return url;
}

URL URL::fileURL(std::string_view path, bool isDirectory) {
    std::string absolute(path);
    if (!absolute.starts_with("/")) {
        char cwd[PATH_MAX];
        // If the current directory cannot be read, the path is taken from the root.
        std::string directory = getcwd(cwd, sizeof cwd) ? cwd : "/";
        if (!directory.ends_with("/"))
            directory += "/";
        absolute = directory + absolute;
    }
    if (isDirectory && !absolute.ends_with("/"))
        absolute += "/";
    Parts parts;
    parts.scheme = "file";
    parts.authority = "";
    parts.path = percentEncode(absolute, CharacterSet::urlPathAllowed());
    return fromParts(parts);
}

URL::Parts URL::absoluteParts() const {
    if (!base_)
        return parts_;
    // The base may have a base itself, so the chain is resolved from its far end towards this URL.
    return resolve(parts_, base_->absoluteParts());
}

std::string URL::absoluteString() const {
    // Without a base the text comes back exactly as parsed, dot segments included.
    return base_ ? absoluteParts().compose() : text_;
}

URL URL::absoluteURL() const {
    return base_ ? fromParts(absoluteParts()) : *this;
}

std::optional<std::string> URL::scheme() const {
    return absoluteParts().scheme;
}

std::optional<std::string> URL::host() const {
    auto authority = absoluteParts().authority;
    if (!authority)
        return std::nullopt;
    // Dereferenced without a test because split() refuses an authority that splitAuthority()
    // cannot read.
    return splitAuthority(*authority)->host;
}

std::optional<int> URL::port() const {
    auto authority = absoluteParts().authority;
    return authority ? splitAuthority(*authority)->port : std::nullopt;
}

std::optional<std::string> URL::user() const {
    auto authority = absoluteParts().authority;
    return authority ? splitAuthority(*authority)->user : std::nullopt;
}

std::optional<std::string> URL::password() const {
    auto authority = absoluteParts().authority;
    return authority ? splitAuthority(*authority)->password : std::nullopt;
}

std::string URL::percentEncodedPath() const {
    return absoluteParts().path;
}

std::string URL::path() const {
    std::string decoded = decodedOrRaw(percentEncodedPath());
    // The size test keeps the root "/" from becoming empty.
    if (decoded.size() > 1 && decoded.ends_with("/"))
        decoded.pop_back();
    return decoded;
}

std::optional<std::string> URL::query() const {
    return absoluteParts().query;
}

std::optional<std::string> URL::fragment() const {
    return absoluteParts().fragment;
}

bool URL::isFileURL() const {
    auto s = scheme();
    if (!s || s->size() != 4)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        // Compared without regard to case, so "FILE:" counts too.
        if (std::tolower(static_cast<unsigned char>((*s)[i])) != "file"[i])
            return false;
    }
    return true;
}

bool URL::hasDirectoryPath() const {
    return percentEncodedPath().ends_with("/");
}

std::vector<std::string> URL::pathComponents() const {
    const std::string full = decodedOrRaw(percentEncodedPath());
    std::vector<std::string> components;
    if (full.starts_with("/"))
        components.push_back("/");
    size_t start = 0;
    while (start < full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos)
            end = full.size();
        // Empty pieces are skipped, so doubled and trailing slashes add no components: "/a//b/"
        // gives "/", "a" and "b".
        if (end > start)
            components.push_back(full.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

std::string URL::lastPathComponent() const {
    auto components = pathComponents();
    return components.empty() ? std::string() : components.back();
}

std::string URL::pathExtension() const {
    const std::string last = lastPathComponent();
    const size_t dot = last.rfind('.');
    // A leading dot marks a name, not an extension, and a trailing dot has nothing after it:
    // ".profile" and "a." both give "", while "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size())
        return {};
    return last.substr(dot + 1);
}

URL URL::withPath(std::string encodedPath) const {
    Parts parts = absoluteParts();
    parts.path = std::move(encodedPath);
    parts.query.reset();
    parts.fragment.reset();
    return fromParts(parts);
}

URL URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
    std::string path = percentEncodedPath();
    if (!path.ends_with("/"))
        path += "/";
    std::string_view trimmed = component;
    // One separator was ensured above; leading slashes of the component would double it.
    while (trimmed.starts_with("/"))
        trimmed.remove_prefix(1);
    path += percentEncode(trimmed, CharacterSet::urlPathAllowed());
    if (isDirectory && !path.ends_with("/"))
        path += "/";
    return withPath(std::move(path));
}

URL URL::deletingLastPathComponent() const {
    std::string path = percentEncodedPath();
    // There is nothing to remove, but withPath() still drops the query and fragment.
    if (path.empty() || path == "/")
        return withPath(path);
    if (path.ends_with("/"))
        path.pop_back();
    const size_t slash = path.rfind('/');
    // The slash is kept, so the result names a directory: "/a/b/" becomes "/a/".
    return withPath(slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1));
}

URL URL::appendingPathExtension(std::string_view extension) const {
    std::string path = percentEncodedPath();
    const bool directory = path.size() > 1 && path.ends_with("/");
    // The trailing slash is set aside and put back later, so "/a/" with "wav" becomes "/a.wav/".
    if (directory)
        path.pop_back();
    if (path.empty() || path.ends_with("/") || extension.empty())
        return withPath(percentEncodedPath());
    path += "." + percentEncode(extension, CharacterSet::urlPathAllowed());
    if (directory)
        path += "/";
    return withPath(std::move(path));
}

URL URL::deletingPathExtension() const {
    std::string path = percentEncodedPath();
    const bool directory = path.size() > 1 && path.ends_with("/");
    if (directory)
        path.pop_back();
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // The dot must lie in the last segment and not start it: "/a.b/c" and "/a/.b" stay unchanged,
    // "/a/b.c" becomes "/a/b".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        path.erase(dot);
    if (directory)
        path += "/";
    return withPath(std::move(path));
}

std::string URL::description() const {
    return absoluteString();
}

bool URL::isEqual(const Object& other) const {
    auto* url = dynamic_cast<const URL*>(&other);
    // The texts are compared as written, not resolved, so a relative URL differs from its absolute
    // form.
    if (!url || url->text_ != text_)
        return false;
    // If either base is missing, the URLs are equal only when both are.
    if (!base_ || !url->base_)
        return !base_ && !url->base_;
    return base_->isEqual(*url->base_);
}

} // namespace platform
