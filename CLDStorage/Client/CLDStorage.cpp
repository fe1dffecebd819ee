/*
 * Turns a list of storage operations into client methods and a lookup table, and sends each
 * operation through one common path. The constructor prepares a private configuration with
 * endpoint, interceptors and retry handler, then creates the networking object from it. A
 * generated method passes its verb, name and output class to invokeRequest, which fills the
 * model's networking request, attaches the serializers and sends it. Clients can also be kept in a
 * shared registry and fetched by key.
 */
#include "CLDStorage/Client/CLDStorage.h"

#include "CLDCore/Definitions/CLDXMLRequestSerializer.h"
#include "CLDCore/Networking/CLDNetworkingRequestInterceptor.h"
#include "CLDCore/Serialization/CLDMapJSONAdapter.h"
#include "CLDCore/Service/CLDServiceRegistry.h"
#include "CLDCore/Signing/CLDSignatureV4Signer.h"
#include "CLDCore/Utility/CLDStringExtensions.h"
#include "CLDCore/Utility/CLDValueExtensions.h"
#include "CLDStorage/Client/CLDStorageErrors.h"
#include "CLDStorage/Client/CLDStorageRequestRetryHandler.h"
#include "CLDStorage/Client/CLDStorageResponseSerializer.h"
#include "CLDStorage/Model/CLDStorageResources.h"
#include "platform/foundation/PercentEncoding.h"

using platform::Value;

namespace {

template <class Output> const CLDModelClass* outputClassOf() {
    return &Output::modelClass();
}
// The marker type has no model class to point to, so it gets its own version; the null pointer
// travels through invokeRequest to the response serializer.
template <> const CLDModelClass* outputClassOf<CLDStorageNoOutput>() {
    return nullptr;
}

CLDServiceRegistry<CLDStorage>& registry() {
    return CLDServiceRegistry<CLDStorage>::shared();
}

// Bridges the table's untyped call to a typed method. The cast fails for a model of another class,
// which gives a failed task before anything is sent. A null request is let through as a null typed
// pointer, since invokeRequest puts a plain request in its place.
template <class Input>
CLDTaskPtr invokeTyped(CLDStorage& client, const std::shared_ptr<CLDRequest>& request,
                       CLDTaskPtr (CLDStorage::*method)(const std::shared_ptr<Input>&)) {
    auto typed = std::dynamic_pointer_cast<Input>(request);
    if (request && !typed) {
        return CLDTask::taskWithError(platform::Error::make(
            CLDStorageErrorDomain, CLDStorageErrorUnknown,
            Value::makeDictionary(
                {{platform::kLocalizedDescriptionKey, "the request is a " + request->classObject().name() +
                                                          ", not a " + Input::modelClass().name()}})));
    }
    return (client.*method)(typed);
}

} // namespace

// The rows come from the same list as the methods, so the two cannot drift apart. Each lambda
// captures nothing, which lets it convert to the plain function pointer in the row. The class
// columns hold functions rather than their results, so building the table does not fetch a model
// class.
const std::vector<CLDStorage::Operation>& CLDStorage::operations() {
#define CLD_STORAGE_OPERATION_ROW(selector, name, method, uri, Input, Output)                                \
    Operation{#selector,                                                                                     \
              name,                                                                                          \
              CLDHTTPMethod##method,                                                                         \
              uri,                                                                                           \
              &Input::modelClass,                                                                            \
              &outputClassOf<Output>,                                                                        \
              [](CLDStorage& client, const std::shared_ptr<CLDRequest>& request) {                           \
                  return invokeTyped<Input>(client, request, &CLDStorage::selector);                         \
              }},
    // Never destroyed: read on any thread until the process ends.
    static const auto* rows = new std::vector<Operation>{CLD_STORAGE_OPERATIONS(CLD_STORAGE_OPERATION_ROW)};
#undef CLD_STORAGE_OPERATION_ROW
    return *rows;
}

