#pragma once
// The collector test server (tests/servers/collector/) for the life of the
// object: its base URL, scripted answers, and what it received, read back
// over loopback HTTP.

#include "servers/ServerProcess.h"

#include "platform/foundation/JSON.h"
#include "platform/foundation/Value.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

class Collector {
public:
    // One hit as the collector decoded it: name/value pairs in the order they came.
    using Hit = std::vector<std::pair<std::string, std::string>>;
    struct Request {
        std::string method, path, encoding, answer, error;
        std::vector<Hit> hits;
    };

    explicit Collector(const std::string& logFile = {})
        : server_("collector/collector.py", logFile.empty() ? std::vector<std::string>{}
                                                             : std::vector<std::string>{logFile}) {}

    int port() const { return server_.port(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }

    // The answers to the next collection requests, in order ("404", "delay 1 200", "hold 200", "close" ...).
    void script(const std::vector<std::string>& answers) {
        std::string body;
        for (const auto& answer : answers) body += answer + "\n";
        exchange("POST", "/_script", body);
    }

    // Answers every request scripted "hold" that waits now (a later one waits for the next release).
    void release() { exchange("POST", "/_release", ""); }

    // Waits (bounded by the collector) until it has recorded `total` requests; the total it has.
    size_t await(size_t total) const {
        return size_t(std::stoul("0" + exchange("GET", "/_await?total=" + std::to_string(total), "")));
    }

    // Every later request carrying a hit with the pair `name`=`value` is answered `status`.
    void refuse(const std::string& name, const std::string& value, int status) {
        exchange("POST", "/_refuse", name + "=" + value + " " + std::to_string(status) + "\n");
    }

    // Sends a collection request as a client would, plainly; the body of the answer.
    std::string post(const std::string& path, const std::string& body) const { return exchange("POST", path, body); }

    // Every request received, in order, read page by page (a page stays within what the JSON reader
    // takes, however many hits came). A record that cannot be read throws: a count of nothing
    // received must mean that nothing came.
    // From request `from` on when given.
    std::vector<Request> requests(size_t from = 0) const {
        std::vector<Request> out;
        for (size_t next = from, total = from + 1; next < total;) {
            const platform::Value page =
                platform::JSON::read(exchange("GET", "/_requests?from=" + std::to_string(next), ""));
            const platform::Value list = page["records"];
            const platform::Value after = page["next"], count = page["total"];
            if (!list.isArray() || !after.isInteger() || !count.isInteger() || after.integerValue() < int64_t(next) ||
                count.integerValue() < after.integerValue() || (list.count() == 0 && after.integerValue() < count.integerValue()))
                throw std::runtime_error("the collector's record could not be read from request " + std::to_string(next));
            for (size_t i = 0; i < list.count(); ++i) out.push_back(request(list.at(i)));
            next = size_t(after.integerValue());
            total = size_t(count.integerValue());
        }
        return out;
    }

    // Every hit received, in order (those of request `from` on when given).
    std::vector<Hit> hits(size_t from = 0) const {
        std::vector<Hit> out;
        for (const Request& request : requests(from)) out.insert(out.end(), request.hits.begin(), request.hits.end());
        return out;
    }

    static std::string value(const Hit& hit, const std::string& name) {
        for (const auto& [n, v] : hit) {
            if (n == name) return v;
        }
        return "<absent>";
    }

private:
    static Request request(const platform::Value& entry) {
        Request request{entry["method"].stringOr(), entry["path"].stringOr(), entry["encoding"].stringOr(),
                        entry["answer"].stringOr(), entry["error"].stringOr(), {}};
        const platform::Value hits = entry["hits"];
        for (size_t h = 0; h < hits.count(); ++h) {
            Hit hit;
            const platform::Value pairs = hits.at(h);
            for (size_t p = 0; p < pairs.count(); ++p) hit.emplace_back(pairs.at(p).at(0).stringOr(), pairs.at(p).at(1).stringOr());
            request.hits.push_back(std::move(hit));
        }
        return request;
    }

    // A plain HTTP/1.0 exchange over loopback; the body of the answer.
    std::string exchange(const std::string& method, const std::string& path, const std::string& body) const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string request = method + " " + path + " HTTP/1.0\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body;
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
                char buffer[4096];
                for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(n));
            }
        }
        ::close(fd);
        const size_t head = answer.find("\r\n\r\n");
        return head == std::string::npos ? std::string() : answer.substr(head + 4);
    }

    testing_support::ServerProcess server_;
};
