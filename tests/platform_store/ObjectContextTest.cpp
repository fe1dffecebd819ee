// Objects in a context: inserting, fetching, saving, rolling back,
// relationships and predicates, checked against the file with the sqlite3 shell.

#include "StoreFixture.h"

#include "platform/foundation/Exception.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace storetest {
namespace {

using Op = Predicate::Operator;

TEST_F(StoreTest, EveryAttributeTypeSurvivesAProcessRestart) {
    const Date published = Date::fromUnixTime(1'700'000'123.5);
    // The writing process ends before the reading one starts.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto context = openContext();
        auto book = context->insertObject("Book");
        book->setValueForKey("A Tale", "title");
        book->setValueForKey(-32768, "pages");
        book->setValueForKey(2147483647, "copies");
        book->setValueForKey(int64_t(9'780'000'000'000), "isbn");
        book->setValueForKey(12.25, "price");
        book->setValueForKey(true, "available");
        book->setValueForKey(published, "published");
        book->setValueForKey(Data{}, "cover");
        book->setValueForKey(Value::makeDictionary({{"&t", "event"}, {"&ec", Value::makeArray({1, 2})}}),
                             "extra");
        _exit(context->save() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(shell(path(), "SELECT title, pages, copies, isbn, price, available, published, typeof(cover), "
                            "length(cover), typeof(extra) FROM Book"),
              "A Tale|-32768|2147483647|9780000000000|12.25|1|1700000123.5|blob|0|blob\n");
    auto context = openContext();
    auto books = fetchAll(*context, {"Book"});
    ASSERT_EQ(books.size(), 1u);
    const auto& book = books[0];
    EXPECT_EQ(book->valueForKey("pages"), Value(-32768));
    EXPECT_EQ(book->valueForKey("isbn"), Value(int64_t(9'780'000'000'000)));
    EXPECT_TRUE(book->valueForKey("available").isBool());
    EXPECT_EQ(book->valueForKey("published"), Value(published));
    EXPECT_TRUE(book->valueForKey("cover").isData());
    EXPECT_EQ(book->valueForKey("extra").get("&t"), Value("event"));
    EXPECT_EQ(book->valueForKey("extra").get("&ec").count(), 2u);
    EXPECT_TRUE(book->valueForKey("price").isReal());
}

TEST_F(StoreTest, ValuesOfTheWrongKindAreRefused) {
    auto context = openContext();
    auto book = insert(*context, "Book", {{"title", "t"}});
    struct Case {
        const char* key;
        Value value;
        int64_t code;
    };
    const Case cases[] = {
        {"title", 5, kObjectStoreValidationValueError},
        {"pages", 40000, kObjectStoreNumberTooLargeError},
        {"copies", int64_t(1) << 40, kObjectStoreNumberTooLargeError},
        {"pages", 1.5, kObjectStoreValidationValueError},
        {"pages", "12", kObjectStoreValidationValueError},
        {"published", 3.0, kObjectStoreValidationValueError},
        {"cover", "bytes", kObjectStoreValidationValueError},
        {"author", "someone", kObjectStoreValidationValueError},
        {"shelves", Value::makeArray({book}), kObjectStoreValidationValueError},
    };
    for (const auto& test : cases) {
        Value value = test.value;
        ErrorPtr error;
        EXPECT_FALSE(book->validateValue(value, test.key, &error)) << test.key << " " << test.value;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), test.code) << test.key;
        EXPECT_EQ(error->userInfoValue(kObjectStoreValidationKeyErrorKey), Value(test.key));
        EXPECT_THROW(book->setValueForKey(test.value, test.key), Exception) << test.key;
    }
    Value whole = 7.0;
    EXPECT_TRUE(book->validateValue(whole, "pages"));
    EXPECT_TRUE(whole.isInteger());
    EXPECT_THROW(book->setValueForKey(1, "noSuchKey"), Exception);
    EXPECT_THROW(book->valueForKey("noSuchKey"), Exception);
}

TEST_F(StoreTest, FetchSortsLimitsAndSeesUnsavedChanges) {
    auto context = openContext();
    const char* titles[] = {"delta", "alpha", "echo", "charlie", "bravo"};
    int pages = 500;
    for (const char* title : titles)
        insert(*context, "Book", {{"title", title}, {"pages", pages -= 100}});
    // Not saved: the fetch and the count still see the objects.
    EXPECT_EQ(context->count({"Book"}).value_or(0), 5u);
    EXPECT_EQ(strings(fetchAll(*context, {"Book", {}, {{"title", true}}, 2, 1}), "title"),
              (std::vector<std::string>{"bravo", "charlie"}));
    EXPECT_EQ(strings(fetchAll(*context, {"Book", {}, {{"pages", false}}}), "title"),
              (std::vector<std::string>{"delta", "alpha", "echo", "charlie", "bravo"}));
    // No descriptor: insertion order.
    EXPECT_EQ(strings(fetchAll(*context, {"Book"}), "title"),
              (std::vector<std::string>{"delta", "alpha", "echo", "charlie", "bravo"}));
    EXPECT_EQ(context->count({"Book", {}, {}, 3, 4}).value_or(0), 1u);
    // Nothing is in the file before the save.
    EXPECT_EQ(shell(path(), "SELECT count(*) FROM Book"), "0\n");
    ASSERT_TRUE(context->save());
    EXPECT_EQ(shell(path(), "SELECT group_concat(title) FROM (SELECT title FROM Book ORDER BY pages)"),
              "bravo,charlie,echo,alpha,delta\n");
}

TEST_F(StoreTest, LimitsAndOffsetsAroundTheNumberOfObjectsSavedOrNot) {
    auto context = openContext();
    for (int i = 0; i < 5; ++i)
        insert(*context, "Book", {{"title", std::string(1, char('a' + i))}, {"pages", i}});
    const size_t huge = SIZE_MAX;
    const struct {
        size_t limit, offset, found;
    } rows[] = {
        {0, 0, 5},    {4, 0, 4}, {5, 0, 5}, {6, 0, 5}, {huge, 0, 5}, // limits (0: none) around the five objects
        {0, 4, 1},    {0, 5, 0}, {0, 6, 0}, {0, huge, 0},            // offsets around them
        {2, 4, 1},    {1, 0, 1}, {huge, huge, 0},
    };
    for (const bool saved : {false, true}) {
        if (saved) {
            ASSERT_TRUE(context->save());
        }
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << (saved ? "saved" : "unsaved") << ", limit " << row.limit << ", offset "
                                            << row.offset);
            const FetchRequest request{"Book", {}, {{"pages", true}}, row.limit, row.offset};
            const auto titles = strings(fetchAll(*context, request), "title");
            ASSERT_EQ(titles.size(), row.found);
            if (row.found) {
                EXPECT_EQ(titles.front(), std::string(1, char('a' + std::min<size_t>(row.offset, 4))));
            }
            EXPECT_EQ(context->count(request), std::optional<size_t>(row.found));
        }
    }
}

