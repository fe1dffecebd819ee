// The managed-object adapter: model graphs written into an object store and
// read back, each object converted once, and every error it reports.

#include "CLDCore/Serialization/CLDMapManagedObjectAdapter.h"
#include "CLDCore/Serialization/CLDModelUtility.h"
#include "platform/foundation/Exception.h"
#include "platform_foundation/TempDirectory.h"

#include <gtest/gtest.h>

using platform::ErrorPtr;
using platform::ManagedObjectPtr;
using platform::Value;

namespace {

// Writes model graphs through CLDMapManagedObjectAdapter into a store file, reads them back, and
// checks the results and the errors reported. describeStorage registers the entity, store keys,
// member classes and uniquing keys the adapter works from, and libraryModel declares the entities
// those names are matched against, so the two have to change together. The fixture registers the
// descriptions before it opens a store in its own temporary directory, and its tests work on the
// shared context_. StoreAuthor and StoreBook are the working pair, linked in both directions; the
// other model classes carry descriptions that make one step fail. The last test uses no store and
// only converts between wire dictionaries and models.
class StoreAuthor : public CLDModel {
public:
    Value name;
    Value homepage;
    Value books;
    CLD_MODEL_DECLARE(StoreAuthor)
};

class StoreBook : public CLDModel {
public:
    Value title;
    // A plain 64-bit integer here, while the store's pageCount is Integer32; the values the tests
    // write, such as 100, fit both.
    int64_t pages = 0;
    Value author;
    Value tags; // not stored
    CLD_MODEL_DECLARE(StoreBook)
};

// Classes whose descriptions are wrong in one way each.
class UnchosenModel : public CLDModel {
public:
    Value name;
    CLD_MODEL_DECLARE(UnchosenModel)
};
// Described with the entity "Nowhere", which libraryModel does not declare, so writing fails when
// the managed object is to be created.
class UnknownEntityModel : public CLDModel {
public:
    Value name;
    CLD_MODEL_DECLARE(UnknownEntityModel)
};
// Maps name to the store key "fullName", which the Author entity lacks. The fault shows in both
// directions, so the failure table uses this class once for reading and once for writing.
class WrongStoreKeyModel : public CLDModel {
public:
    Value name;
    CLD_MODEL_DECLARE(WrongStoreKeyModel)
};
// Its mapping starts from "nickname", which is not a property of the class. The store key on the
// other side, "name", does exist on Author, so only the property side is wrong.
class IllegalMappingModel : public CLDModel {
public:
    Value name;
    CLD_MODEL_DECLARE(IllegalMappingModel)
};
class BadUniquingModel : public CLDModel {
public:
    Value name;
    // A Value and not an integer, unlike StoreBook::pages, so that a test can put a string here
    // and carry it as far as the uniquing fetch.
    Value pages;
    CLD_MODEL_DECLARE(BadUniquingModel)
};
// Its author property has the same name as a relationship of the Book entity, but its description
// names no model class for that relationship. Reading it throws instead of filling in an error.
class NoMemberClassModel : public CLDModel {
public:
    Value title;
    Value author;
    CLD_MODEL_DECLARE(NoMemberClassModel)
};

CLD_MODEL_DEFINE(StoreAuthor, CLDModel, [](CLDModelClassBuilder<StoreAuthor>& c) {
    c.property("name", &StoreAuthor::name, "String");
    c.property("homepage", &StoreAuthor::homepage, "String");
    c.property("books", &StoreAuthor::books, "Array");
})
CLD_MODEL_DEFINE(StoreBook, CLDModel, [](CLDModelClassBuilder<StoreBook>& c) {
    c.property("title", &StoreBook::title, "String");
    c.property("pages", &StoreBook::pages);
    c.property("author", &StoreBook::author);
    c.property("tags", &StoreBook::tags);
})
CLD_MODEL_DEFINE(UnchosenModel, CLDModel, [](auto& c) { c.property("name", &UnchosenModel::name); })
CLD_MODEL_DEFINE(UnknownEntityModel, CLDModel, [](auto& c) { c.property("name", &UnknownEntityModel::name); })
CLD_MODEL_DEFINE(WrongStoreKeyModel, CLDModel, [](auto& c) { c.property("name", &WrongStoreKeyModel::name); })
CLD_MODEL_DEFINE(IllegalMappingModel, CLDModel,
                 [](auto& c) { c.property("name", &IllegalMappingModel::name); })
CLD_MODEL_DEFINE(BadUniquingModel, CLDModel, [](auto& c) {
    c.property("name", &BadUniquingModel::name);
    c.property("pages", &BadUniquingModel::pages);
})
CLD_MODEL_DEFINE(NoMemberClassModel, CLDModel, [](auto& c) {
    c.property("title", &NoMemberClassModel::title);
    c.property("author", &NoMemberClassModel::author);
})

int mergedKeys = 0;

void describeStorage() {
    // The initializer of a function-local static runs once per process, so SetUp can call this
    // before each test and the descriptions are still registered a single time.
    static const bool once = [] {
        CLDMapManagedObjectSerializing author;
        author.managedObjectEntityName = [] { return "Author"; };
        author.managedObjectKeysByPropertyKey = [] {
            // Only keys that differ from the property name need an entry: name and books are
            // absent and keep their own names. The number of entries matters too, because the
            // uniquing test expects one merge call per entry.
            return Value::makeDictionary({{"homepage", "homepageText"}});
        };
        author.relationshipModelClassesByPropertyKey = [] {
            return std::map<std::string, const CLDModelClass*>{{"books", &StoreBook::modelClass()}};
        };
        // A stored Author with the same name is reused on writing. With this key two models named
        // "bob" end up as one object.
        author.propertyKeysForManagedObjectUniquing = [] { return std::set<std::string>{"name"}; };
        // Only counts the calls and leaves the model as it is, so a test can tell that merging
        // took place without the model's values changing under it.
        author.mergeValueForKey = [](CLDMapModel&, const std::string&, const ManagedObjectPtr&) {
            ++mergedKeys;
        };
        // Homepages are stored without their scheme.
        author.keyEntityAttributeTransformers["homepage"] = [] {
            return CLDMapValueTransformer::reversibleTransformerWithForwardBlock(
                [](const Value& v) { return v.isString() ? Value(v.stringOr().substr(8)) : v; },
                [](const Value& v) { return v.isString() ? Value("https://" + v.stringOr()) : v; });
        };
        cldmap_setManagedObjectSerializing(StoreAuthor::modelClass(), author);

        CLDMapManagedObjectSerializing book;
        book.managedObjectEntityName = [] { return "Book"; };
        book.managedObjectKeysByPropertyKey = [] {
            // Three cases meet in this map: pages is renamed, tags is mapped to null and thereby
            // kept out of the store, and title is missing and so keeps its own name.
            return Value::makeDictionary({{"pages", "pageCount"}, {"tags", Value::null()}});
        };
        book.relationshipModelClassesByPropertyKey = [] {
            return std::map<std::string, const CLDModelClass*>{{"author", &StoreAuthor::modelClass()}};
        };
        cldmap_setManagedObjectSerializing(StoreBook::modelClass(), book);

        // Builds a description with only an entity and a key map. The lambdas outlive this
        // function, so keys is captured by value; entity is captured as a pointer, which holds
        // only because the callers pass string literals.
        auto simple = [](const char* entity, Value keys) {
            CLDMapManagedObjectSerializing s;
            s.managedObjectEntityName = [entity] { return std::string(entity); };
            s.managedObjectKeysByPropertyKey = [keys] { return keys; };
            return s;
        };
        // Entity and keys are valid here. Only the class chooser, which returns null for any
        // object, stops the read, so the error must come from that step.
        auto unchosen = simple("Author", Value::makeDictionary());
        unchosen.classForDeserializingManagedObject = [](const ManagedObjectPtr&) -> const CLDModelClass* {
            return nullptr;
        };
        cldmap_setManagedObjectSerializing(UnchosenModel::modelClass(), unchosen);
        cldmap_setManagedObjectSerializing(UnknownEntityModel::modelClass(),
                                           simple("Nowhere", Value::makeDictionary()));
        cldmap_setManagedObjectSerializing(WrongStoreKeyModel::modelClass(),
                                           simple("Author", Value::makeDictionary({{"name", "fullName"}})));
        cldmap_setManagedObjectSerializing(IllegalMappingModel::modelClass(),
                                           simple("Author", Value::makeDictionary({{"nickname", "name"}})));
        // Both store keys exist on Book, so the mapping passes. Uniquing on pages then makes the
        // adapter compare pageCount, an integer attribute, with whatever the model holds, and a
        // string there makes the fetch fail.
        auto badUniquing = simple("Book", Value::makeDictionary({{"name", "title"}, {"pages", "pageCount"}}));
        badUniquing.propertyKeysForManagedObjectUniquing = [] { return std::set<std::string>{"pages"}; };
        cldmap_setManagedObjectSerializing(BadUniquingModel::modelClass(), badUniquing);
        cldmap_setManagedObjectSerializing(NoMemberClassModel::modelClass(),
                                           simple("Book", Value::makeDictionary()));
        return true;
    }();
    (void)once;
}

// The schema behind the descriptions. The relationships name each other as inverses, books on
// Author and author on Book, with books as the to-many side. Renaming an attribute here also means
// changing the key maps in describeStorage and the reason texts the tests compare.
platform::ObjectModelPtr libraryModel() {
    using platform::AttributeType;
    platform::EntityDescription author{
        "Author",
        "",
        {{"name", AttributeType::String, true, false}, {"homepageText", AttributeType::String}}};
    author.relationships = {{"books", "Book", "author", true, true}};
    platform::EntityDescription book{
        "Book",
        "",
        {{"title", AttributeType::String, false, false}, {"pageCount", AttributeType::Integer32}}};
    book.relationships = {{"author", "Author", "books"}};
    return platform::ObjectModel::make({author, book});
}

class ManagedObjectAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        describeStorage();
        context_ = open();
    }

    // Opens the same file on each call, so a second call within a test gives a new context that
    // sees what was saved before. Returns null when the store cannot be opened.
    platform::ObjectContextPtr open() {
        auto store = platform::PersistentStore::open(directory_.file("graph.sql"), libraryModel());
        return store ? platform::ObjectContext::make(store) : nullptr;
    }

    // Returns an author with two books that each hold the author again. These are owning
    // references in a ring, so the caller has to clear each book's author when done or the graph
    // is never freed.
    std::shared_ptr<StoreAuthor> authorWithBooks(const std::string& name) {
        auto author = std::make_shared<StoreAuthor>();
        author->name = name;
        author->homepage = "https://" + name + ".test";
        Value books = Value::makeArray();
        for (const char* title : {"First", "Second"}) {
            auto book = std::make_shared<StoreBook>();
            book->title = title;
            book->pages = 100;
            book->author = Value(author); // a cycle back to the author
            book->tags = Value::makeArray({"kept off the store"});
            books.append(Value(book));
        }
        author->books = books;
        return author;
    }

    // A failed count becomes 999, a number no test expects, so it shows up as a mismatch instead
    // of passing for an empty entity.
    size_t count(const std::string& entity) { return context_->count({entity}).value_or(999); }

    // Declared before context_ and therefore destroyed after it: the context goes first, and the
    // directory holding its file afterwards.
    testsupport::TempDirectory directory_;
    platform::ObjectContextPtr context_;
};

