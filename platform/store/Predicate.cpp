/*
 * Builds predicate trees and writes them out as text. Each factory fills only the fields its kind
 * uses: a comparison has a key, an operator and exactly one value, IN has a key and a list, and
 * AND, OR and NOT have operands. description() walks the tree recursively and relies on this when
 * it takes the first value or operand unchecked.
 */
#include "platform/store/Predicate.h"

namespace platform {

namespace {

const char* operatorText(Predicate::Operator op) {
    switch (op) {
    case Predicate::Operator::Equal:
        return "==";
    case Predicate::Operator::NotEqual:
        return "!=";
    case Predicate::Operator::Less:
        return "<";
    case Predicate::Operator::LessOrEqual:
        return "<=";
    case Predicate::Operator::Greater:
        return ">";
    case Predicate::Operator::GreaterOrEqual:
        return ">=";
    }
    // Reached only by a number outside the enumeration, since the switch covers its members.
    return "==";
}

std::string valueText(const Value& value) {
    if (value.isNil() || value.isNull())
        return "nil";
    if (value.isString())
        return "\"" + value.stringOr() + "\"";
    return value.description();
}

// Only AND and OR operands get brackets, because NOT writes its own. An AND of `name == "Ann"` and
// an OR of two comparisons becomes `name == "Ann" AND (a == "x" OR b == "y")`.
std::string joined(const std::vector<Predicate>& operands, const char* separator) {
    std::string text;
    for (const auto& operand : operands) {
        if (!text.empty())
            text += separator;
        const bool compound = operand.kind() == Predicate::Kind::And || operand.kind() == Predicate::Kind::Or;
        text += compound ? "(" + operand.description() + ")" : operand.description();
    }
    return text;
}

} // namespace

Predicate Predicate::compare(std::string key, Operator op, Value value) {
    Predicate predicate;
    predicate.kind_ = Kind::Comparison;
    predicate.op_ = op;
    predicate.key_ = std::move(key);
    predicate.values_.push_back(std::move(value));
    return predicate;
}

Predicate Predicate::in(std::string key, std::vector<Value> values) {
    Predicate predicate;
    predicate.kind_ = Kind::In;
    predicate.key_ = std::move(key);
    predicate.values_ = std::move(values);
    return predicate;
}

Predicate Predicate::all(std::vector<Predicate> predicates) {
    Predicate predicate;
    predicate.kind_ = Kind::And;
    predicate.operands_ = std::move(predicates);
    return predicate;
}

Predicate Predicate::any(std::vector<Predicate> predicates) {
    Predicate predicate;
    predicate.kind_ = Kind::Or;
    predicate.operands_ = std::move(predicates);
    return predicate;
}

Predicate Predicate::negation(Predicate inner) {
    Predicate predicate;
    predicate.kind_ = Kind::Not;
    predicate.operands_.push_back(std::move(inner));
    return predicate;
}

std::string Predicate::description() const {
    switch (kind_) {
    case Kind::True:
        return "TRUEPREDICATE";
    case Kind::Comparison:
        return key_ + " " + operatorText(op_) + " " + valueText(values_.front());
    case Kind::In: {
        std::string list;
        // An empty list is allowed and gives `key IN {}`.
        for (const auto& value : values_)
            list += (list.empty() ? "" : ", ") + valueText(value);
        return key_ + " IN {" + list + "}";
    }
    case Kind::And:
        return operands_.empty() ? "TRUEPREDICATE" : joined(operands_, " AND ");
    case Kind::Or:
        // With no operands an OR has nothing that could match, so it reads as false, while an
        // empty AND has nothing that could fail and reads as true.
        return operands_.empty() ? "FALSEPREDICATE" : joined(operands_, " OR ");
    case Kind::Not:
        return "NOT (" + operands_.front().description() + ")";
    }
    return {};
}

} // namespace platform