TEST_F(StoreTest, PredicatesSelectTheRightObjectsWithBoundValues) {
    auto context = openContext();
    auto ann = insert(*context, "Author", {{"name", "Ann"}});
    const char* hostile = "x' OR 1=1; DROP TABLE Book; --";
    insert(*context, "Book",
           {{"title", "one"}, {"pages", 10}, {"published", Date::fromUnixTime(100)}, {"author", ann}});
    insert(*context, "Book", {{"title", "two"}, {"pages", 20}, {"available", true}});
    insert(*context, "Book", {{"title", "three"}, {"pages", 30}, {"published", Date::fromUnixTime(300)}});
    insert(*context, "Book", {{"title", hostile}});
    ASSERT_TRUE(context->save());

    struct Case {
        const char* what;
        Predicate predicate;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"equal", Predicate::equal("title", "two"), {"two"}},
        {"not equal keeps rows without a value",
         Predicate::compare("pages", Op::NotEqual, 20),
         {"one", "three", hostile}},
        {"less or equal", Predicate::compare("pages", Op::LessOrEqual, 20), {"one", "two"}},
        {"greater", Predicate::compare("pages", Op::Greater, 10), {"two", "three"}},
        {"date at or before",
         Predicate::compare("published", Op::LessOrEqual, Date::fromUnixTime(100)),
         {"one"}},
        {"nil", Predicate::isNil("published"), {"two", hostile}},
        {"not nil", Predicate::compare("published", Op::NotEqual, Value()), {"one", "three"}},
        {"ordered against nil", Predicate::compare("published", Op::Less, Value()), {}},
        {"nil or before",
         Predicate::any({Predicate::isNil("published"),
                         Predicate::compare("published", Op::LessOrEqual, Date::fromUnixTime(100))}),
         {"one", "two", hostile}},
        {"and",
         Predicate::all({Predicate::compare("pages", Op::GreaterOrEqual, 20),
                         Predicate::compare("pages", Op::Less, 30)}),
         {"two"}},
        {"not", Predicate::negation(Predicate::equal("title", "one")), {"two", "three", hostile}},
        {"in", Predicate::in("title", {"one", "three", "four"}), {"one", "three"}},
        {"in with nil", Predicate::in("pages", {10, Value()}), {"one", hostile}},
        {"empty in", Predicate::in("title", {}), {}},
        {"boolean", Predicate::equal("available", true), {"two"}},
        {"to-one object", Predicate::equal("author", ann), {"one"}},
        {"to-one identifier", Predicate::equal("author", ann->objectID()), {"one"}},
        {"to-one nil", Predicate::isNil("author"), {"two", "three", hostile}},
        {"hostile value matched literally", Predicate::equal("title", hostile), {hostile}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(strings(fetchAll(*context, {"Book", test.predicate}), "title"), test.titles)
            << test.what << ": " << test.predicate.description();
    }
    EXPECT_EQ(shell(path(), "SELECT count(*) FROM Book"), "4\n");

    const Predicate refused[] = {Predicate::equal("noSuchKey", 1), Predicate::equal("title\" OR 1=1 --", 1),
                                 Predicate::equal("extra", 1), Predicate::equal("shelves", Value()),
                                 Predicate::equal("pages", "ten")};
    for (const auto& predicate : refused) {
        ErrorPtr error;
        EXPECT_FALSE(context->fetch({"Book", predicate}, &error)) << predicate.description();
        ASSERT_TRUE(error);
        EXPECT_EQ(storeFailureOf(error), StoreFailure::Invalid) << predicate.description();
    }
    ErrorPtr error;
    EXPECT_FALSE(context->fetch({"Book", {}, {{"nope", true}}}, &error));
    EXPECT_FALSE(context->count({"Nobody"}, &error));
    EXPECT_EQ(error->code(), kObjectStoreInvalidRequestError);
}

