/*
 * Builds a three-entity library model, opens stores on files in a directory that belongs to one
 * test, and wraps inserting and fetching so that an error turns into a test failure carrying its
 * description. A test derives from StoreTest, calls openContext, which opens the store and hands
 * it to a new context, and then passes that context to insert and fetchAll. Inserted objects stay
 * unsaved until the test itself calls save. Opening the same name again reaches the same file,
 * which is how a test can look at what was really written.
 */
#pragma once
// Shared pieces of the object-store tests: a scratch directory, a model with
// every attribute type and both kinds of relationship, and the sqlite3 shell
// as an independent reader of the files.

#include "platform/store/ObjectContext.h"
#include "platform/store/PersistentStore.h"
#include "platform/store/StoreError.h"
#include "platform_foundation/Shell.h"
#include "platform_foundation/TempDirectory.h"

#include <gtest/gtest.h>

#include <string>

namespace storetest {

using namespace platform;

// Library: Author <->> Book (to-many, ordered, inverse to-one "author"),
// Book <<->> Shelf (many-to-many), every attribute type on Book.
inline ObjectModelPtr libraryModel() {
    EntityDescription author;
    author.name = "Author";
    author.attributes = {{"name", AttributeType::String, true, false}};
    // Each relationship names its opposite on the other entity: books here points back to author
    // on Book, and that one points back to books. Rename one side and the other has to follow.
    author.relationships = {{"books", "Book", "author", true, true}};

    EntityDescription book;
    book.name = "Book";
    book.attributes = {
        {"title", AttributeType::String, true, false},
        {"pages", AttributeType::Integer16},
        {"copies", AttributeType::Integer32},
        {"isbn", AttributeType::Integer64},
        {"price", AttributeType::Double},
        {"available", AttributeType::Boolean},
        {"published", AttributeType::Date, true},
        {"cover", AttributeType::BinaryData},
        {"extra", AttributeType::Transformable, false, true, "NSDictionary"},
    };
    // With no flags after the inverse, author is a to-one relationship. The true after the inverse
    // of shelves makes that one to-many.
    book.relationships = {{"author", "Author", "books"}, {"shelves", "Shelf", "books", true}};

    EntityDescription shelf;
    shelf.name = "Shelf";
    shelf.attributes = {{"label", AttributeType::String}};
    shelf.relationships = {{"books", "Book", "shelves", true}};

    ErrorPtr error;
    auto model = ObjectModel::make({author, book, shelf}, &error);
    // This check does not end the test, as a function that returns a value cannot use the ASSERT
    // macros. On failure the caller gets a null model.
    EXPECT_TRUE(model) << (error ? error->description() : "");
    return model;
}

// The sqlite3 shell's output for SQL run on a file (read-only).
inline std::string shell(const std::string& path, const std::string& sql) {
    // The SQL sits in double quotes inside the command, so string literals in it need single
    // quotes, and the system shell would still expand a dollar sign or a backtick. Error output is
    // merged in, so a complaint from sqlite3 shows up in the compared text.
    return testsupport::runCommand("sqlite3 -readonly '" + path + "' \"" + sql + "\" 2>&1")
        .value_or("<sqlite3 failed>");
}

class StoreTest : public ::testing::Test {
protected:
    std::string path(const std::string& name = "library.sql") const { return directory_.file(name); }

    PersistentStorePtr openStore(ObjectModelPtr model, const std::string& name = "library.sql",
                                 StoreOptions options = {}) {
        ErrorPtr error;
        auto store = PersistentStore::open(path(name), std::move(model), &error, options);
        // A failed open is recorded and the null store is still returned, so callers have to check
        // the result before using it.
        EXPECT_TRUE(store) << (error ? error->description() : "");
        return store;
    }

    ObjectContextPtr openContext(ObjectModelPtr model = libraryModel(),
                                 const std::string& name = "library.sql") {
        auto store = openStore(std::move(model), name);
        // A store that failed to open yields a null context, which is why tests assert on the
        // context first.
        return store ? ObjectContext::make(store) : nullptr;
    }

    static ManagedObjectPtr insert(ObjectContext& context, const std::string& entity,
                                   std::initializer_list<std::pair<const char*, Value>> values) {
        ErrorPtr error;
        auto object = context.insertObject(entity, &error);
        EXPECT_TRUE(object) << (error ? error->description() : "");
        // Values go in one by one through key-value access, in the order given. The setter takes
        // the value first and the key second, the reverse of the pairs in the list.
        for (const auto& [key, value] : values)
            object->setValueForKey(value, key);
        return object;
    }

    static std::vector<ManagedObjectPtr> fetchAll(ObjectContext& context, FetchRequest request) {
        ErrorPtr error;
        auto objects = context.fetch(request, &error);
        EXPECT_TRUE(objects) << (error ? error->description() : "");
        // A failed fetch has already been recorded as a failure above, so an empty list is enough
        // for the caller to carry on with.
        return objects.value_or(std::vector<ManagedObjectPtr>{});
    }

    static std::vector<std::string> strings(const std::vector<ManagedObjectPtr>& objects,
                                            const std::string& key) {
        std::vector<std::string> out;
        for (const auto& object : objects)
            out.push_back(object->valueForKey(key).stringOr("<nil>"));
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so tests share no files. As a member
    // of the base class it is destroyed after the members of derived fixtures, so a context held
    // there is gone before the directory is.
    testsupport::TempDirectory directory_;
};

} // namespace storetest
