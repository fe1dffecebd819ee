#pragma once
// What turns a completed task's response and body into a response object.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/http/HTTPURLResponse.h"

#include <memory>
#include <optional>

class WCURLResponseSerialization : public platform::Object {
public:
    // The decoded object (nil when there is none); a failure is reported through
    // `error` and may come with an object all the same.
    virtual platform::Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                      const std::optional<platform::Data>& data, platform::ErrorPtr* error) = 0;
};
