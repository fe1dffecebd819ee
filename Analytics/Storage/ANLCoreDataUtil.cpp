#include "Analytics/Storage/ANLCoreDataUtil.h"

#include "Analytics/Storage/ANLHitParametersCoder.h"
#include "Analytics/Tracking/ANLLog.h"

using platform::AttributeType;
using platform::Value;

namespace {

struct AttributeRow {
    const char* name;
    AttributeType type;
    bool indexed;
    bool optional;
    const char* valueClassName; // transformable attributes only
};

Value entity(const char* name, std::initializer_list<AttributeRow> rows) {
    Value properties = Value::makeArray();
    for (const AttributeRow& row : rows) {
        Value attribute = Value::makeDictionary({{"name", row.name},
                                                 {"attributeType", int64_t(row.type)},
                                                 {"indexed", row.indexed},
                                                 {"optional", row.optional}});
        if (row.valueClassName) attribute.set("attributeValueClassName", row.valueClassName);
        properties.append(attribute);
    }
    return Value::makeDictionary({{"name", name}, {"properties", properties}});
}

platform::ObjectModelPtr build(const Value& description) {
    platform::ErrorPtr error;
    platform::ObjectModelPtr model = platform::ObjectModel::withDescription(description, &error);
    if (!model) ANL_LOG_ERROR("Cannot build the store model: " + (error ? error->description() : std::string()));
    return model;
}

// The model with the compact stored form for the hits' parameters (the
// description, and so the file's schema, is the same as with a keyed archive).
platform::ObjectModelPtr withHitParametersCoder(const platform::ObjectModelPtr& model) {
    if (!model) return nullptr;
    std::vector<platform::EntityDescription> entities = model->entities();
    for (platform::EntityDescription& entity : entities) {
        for (platform::AttributeDescription& attribute : entity.attributes) {
            if (attribute.type == AttributeType::Transformable) attribute.transformer = ANLHitParametersCoder::transformer();
        }
    }
    platform::ErrorPtr error;
    platform::ObjectModelPtr coded = platform::ObjectModel::make(std::move(entities), &error);
    if (!coded) ANL_LOG_ERROR("Cannot build the store model: " + (error ? error->description() : std::string()));
    return coded;
}

} // namespace

Value ANLCoreDataUtil::modelDescription() {
    return Value::makeDictionary({{"entities", Value::makeArray({entity(
                                                   "ANLHit", {
                                                                 {"timestamp", AttributeType::Date, true, true, nullptr},
                                                                 {"parameters", AttributeType::Transformable, false,
                                                                  true, "NSDictionary"},
                                                             })})}});
}

Value ANLCoreDataUtil::oldModelDescription() {
    return Value::makeDictionary(
        {{"entities", Value::makeArray({
                          entity("ANLProperty", {
                                                    {"name", AttributeType::String, true, false, nullptr},
                                                    {"string", AttributeType::String, false, true, nullptr},
                                                    {"number", AttributeType::Integer64, false, true, nullptr},
                                                    {"anlVersion", AttributeType::String, true, false, nullptr},
                                                }),
                          entity("ANLHit", {
                                               {"timestamp", AttributeType::Date, true, false, nullptr},
                                               {"parametersData", AttributeType::BinaryData, false, false, nullptr},
                                               {"dispatchUrl", AttributeType::String, true, false, nullptr},
                                               {"anlVersion", AttributeType::String, true, false, nullptr},
                                           }),
                      })}});
}

platform::ObjectModelPtr ANLCoreDataUtil::model() {
    // Never destroyed: the analytics thread may open a store while the process exits.
    static const auto* built = new platform::ObjectModelPtr(withHitParametersCoder(build(modelDescription())));
    return *built;
}

platform::ObjectModelPtr ANLCoreDataUtil::oldModel() {
    // Never destroyed: the analytics thread may open a store while the process exits.
    static const auto* built = new platform::ObjectModelPtr(build(oldModelDescription()));
    return *built;
}
