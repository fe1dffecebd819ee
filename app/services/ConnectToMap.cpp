/*
 * Parses and checks the map that sends connections for one "host:port" to another. Both input
 * forms, text through parse() and property-list values through fromValue(), end in the same add(),
 * which validates and normalizes both sides and refuses duplicates, so a map has the same shape
 * whichever way it came. The first bad entry ends the work: the caller gets no map at all, and the
 * reason in `problem`. format() writes a map back in the form parse() reads.
 */
#include "app/services/ConnectToMap.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

constexpr size_t kMaximumHostName = 253;
constexpr size_t kMaximumLabel = 63;

// Strips spaces only; a tab or line break stays in the entry and makes it malformed.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool isLabelCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A DNS name (an IPv4 address is one too, as far as its characters go).
bool isHostName(const std::string& host) {
    if (host.empty() || host.size() > kMaximumHostName)
        return false;
    size_t start = 0;
    // The `<=` matters: for "host." the start lands on the size after the dot, and one more round
    // sees the empty last label and refuses it.
    while (start <= host.size()) {
        const size_t end = std::min(host.find('.', start), host.size());
        const std::string label = host.substr(start, end - start);
        if (label.empty() || label.size() > kMaximumLabel || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(), isLabelCharacter))
            return false;
        start = end + 1;
    }
    return true;
}

bool isBracketedIPv6(const std::string& host) {
    // The brackets are required because the address has colons of its own: "[::1]" passes, while a
    // bare "::1" is refused here and by isHostName() too.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']')
        return false;
    in6_addr address{};
    return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1;
}

// The port a text of decimal digits names, leading zeros and all ("000443"
// is 443); nothing when it is not one (0, past 65535, or a longer text than
// a port is ever written with).
std::optional<unsigned> portNumber(const std::string& text) {
    if (text.empty() || text.size() > ConnectToMap::kMaximumPortText ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned port = 0;
    // Sixteen digits can exceed an unsigned; from_chars then reports an error through ec instead
    // of wrapping round to a port that looks valid.
    const auto read = std::from_chars(text.data(), text.data() + text.size(), port);
    if (read.ec != std::errc() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// "host:port" with the port as the number it is ("0443" is 443), as
// connections read it: the map is looked up by the same text it dials.
std::string withCanonicalPort(const std::string& hostAndPort) {
    // The last colon is the separator, since a bracketed IPv6 host holds others: "[::1]:0443"
    // becomes "[::1]:443". The fallback 0 is not reached from add(), which has both sides pass
    // isHostAndPort() first.
    const size_t colon = hostAndPort.rfind(':');
    return hostAndPort.substr(0, colon + 1) + std::to_string(portNumber(hostAndPort.substr(colon + 1)).value_or(0));
}

// Adds one entry, its source in lower case as connections match it; false,
// with the reason, when either side is malformed or the source is already mapped.
bool add(ConnectToMap::Map& map, const std::string& from, const std::string& to, std::string& problem) {
    for (const std::string* side : {&from, &to}) {
        if (!ConnectToMap::isHostAndPort(*side)) {
            problem = "\"" + *side + "\" is not host:port";
            return false;
        }
    }
    // Only the source is lowercased, as it is the lookup key; the target keeps its spelling.
    // "Host:0443" and "host:443" both become the key "host:443", so emplace refuses the second.
    if (!map.emplace(ConnectToMap::lowercased(withCanonicalPort(from)), withCanonicalPort(to)).second) {
        problem = "\"" + from + "\" is mapped twice";
        return false;
    }
    // Checked after the insertion, so 64 entries pass and the 65th fails. The map then holds one
    // too many, but both callers drop it on failure.
    if (map.size() > ConnectToMap::kMaximumEntries) {
        problem = "more than " + std::to_string(ConnectToMap::kMaximumEntries) + " entries";
        return false;
    }
    return true;
}

} // namespace

std::string ConnectToMap::lowercased(std::string text) {
    // Goes through unsigned char because tolower is undefined for the negative values a plain char
    // may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool ConnectToMap::isHostAndPort(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = text.substr(0, colon);
    return (isHostName(host) || isBracketedIPv6(host)) && portNumber(text.substr(colon + 1)).has_value();
}

std::optional<ConnectToMap::Map> ConnectToMap::parse(const std::string& text, std::string& problem) {
    Map map;
    if (trimmed(text).empty())
        return map;
    size_t start = 0;
    // As in isHostName(), a trailing separator gets a round of its own: "a:1=b:2," ends in an
    // empty entry, which has no '=' and is refused.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string entry = trimmed(text.substr(start, end - start));
        const size_t equals = entry.find('=');
        if (equals == std::string::npos || entry.find('=', equals + 1) != std::string::npos) {
            problem = "entry \"" + entry + "\" is not host:port=address:port";
            return std::nullopt;
        }
        // The two sides are not trimmed one by one, so "a:1 = b:2" fails: the source "a:1 " has a
        // space in its port.
        if (!add(map, entry.substr(0, equals), entry.substr(equals + 1), problem))
            return std::nullopt;
        start = end + 1;
    }
    return map;
}

std::optional<ConnectToMap::Map> ConnectToMap::fromValue(const platform::Value& value, std::string& problem) {
    if (const std::string* text = value.asString())
        return parse(*text, problem);
    const platform::DictionaryPtr entries = value.asDictionary();
    if (!entries) {
        problem = std::string("a ") + platform::Value::typeName(value.type()) +
                  " where a text or a dictionary of host:port strings belongs";
        return std::nullopt;
    }
    Map map;
    // Keys and values are used as they stand, without trimming. Different keys such as "Host:443"
    // and "host:0443" may name one source, which add() reports as mapped twice.
    for (const auto& [from, to] : *entries) {
        const std::string* source = from.asString();
        const std::string* target = to.asString();
        if (!source || !target) {
            problem = "an entry that is not a host:port string";
            return std::nullopt;
        }
        if (!add(map, *source, *target, problem))
            return std::nullopt;
    }
    return map;
}

std::string ConnectToMap::format(const Map& map) {
    std::string text;
    // Entries come out in the map's key order, not in the order they were given.
    for (const auto& [from, to] : map)
        text += (text.empty() ? "" : ",") + from + "=" + to;
    return text;
}
