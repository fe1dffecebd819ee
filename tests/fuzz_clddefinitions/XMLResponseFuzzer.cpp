// Feeds arbitrary bytes as the body of a storage response: the first byte
// picks the operation. The parser must never crash, and without an error it
// must give a result dictionary, which converts into the operation's output
// model or fails cleanly.

#include "CLDCore/Definitions/CLDXMLParser.h"
#include "CLDCore/Serialization/CLDMapJSONAdapter.h"
#include "CLDStorage/Model/CLDStorageModel.h"
#include "CLDStorage/Model/CLDStorageResources.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct Operation {
    std::string name;
    const CLDModelClass* output;
};

const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = [] {
        std::map<std::string, const CLDModelClass*> classes;
        for (const auto& member : CLDStorageModelFamily())
            classes[std::string(member.shapeName)] = &member.modelClass();
        std::vector<Operation> list;
        const platform::Value document = CLDStorageResources::sharedInstance().JSONObject();
        for (const auto& [name, operation] : *document["operations"].asDictionary()) {
            const std::string output = operation["output"]["shape"].stringOr();
            list.push_back({name.stringOr(), output.empty() ? nullptr : classes[output]});
        }
        return list;
    }();
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0)
        return 0;
    const Operation& operation = operations()[bytes[0] % operations().size()];
    const platform::Value body(platform::Data(bytes + 1, bytes + size));
    platform::ErrorPtr error;
    const platform::Value result = CLDXMLParser::sharedInstance().dictionaryForXMLData(
        body, operation.name, CLDStorageResources::sharedInstance().JSONObject(), &error);
    if (!error && !result.isDictionary())
        std::abort();
    if (!error && operation.output) {
        platform::ErrorPtr conversion;
        auto model = CLDMapJSONAdapter::modelOfClass(*operation.output, result, &conversion);
        if (!model && !conversion)
            std::abort();
    }
    return 0;
}
