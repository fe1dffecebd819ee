#pragma once
// Where the dispatcher sends hits: single hits ("/collect") and batches
// ("/batch"), each over http and https, and the host whose reachability
// decides whether the periodic dispatch runs. Dispatchers take the
// process-wide default when they are made; changing it later leaves the
// dispatchers already made on their own endpoints. Any thread.

#include <string>

struct ANLCollectorEndpoints {
    // The collection host when the application names none.
    static constexpr const char* kDefaultCollectionHost = "collect.appanalytics.invalid";

    std::string httpURL, httpsURL, httpBatchURL, httpsBatchURL;

    // From two bases such as "http://host" and "https://host".
    static ANLCollectorEndpoints withBases(const std::string& httpBase, const std::string& httpsBase);
    // Those of kDefaultCollectionHost until set otherwise.
    static ANLCollectorEndpoints processDefault();
    static void setProcessDefault(ANLCollectorEndpoints endpoints);

    // The host the reachability checker watches (that of the https single-hit endpoint).
    std::string reachabilityHost() const;
    // The URL of a request carrying `hitCount` hits over https (`secure`) or http.
    const std::string& urlFor(bool secure, size_t hitCount) const;
};