TEST_F(StoreTest, PredicatesDescribeThemselves) {
    EXPECT_EQ(Predicate::any({Predicate::isNil("lastDispatchTime"),
                              Predicate::compare("lastDispatchTime", Op::LessOrEqual, 5)})
                  .description(),
              "lastDispatchTime == nil OR lastDispatchTime <= 5");
    EXPECT_EQ(Predicate::all({Predicate::equal("name", "Ann"), Predicate::in("age", {1, 2})}).description(),
              "name == \"Ann\" AND age IN {1, 2}");
    EXPECT_EQ(Predicate().description(), "TRUEPREDICATE");
}

TEST_F(StoreTest, IdentifiersArePermanentAndNeverReused) {
    auto context = openContext();
    auto first = insert(*context, "Author", {{"name", "first"}});
    auto second = insert(*context, "Author", {{"name", "second"}});
    const auto secondID = second->objectID();
    EXPECT_FALSE(first->objectID()->isEqual(*secondID));
    ASSERT_TRUE(context->save());
    // The same row gives the same object.
    EXPECT_EQ(context->existingObject(*secondID), second);
    EXPECT_EQ(fetchAll(*context, {"Author", Predicate::equal("name", "second")}).front(), second);

    context->deleteObject(second);
    ASSERT_TRUE(context->save());
    EXPECT_TRUE(second->isDeleted());
    ErrorPtr error;
    EXPECT_FALSE(context->existingObject(*secondID, &error));
    EXPECT_EQ(error->code(), kObjectStoreObjectNotFoundError);
    // The highest key was deleted; a new object still gets a new one.
    auto third = insert(*context, "Author", {{"name", "third"}});
    EXPECT_GT(third->objectID()->primaryKey(), secondID->primaryKey());
    ASSERT_TRUE(context->save());
    const auto thirdID = third->objectID();
    const auto firstID = first->objectID();
    first.reset(), second.reset(), third.reset();
    context.reset();

    auto reopened = openContext();
    auto found = reopened->existingObject(*thirdID, &error);
    ASSERT_TRUE(found) << error->description();
    EXPECT_EQ(found->valueForKey("name"), Value("third"));
    EXPECT_TRUE(reopened->existingObject(*firstID));
    EXPECT_FALSE(
        reopened->existingObject(ObjectID("another-store", "Author", firstID->primaryKey()), &error));
}

