#pragma once
// Where a service's connections go instead of its URLs' own host and port:
// "host:port" of a URL to the "address:port" actually dialled (the URL
// session's connect-to map). The URL, Host, TLS server name and every
// signature stay those of the service's own address.
//
// Textual form (an environment variable, or a string in the property list):
//   host:port=address:port[,host:port=address:port...]
// spaces around an entry ignored; an empty text maps nothing. In the
// property list it may also be a dictionary of "host:port" keys to
// "address:port" strings. A host or address is a DNS name, an IPv4 address
// or a bracketed IPv6 address ("[::1]"); a port is 1..65535. Host names
// match whatever their case, and ports whatever their leading zeros, as
// connections match them: the map keeps its sources in lower case with
// plain decimal ports, and one source given twice in two spellings is mapped twice.

#include "platform/foundation/Value.h"

#include <map>
#include <optional>
#include <string>

class ConnectToMap {
public:
    using Map = std::map<std::string, std::string>;
    // More entries than any deployment needs: a longer value is a mistake.
    static constexpr size_t kMaximumEntries = 64;
    // The longest port text read (digits, leading zeros included): any
    // port written with a few zeros before it, and no endless run of them.
    static constexpr size_t kMaximumPortText = 16;

    // The map of a textual form; nothing, with the reason in `problem`, when it is malformed.
    static std::optional<Map> parse(const std::string& text, std::string& problem);
    // The map of a property-list value (a string in the textual form, or a
    // dictionary); nothing, with the reason, for any other value or a malformed one.
    static std::optional<Map> fromValue(const platform::Value& value, std::string& problem);
    // The textual form of a map ("" for an empty one).
    static std::string format(const Map& map);

    // Whether the text is "host:port" as described above.
    static bool isHostAndPort(const std::string& text);
    // The text with ASCII letters in lower case: how map sources are kept and looked up.
    static std::string lowercased(std::string text);
};
