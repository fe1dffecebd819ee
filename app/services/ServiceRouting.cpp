/*
 * Turns one service's two configuration values into a routing and puts that routing into a URL
 * session. read() stops at the first bad value and describes it in one line. problems() runs
 * read() for both services and gathers those lines, dropping the routings themselves. applyTo()
 * and describe() work from a finished routing and report no errors.
 */
#include "app/services/ServiceRouting.h"

#include "platform/foundation/URL.h"
#include "platform/security/Certificate.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

// Why the file cannot serve as extra trust anchors; nothing when it can.
std::optional<std::string> caFileProblem(const std::string& path) {
    struct stat status {};
    // stat() follows links, so a link to a regular file passes. A directory or a pipe is refused
    // before anything is opened.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return "\"" + path + "\" is no file";
    // Checked before the read because the whole file goes into memory; a file of exactly the
    // maximum size still passes.
    if (status.st_size > off_t(ServiceRouting::kMaximumCAFileBytes))
        return "\"" + path + "\" is larger than " + std::to_string(ServiceRouting::kMaximumCAFileBytes) + " bytes";
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open sets the fail bit without the end bit, so a file that stat() sees but this
    // process may not open is reported here.
    if (!in && !in.eof())
        return "\"" + path + "\" cannot be read";
    // Parsed now, as every new connection would: a block that does not hold
    // a certificate fails here, not at each send later.
    const auto reading = platform::Certificate::readPEM(text);
    if (reading.blocks == 0)
        return "\"" + path + "\" holds no PEM certificate";
    // Certificates count from 1 here, and 0 means that none failed.
    if (reading.firstUnreadable != 0)
        return "\"" + path + "\": certificate " + std::to_string(reading.firstUnreadable) + " of " +
               std::to_string(reading.blocks) + " does not parse";
    return std::nullopt;
}

} // namespace

std::optional<ServiceRouting> ServiceRouting::read(const AppConfiguration& configuration, const Keys& service,
                                                   std::string& problem) {
    ServiceRouting routing;
    const std::string mapKey = service.connectTo;
    if (const auto value = configuration.value(mapKey)) {
        std::string why;
        const auto map = ConnectToMap::fromValue(*value, why);
        if (!map) {
            problem = mapKey + ": " + why;
            return std::nullopt;
        }
        routing.connectTo = *map;
    }
    const std::string caKey = service.trustedCAFile;
    routing.trustedCAFile = configuration.string(caKey, "");
    if (!routing.trustedCAFile.empty()) {
        if (const auto why = caFileProblem(routing.trustedCAFile)) {
            problem = caKey + ": " + *why;
            return std::nullopt;
        }
    }
    return routing;
}

std::vector<std::string> ServiceRouting::problems(const AppConfiguration& configuration) {
    std::vector<std::string> found;
    for (const Keys& service : {kCloud, kWebAPI}) {
        std::string problem;
        // read() gives up at its first problem, so a service adds at most one line: a bad map
        // hides a bad CA file until the map is corrected.
        if (!read(configuration, service, problem))
            found.push_back(problem);
    }
    return found;
}

void ServiceRouting::applyTo(platform::URLSessionConfiguration& session) const {
    if (!connectTo.empty()) {
        // Starts from the session's present map, so entries for other addresses survive and one
        // for the same address is replaced.
        auto map = session.connectTo();
        for (const auto& [from, to] : connectTo)
            map[from] = to;
        session.setConnectTo(std::move(map));
    }
    if (!trustedCAFile.empty())
        session.setAdditionalTrustedCAFile(trustedCAFile);
}

std::string ServiceRouting::describe(const std::string& url) const {
    std::string where = "its own address";
    if (const auto parsed = platform::URL::parse(url); parsed && parsed->host()) {
        const std::string scheme = parsed->scheme().value_or("");
        const int port = parsed->port().value_or(scheme == "http" ? 80 : 443);
        // The lookup needs the map's "host:port" form, so a host with colons gets brackets: "::1"
        // on port 443 becomes "[::1]:443".
        const std::string host = parsed->host()->find(':') == std::string::npos ? *parsed->host() : "[" + *parsed->host() + "]";
        const auto found = connectTo.find(ConnectToMap::lowercased(host + ":" + std::to_string(port)));
        if (found != connectTo.end())
            where = found->second;
    }
    return url + " (connects to " + where + "; trusts " +
           (trustedCAFile.empty() ? std::string("the system's CAs") : "the system's CAs and " + trustedCAFile) + ")";
}