TEST_F(StoreTest, RelationshipsStayConsistentBothWays) {
    auto context = openContext();
    auto ann = insert(*context, "Author", {{"name", "Ann"}});
    auto bob = insert(*context, "Author", {{"name", "Bob"}});
    auto first = insert(*context, "Book", {{"title", "first"}});
    auto second = insert(*context, "Book", {{"title", "second"}});
    auto third = insert(*context, "Book", {{"title", "third"}});
    auto shelf = insert(*context, "Shelf", {{"label", "top"}});

    // Ordered to-many: the order given is kept, the inverse follows.
    ann->setValueForKey(Value::makeArray({third, first}), "books");
    EXPECT_EQ(first->valueForKey("author"), Value(ann));
    // Setting the to-one side moves the book between the authors' lists.
    second->setValueForKey(ann, "author");
    first->setValueForKey(bob, "author");
    EXPECT_EQ(strings(std::vector<ManagedObjectPtr>{ann->valueForKey("books").at(0).as<ManagedObject>(),
                                                    ann->valueForKey("books").at(1).as<ManagedObject>()},
                      "title"),
              (std::vector<std::string>{"third", "second"}));
    EXPECT_EQ(bob->valueForKey("books").count(), 1u);
    // Many-to-many.
    shelf->setValueForKey(Value::makeArray({first, second}), "books");
    EXPECT_EQ(second->valueForKey("shelves").at(0), Value(shelf));
    ASSERT_TRUE(context->save());
    EXPECT_EQ(
        shell(path(),
              "SELECT b.title, a.name FROM Book b LEFT JOIN Author a ON a._pk = b.author ORDER BY b._pk"),
        "first|Bob\nsecond|Ann\nthird|Ann\n");

    // Deleting nullifies the inverses.
    context->deleteObject(bob);
    EXPECT_TRUE(first->valueForKey("author").isNil());
    context->deleteObject(shelf);
    EXPECT_EQ(second->valueForKey("shelves").count(), 0u);
    ASSERT_TRUE(context->save());
    ann.reset(), bob.reset(), first.reset(), second.reset(), third.reset(), shelf.reset();
    context.reset();

    auto reopened = openContext();
    auto authors = fetchAll(*reopened, {"Author"});
    ASSERT_EQ(authors.size(), 1u);
    const Value books = authors[0]->valueForKey("books");
    ASSERT_EQ(books.count(), 2u);
    EXPECT_EQ(books.at(0).as<ManagedObject>()->valueForKey("title"), Value("third"));
    EXPECT_EQ(books.at(1).as<ManagedObject>()->valueForKey("title"), Value("second"));
    EXPECT_EQ(books.at(1).as<ManagedObject>()->valueForKey("author"), Value(authors[0]));
    auto loose = fetchAll(*reopened, {"Book", Predicate::equal("title", "first")});
    ASSERT_EQ(loose.size(), 1u);
    EXPECT_TRUE(loose[0]->valueForKey("author").isNil());
    EXPECT_EQ(reopened->count({"Shelf"}).value_or(9), 0u);
    EXPECT_EQ(shell(path(), "SELECT count(*) FROM _Book_shelves"), "0\n");
}

TEST_F(StoreTest, ASaveCommitsEverythingOrNothing) {
    auto context = openContext();
    insert(*context, "Author", {{"name", "kept"}});
    ASSERT_TRUE(context->save());

    // A mandatory value missing: nothing of the save reaches the file.
    insert(*context, "Author", {{"name", "second"}});
    auto nameless = insert(*context, "Author", {});
    ErrorPtr error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error->code(), kObjectStoreMissingMandatoryPropertyError);
    EXPECT_TRUE(context->hasChanges());

    // A value that cannot be written fails the save part-way through the writes.
    EntityDescription note{"Note", "", {{"body", AttributeType::Transformable}}};
    auto failing = std::make_shared<StoreValueTransformer>(*StoreValueTransformer::keyedArchive());
    failing->encode = [](const Value& value, ErrorPtr* error) -> std::optional<Data> {
        if (value.stringOr() == "unwritable") {
            *error = Error::withDescription("Test", 1, "cannot encode");
            return std::nullopt;
        }
        return dataFromString(value.stringOr());
    };
    note.attributes[0].transformer = failing;
    auto model = ObjectModel::make({note});
    auto notes = openContext(model, "notes.sql");
    insert(*notes, "Note", {{"body", "fine"}});
    auto bad = insert(*notes, "Note", {{"body", "unwritable"}});
    EXPECT_FALSE(notes->save(&error));
    EXPECT_EQ(error->domain(), "Test");
    EXPECT_EQ(shell(path("notes.sql"), "SELECT count(*) FROM Note"), "0\n");
    // The changes are still there: mend the value and save again.
    bad->setValueForKey("mended", "body");
    ASSERT_TRUE(notes->save(&error)) << error->description();
    EXPECT_EQ(shell(path("notes.sql"), "SELECT group_concat(CAST(body AS TEXT)) FROM Note"), "fine,mended\n");

    nameless->setValueForKey("third", "name");
    ASSERT_TRUE(context->save(&error)) << error->description();
    EXPECT_EQ(shell(path(), "SELECT group_concat(name) FROM Author"), "kept,second,third\n");
}