#define CLD_STORAGE_DEFINE_OPERATION(selector, name, method, uri, Input, Output)                             \
    CLDTaskPtr CLDStorage::selector(const std::shared_ptr<Input>& request) {                                 \
        return invokeRequest(request, CLDHTTPMethod##method, uri, "", name, outputClassOf<Output>());        \
    }
CLD_STORAGE_OPERATIONS(CLD_STORAGE_DEFINE_OPERATION)
#undef CLD_STORAGE_DEFINE_OPERATION

std::shared_ptr<CLDStorage> CLDStorage::defaultStorage() {
    return registry().defaultService();
}

void CLDStorage::registerStorageWithConfiguration(
    const std::shared_ptr<CLDServiceConfiguration>& configuration, const std::string& key) {
    // The client is built before the registry is asked to store it, so the constructor runs on
    // every call, whatever the key.
    registry().registerService(std::make_shared<CLDStorage>(configuration), key);
}

std::shared_ptr<CLDStorage> CLDStorage::StorageForKey(const std::string& key) {
    return registry().serviceForKey(key);
}

void CLDStorage::removeStorageForKey(const std::string& key) {
    registry().removeServiceForKey(key);
}

// The configuration must not be null, as it is dereferenced at once to make the copy. The order
// below matters: the signer and the base URL both need the endpoint, and the networking object
// comes last so that it is handed a finished configuration.
CLDStorage::CLDStorage(const std::shared_ptr<CLDServiceConfiguration>& configuration)
    : configuration_(configuration->copyServiceConfiguration()) {
    auto endpoint = std::make_shared<CLDEndpoint>(configuration_->regionType(), CLDServiceStorage, false);
    configuration_->setEndpoint(endpoint);
    auto signer =
        CLDSignatureV4Signer::signerWithCredentialsProvider(configuration_->credentialsProvider(), endpoint);
    // The signer comes last: the driver asks the last interceptor for the keys to refresh.
    configuration_->setRequestInterceptors(CLDNetworkingConfiguration::InterceptorList{
        std::make_shared<CLDNetworkingRequestInterceptor>(configuration_->userAgent()), signer});
    configuration_->setBaseURL(endpoint->URL());
    configuration_->setRetryHandler(
        std::make_shared<CLDStorageRequestRetryHandler>(configuration_->maxRetryCount()));
    networking_ = std::make_shared<CLDNetworking>(configuration_);
}

// Only the object name is encoded: bucket "photos" with object "a%20b" ends in "/photos/a%2520b".
// Bucket and sub-resource go in as given. Presence is what counts, not content, so an empty object
// name still adds its slash.
std::optional<std::string>
CLDStorage::urlStringWithBucketName(const std::optional<std::string>& bucketName,
                                    const std::optional<std::string>& objectName,
                                    const std::optional<std::string>& subResource) const {
    if (!bucketName)
        return std::nullopt;
    // The key as given, percent signs too: encoded once, never decoded first.
    const std::string path = objectName
                                 ? *bucketName + "/" + platform::percentEncode(*objectName, platform::CharacterSet::unreserved())
                                 : *bucketName;
    const std::string suffix = subResource ? "?" + *subResource : "";
    const std::string base = configuration_->endpoint() ? configuration_->endpoint()->URL() : "";
    return base + "/" + path + suffix;
}

CLDTaskPtr CLDStorage::invokeRequest(std::shared_ptr<CLDRequest> request, int32_t HTTPMethod,
                                     const std::string&, const std::string&, const std::string& operationName,
                                     const CLDModelClass* outputClass) {
    if (!request)
        request = std::make_shared<CLDRequest>();
    // The continuation at the end sets this to null, which is how a finished request is recognised
    // here.
    auto networkingRequest = request->internalRequest();
    if (!networkingRequest) {
        // A request model serves one operation; a second send has nothing left to carry it.
        return CLDTask::taskWithError(platform::Error::make(
            CLDStorageErrorDomain, CLDStorageErrorUnknown,
            Value::makeDictionary(
                {{platform::kLocalizedDescriptionKey, "the request has already been sent once"}})));
    }
    // Members that come out of the model as the null placeholder are dropped here, in nested
    // dictionaries too, so the serializer does not see them as parameters.
    networkingRequest->setParameters(
        cld_removeNullValues(CLDMapJSONAdapter::JSONDictionaryFromModel(request)));
    networkingRequest->setShouldWriteDirectly(request->shouldWriteDirectly.boolValue());
    networkingRequest->setDownloadingFileURL(request->downloadingFileURL.stringOr());
    networkingRequest->setHTTPMethod(HTTPMethod);
    // Both serializers get the same definition and operation name, so the request is written and
    // the reply read by the same operation's description.
    const Value& definition = CLDStorageResources::sharedInstance().JSONObject();
    networkingRequest->setRequestSerializer(
        std::make_shared<CLDXMLRequestSerializer>(definition, operationName));
    networkingRequest->setResponseSerializer(
        std::make_shared<CLDStorageResponseSerializer>(definition, operationName, outputClass));
    // The block runs for any outcome, so a failed or cancelled send also releases the networking
    // request. Capturing the model keeps it alive until then. Returning the finished task wrapped
    // in a Value makes the caller's task take over its result, error or cancellation; a nil return
    // would turn a failure into a success.
    return networking_->sendRequest(networkingRequest)
        ->continueWithBlock([request](const CLDTaskPtr& task) -> Value {
            request->setInternalRequest(nullptr);
            return Value(task);
        });
}