TEST_F(ManagedObjectAdapterTest, AGraphIsWrittenAndReadBackWithEachObjectOnce) {
    auto author = authorWithBooks("ann");
    ErrorPtr error;
    auto stored = CLDMapManagedObjectAdapter::managedObjectFromModel(author, *context_, &error);
    ASSERT_TRUE(stored) << error->description();
    // The cycle author -> book -> author made one object per model.
    EXPECT_EQ(count("Author"), 1u);
    EXPECT_EQ(count("Book"), 2u);
    EXPECT_EQ(stored->valueForKey("homepageText"), Value("ann.test"));
    const Value books = stored->valueForKey("books");
    ASSERT_EQ(books.count(), 2u);
    EXPECT_EQ(books.at(1).as<platform::ManagedObject>()->valueForKey("pageCount"), Value(100));
    EXPECT_EQ(books.at(0).as<platform::ManagedObject>()->valueForKey("author"), Value(stored));
    ASSERT_TRUE(context_->save(&error)) << error->description();
    // Dropping the object and replacing the context makes the following read start from the saved
    // file and not from objects still in memory.
    stored.reset();
    context_ = open();

    auto authors = context_->fetch({"Author"});
    ASSERT_TRUE(authors && authors->size() == 1);
    auto model = std::dynamic_pointer_cast<StoreAuthor>(
        CLDMapManagedObjectAdapter::modelOfClass(StoreAuthor::modelClass(), authors->front(), &error));
    ASSERT_TRUE(model) << error->description();
    EXPECT_EQ(model->name, Value("ann"));
    EXPECT_EQ(model->homepage, Value("https://ann.test"));
    ASSERT_EQ(model->books.count(), 2u);
    // Both books have 100 pages, so the title is what shows that the order of the list survived
    // the save.
    auto first = model->books.at(0).as<StoreBook>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, Value("First"));
    EXPECT_EQ(first->pages, 100);
    // The book's author is the very model being read, not a second copy.
    EXPECT_EQ(first->author.as<StoreAuthor>(), model);
    EXPECT_TRUE(first->tags.isNil());
    // Break the model cycle so that the test does not leak it.
    for (const auto& book : *model->books.asArray())
        book.as<StoreBook>()->author = Value();
    // The graph built at the start has a ring of its own, separate from the one read back, and
    // needs the same treatment.
    for (const auto& book : *author->books.asArray())
        book.as<StoreBook>()->author = Value();
}