TEST_F(StoreTest, RollbackDropsUnsavedChanges) {
    auto context = openContext();
    auto kept = insert(*context, "Author", {{"name", "kept"}});
    ASSERT_TRUE(context->save());
    auto fresh = insert(*context, "Author", {{"name", "fresh"}});
    kept->setValueForKey("renamed", "name");
    EXPECT_TRUE(kept->isUpdated());
    EXPECT_EQ(context->count({"Author", Predicate::equal("name", "renamed")}).value_or(0), 1u);
    context->rollback();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(kept->valueForKey("name"), Value("kept"));
    EXPECT_TRUE(fresh->isDeleted());
    EXPECT_FALSE(fresh->context());
    EXPECT_EQ(strings(fetchAll(*context, {"Author"}), "name"), std::vector<std::string>{"kept"});

    // A deleted object comes back.
    context->deleteObject(kept);
    EXPECT_EQ(context->count({"Author"}).value_or(9), 0u);
    context->rollback();
    EXPECT_FALSE(kept->isDeleted());
    EXPECT_EQ(context->count({"Author"}).value_or(0), 1u);
    // An unsaved context that ends leaves the file as it was.
    insert(*context, "Author", {{"name", "dropped"}});
    auto store = context->store();
    EXPECT_THROW(ObjectContext::make(store), Exception);
    context.reset();
    EXPECT_TRUE(ObjectContext::make(store));
    EXPECT_EQ(shell(path(), "SELECT group_concat(name) FROM Author"), "kept\n");
}

// After a save the context holds no object that nothing else holds: what comes
// back is read from the file with its values. An object something holds stays
// the one object of its row, and a change not yet saved stays with its object
// when the caller lets go of it.
TEST_F(StoreTest, ObjectsLetGoOfAfterASaveComeBackWithTheirValues) {
    constexpr size_t kAuthors = 300;
    auto context = openContext();
    ManagedObjectPtr kept;
    std::weak_ptr<ManagedObject> dropped;
    for (size_t i = 0; i < kAuthors; ++i) {
        auto author = insert(*context, "Author", {{"name", Value("author " + std::to_string(i))}});
        if (i == 7)
            kept = author;
        if (i == 8)
            dropped = author;
    }
    ASSERT_TRUE(context->save());
    EXPECT_TRUE(dropped.expired());
    const auto keptID = kept->objectID();
    const auto byKey = [](std::vector<ManagedObjectPtr> objects) {
        std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) {
            return a->objectID()->primaryKey() < b->objectID()->primaryKey();
        });
        return objects;
    };
    auto authors = byKey(fetchAll(*context, {"Author"}));
    ASSERT_EQ(authors.size(), kAuthors);
    for (size_t i = 0; i < kAuthors; ++i)
        EXPECT_EQ(authors[i]->valueForKey("name"), Value("author " + std::to_string(i)));
    EXPECT_EQ(authors[7], kept);
    EXPECT_EQ(fetchAll(*context, {"Author", Predicate::equal("name", "author 8")}).front(), authors[8]);
    EXPECT_EQ(context->existingObject(*authors[8]->objectID()), authors[8]);
    EXPECT_EQ(byKey(fetchAll(*context, {"Author"})), authors);

    kept->setValueForKey("renamed", "name");
    const std::weak_ptr<ManagedObject> changed = kept;
    kept.reset();
    authors.clear();
    EXPECT_FALSE(changed.expired());
    auto found = context->existingObject(*keptID);
    ASSERT_TRUE(found);
    EXPECT_EQ(found, changed.lock());
    EXPECT_EQ(found->valueForKey("name"), Value("renamed"));
    EXPECT_TRUE(found->isUpdated());
    found.reset();
    ASSERT_TRUE(context->save());
    EXPECT_TRUE(changed.expired());
    EXPECT_EQ(shell(path(), "SELECT name FROM Author WHERE _pk = " + std::to_string(keptID->primaryKey())),
              "renamed\n");
    EXPECT_EQ(context->existingObject(*keptID)->valueForKey("name"), Value("renamed"));
    EXPECT_EQ(context->count({"Author"}).value_or(0), kAuthors);
}

