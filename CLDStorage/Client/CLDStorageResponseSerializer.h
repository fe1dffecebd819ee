#pragma once
// The storage client's reading of a response: the generic XML reading first
// (which already maps the shared clock-skew and signature codes), then an
// error document ("Error" in the parsed body, whatever the status, so an
// error inside a 200 answer fails too) becomes a CLDStorageErrorDomain error
// carrying the document's fields, and a success body becomes the operation's
// output model. One serializer per request.

#include "CLDCore/Definitions/CLDXMLResponseSerializer.h"

class CLDStorageResponseSerializer : public CLDXMLResponseSerializer {
public:
    using CLDXMLResponseSerializer::CLDXMLResponseSerializer;

    platform::Value
    responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                              const platform::URLRequest& originalRequest,
                              const platform::URLRequest& currentRequest, const platform::Value& data,
                              platform::ErrorPtr* error) override;
};