TEST_F(ManagedObjectAdapterTest, UniquingFindsTheStoredObjectAndMergesIntoTheModel) {
    auto first = std::make_shared<StoreAuthor>();
    first->name = "bob";
    first->homepage = "https://bob.test";
    // Written but not saved, so the second write has to find its match among the context's unsaved
    // objects.
    ASSERT_TRUE(CLDMapManagedObjectAdapter::managedObjectFromModel(first, *context_));
    auto again = std::make_shared<StoreAuthor>();
    again->name = "bob";
    again->homepage = "https://bob.example";
    // The counter is shared by the whole process and other writes may have raised it, so it is
    // reset right before the write being measured.
    mergedKeys = 0;
    ErrorPtr error;
    auto stored = CLDMapManagedObjectAdapter::managedObjectFromModel(again, *context_, &error);
    ASSERT_TRUE(stored) << error->description();
    EXPECT_EQ(count("Author"), 1u);
    EXPECT_EQ(mergedKeys, 1); // once per entry of the store-key map
    // The merge hook changes nothing, so the second model's homepage is written over the stored
    // "bob.test".
    EXPECT_EQ(stored->valueForKey("homepageText"), Value("bob.example"));
}

TEST_F(ManagedObjectAdapterTest, AFailedWriteLeavesAnExistingObjectAsItWas) {
    auto kept = std::make_shared<StoreAuthor>();
    kept->name = "cy";
    kept->homepage = "https://cy.test";
    ASSERT_TRUE(CLDMapManagedObjectAdapter::managedObjectFromModel(kept, *context_));
    // Saved first, so that the failing write meets an object that already has a settled state to
    // return to.
    ASSERT_TRUE(context_->save());

    auto broken = std::make_shared<StoreAuthor>();
    broken->name = "cy";
    // A valid change next to an invalid one: the name finds the stored author, the new homepage
    // could be written, and books then fails. The old homepage must still be there afterwards,
    // whichever property is handled first.
    broken->homepage = "https://changed.test";
    broken->books = "not a list";
    ErrorPtr error;
    EXPECT_FALSE(CLDMapManagedObjectAdapter::managedObjectFromModel(broken, *context_, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), CLDMapManagedObjectAdapterErrorUnsupportedRelationshipClass);
    auto authors = context_->fetch({"Author"});
    ASSERT_TRUE(authors && authors->size() == 1);
    EXPECT_EQ(authors->front()->valueForKey("homepageText"), Value("cy.test"));

    // A new object that fails is not left behind.
    auto fresh = std::make_shared<StoreAuthor>();
    fresh->name = "dee";
    // The list itself can be enumerated and its element is what fails, hence the reason about
    // encoding a string into a managed object and not the one about a to-many relationship.
    fresh->books = Value::makeArray({"not a model"});
    EXPECT_FALSE(CLDMapManagedObjectAdapter::managedObjectFromModel(fresh, *context_, &error));
    EXPECT_EQ(error->localizedFailureReason(),
              "Property of class string cannot be encoded into an NSManagedObject.");
    EXPECT_EQ(count("Author"), 1u);
}

