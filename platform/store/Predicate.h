#pragma once
// Fetch predicates, sort descriptors and fetch requests.
//
// A predicate is a small tree: comparisons of one key with a value, IN lists,
// and AND / OR / NOT of other predicates. A key names an attribute, or a
// to-one relationship compared with an object, an object identifier or nil.
// The context compiles a predicate to SQL in which every value is a bound
// parameter and every key has been checked against the entity, so neither a
// value nor a key can change the statement.
//
// Comparing with nil: `key == nil` matches rows where the key has no value,
// `key != nil` the others; `key != value` also matches rows without a value.

#include "platform/foundation/Value.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Predicate {
public:
    enum class Kind { True, Comparison, In, And, Or, Not };
    enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

    // The empty predicate matches every object.
    Predicate() = default;

    static Predicate compare(std::string key, Operator op, Value value);
    static Predicate equal(std::string key, Value value) {
        return compare(std::move(key), Operator::Equal, std::move(value));
    }
    static Predicate isNil(std::string key) { return compare(std::move(key), Operator::Equal, Value()); }
    static Predicate in(std::string key, std::vector<Value> values);
    static Predicate all(std::vector<Predicate> predicates);
    static Predicate any(std::vector<Predicate> predicates);
    static Predicate negation(Predicate predicate);

    Kind kind() const { return kind_; }
    Operator op() const { return op_; }
    const std::string& key() const { return key_; }
    const std::vector<Value>& values() const { return values_; }
    const std::vector<Predicate>& operands() const { return operands_; }

    // The predicate in the platform's text form: `name == "Ann" AND age >= 3`,
    // `url IN {"a", "b"}`, `lastDispatchTime == nil OR lastDispatchTime <= <date>`.
    std::string description() const;

private:
    Kind kind_ = Kind::True;
    Operator op_ = Operator::Equal;
    std::string key_;
    std::vector<Value> values_;
    std::vector<Predicate> operands_;
};

struct SortDescriptor {
    std::string key;
    bool ascending = true;
};

struct FetchRequest {
    std::string entityName;
    Predicate predicate;
    // Ties, and requests without any descriptor, keep the order of insertion.
    std::vector<SortDescriptor> sortDescriptors;
    // 0 means no limit.
    size_t fetchLimit = 0;
    size_t fetchOffset = 0;
};

} // namespace platform
