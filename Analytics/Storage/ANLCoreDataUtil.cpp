/*
 * Describes the object models of two hit stores as plain values and turns each into a model on
 * first request. A description goes through build(), and the current model then through
 * withHitParametersCoder(), which rebuilds it with a transformer on its transformable attributes.
 * Both steps log a failure and hand on null, which ANLDataStore::openContext() answers by opening
 * nothing.
 */
#include "Analytics/Storage/ANLCoreDataUtil.h"

#include "Analytics/Storage/ANLHitParametersCoder.h"
#include "Analytics/Tracking/ANLLog.h"

using platform::AttributeType;
using platform::Value;

namespace {

platform::ObjectModelPtr build(const Value& description) {
    platform::ErrorPtr error;
    platform::ObjectModelPtr model = platform::ObjectModel::withDescription(description, &error);
    if (!model) ANL_LOG_ERROR("Cannot build the store model: " + (error ? error->description() : std::string()));
    return model;
}

// The model with the compact stored form for the hits' parameters (the
// description, and so the file's schema, is the same as with a keyed archive).
platform::ObjectModelPtr withHitParametersCoder(const platform::ObjectModelPtr& model) {
    // build() has already logged why there is no model, so null passes through without a second
    // message.
    if (!model) return nullptr;
    std::vector<platform::EntityDescription> entities = model->entities();
    for (platform::EntityDescription& entity : entities) {
        for (platform::AttributeDescription& attribute : entity.attributes) {
            // Chosen by type, not by name: in the current model this matches "parameters" alone,
            // and a further transformable attribute would get the same coder.
            if (attribute.type == AttributeType::Transformable) attribute.transformer = ANLHitParametersCoder::transformer();
        }
    }
    platform::ErrorPtr error;
    platform::ObjectModelPtr coded = platform::ObjectModel::make(std::move(entities), &error);
    if (!coded) ANL_LOG_ERROR("Cannot build the store model: " + (error ? error->description() : std::string()));
    return coded;
}

} // namespace

// ANLDataStore looks these attributes up by name when it inserts and reads rows, so a renamed one
// must change there too.
Value ANLCoreDataUtil::modelDescription() {
    return platform::ObjectModel::describe({
        {.name = "ANLHit",
         .attributes =
             {
                 {.name = "timestamp", .type = AttributeType::Date, .indexed = true, .optional = true},
                 {.name = "parameters",
                  .type = AttributeType::Transformable,
                  .indexed = false,
                  .optional = true,
                  .valueClassName = "NSDictionary"},
             }},
    });
}

// The hit entity and its "timestamp" are named as in the current model, so that one fetch request,
// count or stale-hit predicate serves either store.
Value ANLCoreDataUtil::oldModelDescription() {
    return platform::ObjectModel::describe({
        {.name = "ANLProperty",
         .attributes =
             {
                 {.name = "name", .type = AttributeType::String, .indexed = true, .optional = false},
                 {.name = "string", .type = AttributeType::String, .indexed = false, .optional = true},
                 {.name = "number", .type = AttributeType::Integer64, .indexed = false, .optional = true},
                 {.name = "anlVersion", .type = AttributeType::String, .indexed = true, .optional = false},
             }},
        {.name = "ANLHit",
         .attributes =
             {
                 {.name = "timestamp", .type = AttributeType::Date, .indexed = true, .optional = false},
                 {.name = "parametersData", .type = AttributeType::BinaryData, .indexed = false, .optional = false},
                 {.name = "dispatchUrl", .type = AttributeType::String, .indexed = true, .optional = false},
                 {.name = "anlVersion", .type = AttributeType::String, .indexed = true, .optional = false},
             }},
    });
}

// The first result is kept even when it is null: a failed build is not tried again in this
// process.
platform::ObjectModelPtr ANLCoreDataUtil::model() {
    // Never destroyed: the analytics thread may open a store while the process exits.
    static const auto* built = new platform::ObjectModelPtr(withHitParametersCoder(build(modelDescription())));
    return *built;
}

// Needs no coder: "parametersData" is plain binary data, which ANLDataStore::oldHitDescription()
// unarchives itself.
platform::ObjectModelPtr ANLCoreDataUtil::oldModel() {
    // Never destroyed: the analytics thread may open a store while the process exits.
    static const auto* built = new platform::ObjectModelPtr(build(oldModelDescription()));
    return *built;
}
