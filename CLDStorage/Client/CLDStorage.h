#pragma once
// The object-storage service client: one method per service operation (see
// CLDStorageOperations.h), each of which turns its request model into a
// signed REST-XML request driven by the service's definition document, sends
// it and completes the returned task with the operation's result model or the
// error. The client is wiring only: its own copy of the configuration gets
// the storage endpoint of its region, the date and user-agent stamp followed
// by the signer, the endpoint as base URL and the storage retry policy.
//
// A request model serves one operation: its networking request is released
// when the operation's task completes, whatever the outcome.

#include "CLDCore/Networking/CLDURLSessionManager.h"
#include "CLDCore/Service/CLDServiceManager.h"
#include "CLDStorage/Client/CLDStorageOperations.h"
#include "CLDStorage/Model/CLDStorageModel.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Marks an operation without a result model in the operation table.
class CLDStorageNoOutput;

class CLDStorage : public CLDService {
public:
    // One row of the operation table.
    struct Operation {
        const char* selector;
        const char* operationName;
        int32_t HTTPMethod;
        const char* requestURI;
        const CLDModelClass& (*inputClass)();
        // Null for an operation without a result model.
        const CLDModelClass* (*outputClass)();
        // Calls the operation's method; a request of another class fails the task.
        CLDTaskPtr (*invoke)(CLDStorage& client, const std::shared_ptr<CLDRequest>& request);
    };
    // The 56 rows, in method-list order.
    static const std::vector<Operation>& operations();

    // The client made (once) from the default service configuration; raises
    // while there is none.
    static std::shared_ptr<CLDStorage> defaultStorage();
    static void
    registerStorageWithConfiguration(const std::shared_ptr<CLDServiceConfiguration>& configuration,
                                     const std::string& key);
    static std::shared_ptr<CLDStorage> StorageForKey(const std::string& key);
    static void removeStorageForKey(const std::string& key);

    // The caller's configuration is copied and left unchanged.
    explicit CLDStorage(const std::shared_ptr<CLDServiceConfiguration>& configuration);

    const std::shared_ptr<CLDServiceConfiguration>& configuration() const { return configuration_; }
    const std::shared_ptr<CLDNetworking>& networking() const { return networking_; }

    // "<endpoint URL>/<bucket>[/<object name as given, encoded once, '/' too>][?<sub-resource>]";
    // nothing without a bucket.
    std::optional<std::string> urlStringWithBucketName(const std::optional<std::string>& bucketName,
                                                       const std::optional<std::string>& objectName,
                                                       const std::optional<std::string>& subResource) const;

    // Sends the request (a plain CLDRequest when null) as the named operation.
    // The URL string and target prefix take no part: the definition gives the
    // URI and method.
    CLDTaskPtr invokeRequest(std::shared_ptr<CLDRequest> request, int32_t HTTPMethod,
                             const std::string& URLString, const std::string& targetPrefix,
                             const std::string& operationName, const CLDModelClass* outputClass);

#define CLD_STORAGE_DECLARE_OPERATION(selector, name, method, uri, Input, Output)                            \
    CLDTaskPtr selector(const std::shared_ptr<Input>& request);
    CLD_STORAGE_OPERATIONS(CLD_STORAGE_DECLARE_OPERATION)
#undef CLD_STORAGE_DECLARE_OPERATION

private:
    std::shared_ptr<CLDServiceConfiguration> configuration_;
    std::shared_ptr<CLDNetworking> networking_;
};