TEST_F(ManagedObjectAdapterTest, EveryFailureHasItsCode) {
    // These objects go straight into the context without the adapter, so the reading cases have
    // valid input and can fail only through the model's description.
    auto stored = context_->insertObject("Author");
    stored->setValueForKey("someone", "name");
    auto storedBook = context_->insertObject("Book");
    storedBook->setValueForKey("a title", "title");

    // Sets the name by key, since the model classes share no base with a name member. The value
    // comes first in setValueForKey and the key second.
    const auto modelNamed = [](const CLDModelClass& modelClass, const char* name) {
        auto model = modelClass.makeInstance();
        model->setValueForKey(name, "name");
        return model;
    };
    // One row per failure: run returns whether the adapter produced a result, which must be false,
    // and code and reason are what the error has to carry.
    struct Case {
        const char* what;
        std::function<bool(ErrorPtr*)> run;
        int64_t code;
        const char* reason;
    };
    const Case cases[] = {
        {"no class chosen",
         [&](ErrorPtr* e) {
             return !!CLDMapManagedObjectAdapter::modelOfClass(UnchosenModel::modelClass(), stored, e);
         },
         CLDMapManagedObjectAdapterErrorNoClassFound,
         "No model class could be found to deserialize the object."},
        {"entity not in the store",
         [&](ErrorPtr* e) {
             return !!CLDMapManagedObjectAdapter::managedObjectFromModel(
                 modelNamed(UnknownEntityModel::modelClass(), "x"), *context_, e);
         },
         CLDMapManagedObjectAdapterErrorInitializationFailed,
         "Failed to initialize a managed object from entity named \"Nowhere\"."},
        {"store key not on the entity (reading)",
         [&](ErrorPtr* e) {
             return !!CLDMapManagedObjectAdapter::modelOfClass(WrongStoreKeyModel::modelClass(), stored, e);
         },
         CLDMapManagedObjectAdapterErrorInvalidManagedObjectKey,
         "No property by name \"fullName\" exists on the entity."},
        {"store key not on the entity (writing)",
         [&](ErrorPtr* e) {
             return !!CLDMapManagedObjectAdapter::managedObjectFromModel(
                 modelNamed(WrongStoreKeyModel::modelClass(), "x"), *context_, e);
         },
         CLDMapManagedObjectAdapterErrorInvalidManagedObjectKey,
         "No property by name \"fullName\" exists on the entity."},
        {"to-one member that is no model",
         [&](ErrorPtr* e) {
             auto book = std::make_shared<StoreBook>();
             book->title = "t";
             book->author = "a name, not a model";
             return !!CLDMapManagedObjectAdapter::managedObjectFromModel(book, *context_, e);
         },
         CLDMapManagedObjectAdapterErrorUnsupportedRelationshipClass,
         "Property of class string cannot be encoded into an NSManagedObject."},
        {"to-many value that cannot be enumerated",
         [&](ErrorPtr* e) {
             auto author = std::make_shared<StoreAuthor>();
             author->name = "eve";
             author->books = 42;
             return !!CLDMapManagedObjectAdapter::managedObjectFromModel(author, *context_, e);
         },
         CLDMapManagedObjectAdapterErrorUnsupportedRelationshipClass,
         "Property of class integer cannot be encoded into a to-many relationship."},
        {"uniquing fetch that fails",
         [&](ErrorPtr* e) {
             // The name gets past the mapping to title, and the string in pages then ends up in
             // the predicate, which names the store key pageCount and not the property.
             auto model = modelNamed(BadUniquingModel::modelClass(), "t");
             model->setValueForKey("not a number", "pages");
             return !!CLDMapManagedObjectAdapter::managedObjectFromModel(model, *context_, e);
         },
         CLDMapManagedObjectAdapterErrorUniqueFetchRequestFailed,
         "Failed to fetch a managed object for uniqing predicate \"pageCount == \"not a number\"\"."},
        {"mapping with a key that is no property",
         [&](ErrorPtr* e) {
             return !!CLDMapManagedObjectAdapter::modelOfClass(IllegalMappingModel::modelClass(), stored, e);
         },
         CLDMapManagedObjectAdapterErrorInvalidManagedObjectMapping,
         "IllegalMappingModel could not be parsed because its entity attribute mapping contains illegal "
         "property "
         "keys."},
    };
    // Taken after the two inserts above, so any difference at the end comes from a failing case
    // that left an object behind.
    const size_t booksBefore = count("Book"), authorsBefore = count("Author");
    for (const auto& test : cases) {
        // A new pointer for each row, so an error from the row before cannot satisfy the check
        // below.
        ErrorPtr error;
        EXPECT_FALSE(test.run(&error)) << test.what;
        ASSERT_TRUE(error) << test.what;
        EXPECT_EQ(error->domain(), CLDMapManagedObjectAdapterErrorDomain) << test.what;
        EXPECT_EQ(error->code(), test.code) << test.what;
        EXPECT_EQ(error->localizedFailureReason(), test.reason) << test.what;
    }
    EXPECT_EQ(count("Book"), booksBefore);
    EXPECT_EQ(count("Author"), authorsBefore);
    // A relationship without a member class is misuse.
    EXPECT_THROW(CLDMapManagedObjectAdapter::modelOfClass(NoMemberClassModel::modelClass(), storedBook),
                 platform::Exception);
}