// An object may outlive its context and store: its entity, values, identifier
// and description stay readable; it takes no new value.
TEST_F(StoreTest, AnObjectOutlivesItsContextAndStore) {
    ManagedObjectPtr book;
    {
        auto context = openContext();
        book = insert(*context, "Book", {{"title", "kept"}, {"pages", 12}});
        ASSERT_TRUE(context->save());
    }
    EXPECT_FALSE(book->context());
    EXPECT_EQ(book->entity().name, "Book");
    EXPECT_EQ(book->valueForKey("title"), Value("kept"));
    EXPECT_EQ(book->valueForKey("pages"), Value(12));
    EXPECT_EQ(book->objectID(), book->objectID());
    EXPECT_EQ(book->objectID()->entityName(), "Book");
    EXPECT_NE(book->description().find("title = kept;"), std::string::npos);
    EXPECT_THROW(book->setValueForKey("other", "title"), Exception);
}

// Book rows for insertRows(), the entity's attributes in order: title, pages, then nil up to "published".
std::vector<Value> bookRows(std::initializer_list<std::pair<Value, Value>> titlesAndPages) {
    const size_t width = libraryModel()->entityNamed("Book")->attributes.size();
    std::vector<Value> rows;
    for (const auto& [title, pages] : titlesAndPages) {
        rows.push_back(title);
        rows.push_back(pages);
        rows.resize(rows.size() + width - 2);
    }
    return rows;
}

TEST_F(StoreTest, RowsInsertedInBulkAreUnsavedChangesUntilTheSaveAndThenRowsLikeAnyOther) {
    auto context = openContext();
    auto author = insert(*context, "Author", {{"name", "kept"}});
    ASSERT_TRUE(context->save());
    std::vector<Value> rows = bookRows({{"one", 1}, {"two", 2.0}, {"three", 3}});
    ErrorPtr error;
    const std::optional<int64_t> first = context->insertRows("Book", rows, &error);
    ASSERT_TRUE(first) << error->description();
    const size_t width = rows.size() / 3;
    EXPECT_TRUE(rows[width + 1].isInteger()); // 2.0 normalized as setting it on an object would
    EXPECT_TRUE(context->hasChanges());
    // Seen by fetches before the save, not in the file.
    EXPECT_EQ(strings(fetchAll(*context, {"Book", {}, {{"pages", false}}}), "title"),
              (std::vector<std::string>{"three", "two", "one"}));
    EXPECT_EQ(shell(path(), "SELECT count(*) FROM Book"), "0\n");
    // Keys follow one another, and the objects drawn next come after them.
    auto fourth = insert(*context, "Book", {{"title", "four"}, {"author", author}});
    EXPECT_EQ(fourth->objectID()->primaryKey(), *first + 3);
    ASSERT_TRUE(context->save(&error)) << error->description();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(shell(path(), "SELECT _pk - " + std::to_string(*first) +
                                ", title, pages, ifnull(author, 'none') FROM Book ORDER BY _pk"),
              "0|one|1|none\n1|two|2|none\n2|three|3|none\n3|four||" +
                  std::to_string(author->objectID()->primaryKey()) + "\n");
    // The rows are objects like the others: found by identifier, deleted, gone.
    auto second = context->existingObject(ObjectID(context->store()->identifier(), "Book", *first + 1), &error);
    ASSERT_TRUE(second) << error->description();
    EXPECT_EQ(second->valueForKey("title"), Value("two"));
    EXPECT_EQ(second->valueForKey("shelves").count(), 0u);
    context->deleteObject(second);
    ASSERT_TRUE(context->save());
    EXPECT_EQ(shell(path(), "SELECT group_concat(title) FROM (SELECT title FROM Book ORDER BY _pk)"),
              "one,three,four\n");
}

TEST_F(StoreTest, ALargeBulkKeepsEveryRowWithItsOwnKeyAndValues) {
    // More rows than one statement writes, and a remainder of odd size.
    constexpr int kRows = 71;
    auto context = openContext();
    std::vector<Value> rows;
    for (int i = 0; i < kRows; ++i) {
        std::vector<Value> row = bookRows({{"t" + std::to_string(i), i}});
        rows.insert(rows.end(), row.begin(), row.end());
    }
    ErrorPtr error;
    const std::optional<int64_t> first = context->insertRows("Book", rows, &error);
    ASSERT_TRUE(first) << error->description();
    ASSERT_TRUE(context->save(&error)) << error->description();
    const std::string offset = "(_pk - " + std::to_string(*first) + ")";
    EXPECT_EQ(shell(path(), "SELECT count(*), sum(pages = " + offset + "), sum(title = 't' || " + offset +
                                "), min(_pk) = " + std::to_string(*first) + " FROM Book"),
              "71|71|71|1\n");
}

