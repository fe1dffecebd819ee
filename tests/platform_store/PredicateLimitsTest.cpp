// Predicates at their edges (empty AND / OR, each under NOT and inside the
// other) and fetch limits and offsets one under, at and one over the number
// of rows, each fetched and counted.

#include "StoreFixture.h"

namespace storetest {
namespace {

using Op = Predicate::Operator;
using Titles = std::vector<std::string>;

// The whole table is three saved books with 10, 20 and 30 pages, so each expected list in the
// tests below is a subset of one, two, three in that order.
class StoreLimitsTest : public StoreTest {
protected:
    void SetUp() override {
        context = openContext();
        ASSERT_TRUE(context);
        for (auto [title, pages] : {std::pair{"one", 10}, {"two", 20}, {"three", 30}})
            insert(*context, "Book", {{"title", title}, {"pages", pages}});
        ASSERT_TRUE(context->save());
    }

    // The titles fetched, by pages, and checks the count agrees.
    Titles titles(FetchRequest request) {
        // Callers leave the entity name empty and set only what they test. The entity and the sort
        // are filled in here, and since the page counts differ, the sort gives one definite order
        // that whole lists can be compared with.
        request.entityName = "Book";
        request.sortDescriptors = {{"pages", true}};
        const Titles fetched = strings(fetchAll(*context, request), "title");
        // The count runs on the same request, limit and offset included, so it has to honour both.
        // A failed count becomes 99, which cannot equal the three rows at most that a fetch
        // returns, so it fails here instead of passing as zero.
        EXPECT_EQ(context->count(request).value_or(99), fetched.size()) << request.predicate.description();
        return fetched;
    }

    ObjectContextPtr context;
};

TEST_F(StoreLimitsTest, EmptyAndMatchesEverythingAndEmptyOrNothing) {
    const Predicate two = Predicate::equal("title", "two");
    const Predicate one = Predicate::equal("title", "one");
    // An OR of nothing has no member that could match, so it is false for every row. An AND of
    // nothing has no member that could fail, so it is true for every row.
    const Predicate noneOf = Predicate::any({});
    const Predicate allOf = Predicate::all({});
    struct Case {
        const char* what;
        Predicate predicate;
        Titles titles;
    };
    // Beside another member an empty group keeps its truth value and is not simply dropped. The
    // empty OR adds nothing to an OR but empties an AND, while the empty AND adds nothing to an
    // AND but makes an OR match all three rows.
    const Case cases[] = {
        {"empty and", allOf, {"one", "two", "three"}},
        {"empty or", noneOf, {}},
        {"not empty or", Predicate::negation(noneOf), {"one", "two", "three"}},
        {"not empty and", Predicate::negation(allOf), {}},
        {"or of one", Predicate::any({two}), {"two"}},
        {"and of one", Predicate::all({two}), {"two"}},
        {"empty or beside a match", Predicate::any({noneOf, two}), {"two"}},
        {"empty and beside a match", Predicate::all({allOf, two}), {"two"}},
        {"empty or inside and", Predicate::all({two, noneOf}), {}},
        {"empty and inside or", Predicate::any({allOf, two}), {"one", "two", "three"}},
        {"or inside and keeps its grouping",
         Predicate::all({Predicate::compare("pages", Op::GreaterOrEqual, 20), Predicate::any({one, two})}),
         {"two"}},
        {"and inside or keeps its grouping",
         Predicate::any({Predicate::all({Predicate::compare("pages", Op::Greater, 10), one}), two}),
         {"two"}},
        {"not of or", Predicate::negation(Predicate::any({one, two})), {"three"}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(titles({"", test.predicate}), test.titles) << test.what << ": " << test.predicate.description();
    }
}

TEST_F(StoreLimitsTest, LimitsAndOffsetsAroundTheRowCount) {
    struct Case {
        size_t limit, offset;
        Titles titles;
    };
    // A limit of zero means unlimited, not zero rows. The offset is taken off first and the limit
    // then applies to what remains: limit 2 at offset 2 skips one and two and returns just three.
    // An offset at or past the row count gives an empty list, not an error.
    const Case cases[] = {
        {0, 0, {"one", "two", "three"}}, // no limit
        {2, 0, {"one", "two"}},
        {3, 0, {"one", "two", "three"}},
        {4, 0, {"one", "two", "three"}},
        {0, 2, {"three"}},
        {0, 3, {}},
        {0, 4, {}},
        {1, 2, {"three"}},
        {2, 2, {"three"}},
        {1, 3, {}},
    };
    for (const auto& test : cases) {
        // The empty braces leave the predicate and the sort unset. With no predicate every row
        // matches, so only the limit and the offset shape the result.
        EXPECT_EQ(titles({"", {}, {}, test.limit, test.offset}), test.titles)
            << "limit " << test.limit << " offset " << test.offset;
    }
}

} // namespace
} // namespace storetest
