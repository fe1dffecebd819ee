// Feeds arbitrary bytes as an answer of the identity service (JSON) or the
// token service (XML): the first byte picks the service, the operation and
// the status (2xx or not). The serializers must never crash; without an
// error the result is the operation's output model (or, for an operation
// without output, a dictionary), and a failed status is always an error.

#include "CLDCore/PersonaIdentity/CLDPersonaIdentity.h"
#include "CLDCore/PersonaIdentity/Model/CLDPersonaIdentityResources.h"
#include "CLDCore/STS/CLDSTS.h"
#include "CLDCore/STS/Model/CLDSTSResources.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct Operation {
    bool sts;
    std::string name;
    const CLDModelClass* output;
};

void collect(std::vector<Operation>& list, bool sts, const platform::Value& document, const std::vector<CLDModelFamilyMember>& family) {
    std::map<std::string, const CLDModelClass*> classes;
    for (const auto& member : family) classes[std::string(member.shapeName)] = &member.modelClass();
    for (const auto& [name, operation] : *document["operations"].asDictionary()) {
        const std::string output = operation["output"]["shape"].stringOr();
        list.push_back({sts, name.stringOr(), output.empty() ? nullptr : classes[output]});
    }
}

const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = [] {
        std::vector<Operation> list;
        collect(list, false, CLDPersonaIdentityResources::sharedInstance().JSONObject(), CLDPersonaIdentityModelFamily());
        collect(list, true, CLDSTSResources::sharedInstance().JSONObject(), CLDSTSModelFamily());
        return list;
    }();
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const Operation& operation = operations()[(bytes[0] >> 1) % operations().size()];
    const int status = (bytes[0] & 1) ? 400 : 200;
    const auto response = std::make_shared<platform::HTTPURLResponse>(
        "https://svc.cloud.test/", status,
        platform::HTTPHeaders({{"Content-Type", operation.sts ? "text/xml" : "application/x-cld-json-1.1"}}));
    const platform::Value body(platform::Data(bytes + 1, bytes + size));
    platform::URLRequest request;
    platform::ErrorPtr error;
    platform::Value result;
    if (operation.sts) {
        CLDSTSResponseSerializer serializer(CLDSTSResources::sharedInstance().JSONObject(), operation.name, operation.output);
        result = serializer.responseObjectForResponse(response, request, request, body, &error);
    } else {
        CLDPersonaIdentityResponseSerializer serializer(CLDPersonaIdentityResources::sharedInstance().JSONObject(), operation.name,
                                                        operation.output);
        result = serializer.responseObjectForResponse(response, request, request, body, &error);
    }
    if (status != 200 && !error) std::abort();
    if (!error && operation.output && !result.as<CLDMapModel>()) std::abort();
    return 0;
}