// Keys a multiple of a power of two apart crowd one place of the context's
// table of objects: fetched again, deleted in part, each row keeps its one object.
TEST_F(StoreTest, ObjectsWhoseKeysCrowdTogetherKeepTheirIdentity) {
    constexpr int kStride = 128;
    constexpr size_t kCrowd = 80;
    auto context = openContext();
    std::vector<Value> rows;
    for (int key = 1; key <= kStride * static_cast<int>(kCrowd); ++key) {
        std::vector<Value> row = bookRows({{"t" + std::to_string(key), key % kStride}});
        rows.insert(rows.end(), row.begin(), row.end());
    }
    ErrorPtr error;
    ASSERT_EQ(context->insertRows("Book", rows, &error).value_or(0), 1) << (error ? error->description() : "");
    ASSERT_TRUE(context->save(&error)) << error->description();
    const FetchRequest crowdRequest{"Book", Predicate::equal("pages", 0)};
    const auto crowd = fetchAll(*context, crowdRequest);
    ASSERT_EQ(crowd.size(), kCrowd);
    for (const auto& book : crowd) {
        const int64_t key = book->objectID()->primaryKey();
        EXPECT_EQ(key % kStride, 0);
        EXPECT_EQ(book->valueForKey("title"), Value("t" + std::to_string(key)));
        EXPECT_EQ(context->existingObject(*book->objectID()), book);
    }
    EXPECT_EQ(fetchAll(*context, crowdRequest), crowd);

    for (size_t i = 0; i < kCrowd; i += 3)
        context->deleteObject(crowd[i]);
    ASSERT_TRUE(context->save(&error)) << error->description();
    const auto rest = fetchAll(*context, crowdRequest);
    EXPECT_EQ(rest.size(), kCrowd - (kCrowd + 2) / 3);
    for (const auto& book : rest)
        EXPECT_NE(std::find(crowd.begin(), crowd.end(), book), crowd.end());
    EXPECT_EQ(context->count({"Book"}).value_or(0), kStride * kCrowd - (kCrowd + 2) / 3);
}

TEST_F(StoreTest, ABulkWithOneValueThatDoesNotFitWritesNothing) {
    auto context = openContext();
    struct Case {
        const char* what;
        std::vector<Value> rows;
        int64_t code;
    };
    std::vector<Value> ragged = bookRows({{"one", 1}});
    ragged.pop_back();
    const Case cases[] = {
        {"a string for a number", bookRows({{"one", 1}, {"two", "2"}}), kObjectStoreValidationValueError},
        {"a number too large", bookRows({{"one", 1}, {"two", 40000}}), kObjectStoreNumberTooLargeError},
        {"a required value missing", bookRows({{"one", 1}, {Value(), 2}}), kObjectStoreMissingMandatoryPropertyError},
        {"values that are no whole rows", ragged, kObjectStoreInvalidRequestError},
        {"no values at all", {}, kObjectStoreInvalidRequestError},
    };
    for (Case test : cases) {
        ErrorPtr error;
        EXPECT_FALSE(context->insertRows("Book", test.rows, &error)) << test.what;
        ASSERT_TRUE(error) << test.what;
        EXPECT_EQ(error->code(), test.code) << test.what;
        EXPECT_FALSE(context->hasChanges()) << test.what;
        EXPECT_EQ(context->count({"Book"}).value_or(9), 0u) << test.what;
    }
    ErrorPtr error;
    EXPECT_FALSE(context->insertRows("Nothing", {}, &error));
    EXPECT_EQ(error->code(), kObjectStoreInvalidRequestError);
    std::vector<Value> fine = bookRows({{"fine", 1}});
    ASSERT_TRUE(context->insertRows("Book", fine));
    ASSERT_TRUE(context->save());
    EXPECT_EQ(shell(path(), "SELECT group_concat(title) FROM Book"), "fine\n");
}