TEST_F(ManagedObjectAdapterTest, AdapterAccessors) {
    CLDMapManagedObjectAdapter adapter(StoreBook::modelClass());
    // The three outcomes of the key map: a renamed key, a key mapped to null that gives nil, and a
    // key without an entry that gives its own name.
    EXPECT_EQ(adapter.managedObjectKeyForKey("pages"), Value("pageCount"));
    EXPECT_TRUE(adapter.managedObjectKeyForKey("tags").isNil());
    EXPECT_EQ(adapter.managedObjectKeyForKey("title"), Value("title"));
    EXPECT_FALSE(adapter.entityAttributeTransformerForKey("title"));
    EXPECT_EQ(adapter.relationshipModelClassesByPropertyKey()->at("author"), &StoreAuthor::modelClass());
    // StoreBook declares no uniquing keys, so there is no predicate.
    EXPECT_FALSE(adapter.uniquingPredicateForModel(StoreBook()));
    StoreAuthor author;
    author.name = "ann";
    EXPECT_EQ(CLDMapManagedObjectAdapter(StoreAuthor::modelClass())
                  .uniquingPredicateForModel(author)
                  ->description(),
              "name == \"ann\"");
    // Plain CLDModel has no storage description registered here, and the constructor throws for
    // such a class instead of reporting an error.
    EXPECT_THROW(CLDMapManagedObjectAdapter{CLDModel::modelClass()}, platform::Exception);
}