TEST_F(StoreTest, BulkRowsUndoneByAFailedWriteFailTheSaveUntilRolledBack) {
    // A value whose encoding fails part-way through a bulk: the engine's transaction is undone,
    // and with it the rows of an earlier bulk that no save committed yet.
    EntityDescription note{"Note", "", {{"body", AttributeType::Transformable}}};
    auto failing = std::make_shared<StoreValueTransformer>(*StoreValueTransformer::keyedArchive());
    failing->encode = [](const Value& value, ErrorPtr* error) -> std::optional<Data> {
        if (value.stringOr() == "unwritable") {
            if (error)
                *error = Error::withDescription("Test", 1, "cannot encode");
            return std::nullopt;
        }
        return dataFromString(value.stringOr());
    };
    note.attributes[0].transformer = failing;
    auto notes = openContext(ObjectModel::make({note}), "notes.sql");
    const auto bodies = [&] { return shell(path("notes.sql"), "SELECT group_concat(CAST(body AS TEXT)) FROM Note"); };
    std::vector<Value> saved = {"saved"};
    ASSERT_TRUE(notes->insertRows("Note", saved));
    ASSERT_TRUE(notes->save());

    std::vector<Value> earlier = {"earlier"};
    ASSERT_TRUE(notes->insertRows("Note", earlier));
    std::vector<Value> failed = {"fine", "unwritable"};
    ErrorPtr error;
    EXPECT_FALSE(notes->insertRows("Note", failed, &error));
    EXPECT_EQ(error->domain(), "Test");
    EXPECT_EQ(notes->count({"Note"}).value_or(0), 1u); // "earlier" is gone with the transaction
    EXPECT_TRUE(notes->hasChanges());
    // A save must not pass for having stored "earlier": it fails until the caller rolls back.
    EXPECT_FALSE(notes->save(&error));
    EXPECT_EQ(error->code(), kObjectStoreUnsavedRowsLostError);
    std::vector<Value> later = {"later"};
    ASSERT_TRUE(notes->insertRows("Note", later));
    EXPECT_FALSE(notes->save(&error));
    EXPECT_EQ(error->code(), kObjectStoreUnsavedRowsLostError);
    EXPECT_EQ(bodies(), "saved\n");

    notes->rollback();
    EXPECT_FALSE(notes->hasChanges());
    std::vector<Value> again = {"earlier", "later"};
    ASSERT_TRUE(notes->insertRows("Note", again));
    ASSERT_TRUE(notes->save(&error)) << error->description();
    EXPECT_EQ(bodies(), "saved,earlier,later\n");

    // A bulk that fails with no earlier one unsaved loses nothing: saving goes on.
    std::vector<Value> alone = {"unwritable"};
    EXPECT_FALSE(notes->insertRows("Note", alone));
    EXPECT_FALSE(notes->hasChanges());
    EXPECT_TRUE(notes->save());

    // rollback() drops bulk rows like any other unsaved change.
    std::vector<Value> dropped = {"dropped"};
    ASSERT_TRUE(notes->insertRows("Note", dropped));
    notes->rollback();
    EXPECT_TRUE(notes->save());
    EXPECT_EQ(bodies(), "saved,earlier,later\n");
}

// Out of disk space, on a small file system of the test's own (a tmpfs in a
// user and mount namespace): the save fails as a whole, says the disk is
// full, keeps its changes, and succeeds once there is room.
TEST_F(StoreTest, ASaveThatRunsOutOfSpaceLosesNothing) {
    const std::string mountPoint = path("small");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto writeFile = [](const char* file, const std::string& text) { std::ofstream(file) << text; };
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            _exit(77);
        writeFile("/proc/self/setgroups", "deny");
        writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        if (mount("none", mountPoint.c_str(), "tmpfs", 0, "size=512k") != 0)
            _exit(77);
        const std::string filler = mountPoint + "/filler";
        writeFile(filler.c_str(), std::string(350 * 1024, 'f'));
        const std::string file = mountPoint + "/library.sql";
        auto store = PersistentStore::open(file, libraryModel());
        if (!store)
            _exit(1);
        auto context = ObjectContext::make(store);
        insert(*context, "Author", {{"name", "committed"}});
        if (!context->save())
            _exit(2);
        for (int i = 0; i < 100; ++i)
            insert(*context, "Author", {{"name", std::string(600, 'x') + std::to_string(i)}});
        ErrorPtr error;
        if (context->save(&error))
            _exit(3);
        if (storeFailureOf(error) != StoreFailure::Full)
            _exit(4);
        if (!context->hasChanges() || shell(file, "SELECT count(*) FROM Author") != "1\n")
            _exit(5);
        std::remove(filler.c_str());
        if (!context->save(&error))
            _exit(6);
        _exit(shell(file, "SELECT count(*) FROM Author") == "101\n" &&
                      shell(file, "PRAGMA integrity_check") == "ok\n"
                  ? 0
                  : 7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no user and mount namespaces here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace storetest