TEST(CLDModelUtilityTest, ContainersOfWireDictionariesBecomeContainersOfModels) {
    const Value wire =
        Value::makeDictionary({{"a", Value::makeDictionary({{"title", "One"}, {"pages", 3}})}});
    // The outer keys stay and each inner dictionary becomes a model: {"a": {title, pages}} turns
    // into {"a": StoreBook}, and the call after it goes the other way.
    const Value models = CLDModelUtility::mapModelDictionaryFromJSONDictionary(wire, StoreBook::modelClass());
    ASSERT_TRUE(models.get("a").as<StoreBook>());
    EXPECT_EQ(models.get("a").as<StoreBook>()->pages, 3);
    EXPECT_EQ(CLDModelUtility::JSONDictionaryFromMapModelDictionary(models).get("a").get("title"),
              Value("One"));

    // With "map" each list element is itself a dictionary of models, so a book is reached through
    // the list key, the index and then "a".
    const Value lists = Value::makeDictionary({{"k", Value::makeArray({wire, wire})}});
    const Value mapped =
        CLDModelUtility::mapModelDictionaryFromJSONArrayDictionary(lists, "map", StoreBook::modelClass());
    EXPECT_EQ(mapped.get("k").count(), 2u);
    EXPECT_TRUE(mapped.get("k").at(1).get("a").as<StoreBook>());
    EXPECT_EQ(CLDModelUtility::JSONArrayDictionaryFromMapModelDictionary(mapped, "map")
                  .get("k")
                  .at(0)
                  .get("a")
                  .get("pages"),
              Value(3));

    // With "structure" each list element is a model's own dictionary, one level less than with
    // "map", so the index leads straight to the book.
    const Value structures =
        Value::makeDictionary({{"k", Value::makeArray({Value::makeDictionary({{"title", "Two"}})})}});
    const Value built = CLDModelUtility::mapModelDictionaryFromJSONArrayDictionary(structures, "structure",
                                                                                   StoreBook::modelClass());
    EXPECT_EQ(built.get("k").at(0).as<StoreBook>()->title, Value("Two"));
    EXPECT_EQ(CLDModelUtility::JSONArrayDictionaryFromMapModelDictionary(built, "structure")
                  .get("k")
                  .at(0)
                  .get("title"),
              Value("Two"));
    // The same input with the kind "list" gives an empty result; the entry "k" is not passed
    // through unconverted.
    EXPECT_EQ(CLDModelUtility::mapModelDictionaryFromJSONArrayDictionary(structures, "list",
                                                                         StoreBook::modelClass())
                  .count(),
              0u);
}

} // namespace
