/*
 * Checks model classes from the outside, from the parsing of property attribute texts to
 * dictionaries, equality, merging and archives. Models are built with person() or by hand, and the
 * archive tests pass them through roundTrip(), which encodes and decodes in one step.
 * ForgedArchive takes a model's place on the encoding side, so that the decoder meets version
 * entries and field values chosen by the test. What the parser prints is read from captured
 * standard error, while messages from the models are read through LogCapture. Two classes count
 * how often they are made in file-level counters, which must still be zero when their test starts,
 * so other tests must not name those classes.
 */
#include "CLDCore/Serialization/CLDMapModel.h"
#include "CLDCore/Serialization/CLDPropertyAttributes.h"
#include "cldcore/CLDModelTestModels.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using platform::Value;

namespace {

using testsupport::LogCapture;

// Sets name and age alone. Tests that compare whole dictionaries rely on member staying false and
// on identifier staying unset.
std::shared_ptr<TestPerson> person(const char* name, int64_t age) {
    auto p = std::make_shared<TestPerson>();
    p->name = name;
    p->age = age;
    return p;
}

} // namespace

// Rows for texts that do not parse end after the message. Their remaining fields are
// zero-initialised and are not read, because the loop moves on once the result is null.
struct AttributeCase {
    const char* text;
    bool parses;
    const char* message; // expected on standard error, "" for none
    const char* type;
    bool readOnly, weak, dynamic;
    // The numeric value of memoryPolicy: in the rows below "C" gives 2, "&" gives 1 and a text
    // with neither gives 0.
    int policy;
    // Without "G" or "S" in the text, both names derive from the property name: "name" gives
    // "name" and "setName:". "GisOn" and "SsetOn:" replace them, and a read-only property still
    // gets a setter name.
    const char* getter;
    const char* setter;
    const char* ivar; // nullptr for none
    const char* valueClass;
};

// Two kinds of trouble are told apart. An unknown flag or an old-style encoding is printed but the
// parse still succeeds, while a missing 'T', an unusable type, an unclosed class name or an empty
// selector name gives a null result.
TEST(CLDPropertyAttributes, ParsesFlagsAndReportsMalformedTexts) {
    // In the first row "@" is the type, the quoted "String" becomes valueClass, "C" sets policy 2
    // and "V_name" yields the instance variable "_name". A text with no "V" part leaves
    // instanceVariable empty, which the nullptr rows expect.
    const AttributeCase cases[] = {
        {"T@\"String\",C,N,V_name", true, "", "@", false, false, false, 2, "name", "setName:", "_name",
         "String"},
        {"Tq,R,N,V_count", true, "", "q", true, false, false, 0, "name", "setName:", "_count", ""},
        {"T@,&,W,N,V_x", true, "", "@", false, true, false, 1, "name", "setName:", "_x", ""},
        {"TB,N,GisOn,SsetOn:", true, "", "B", false, false, false, 0, "isOn", "setOn:", nullptr, ""},
        {"T{Point=dd},D,V_p", true, "", "{Point=dd}", false, false, true, 0, "name", "setName:", "_p", ""},
        {"T@,R,D", true, "", "@", true, false, true, 0, "name", "setName:", nullptr, ""},
        {"Ti,P,N", true, "", "i", false, false, false, 0, "name", "setName:", nullptr, ""},
        {"Ti,X", true,
         "ERROR: Unrecognized attribute string flag 'X' in attribute string \"Ti,X\" for property name\n",
         "i", false, false, false, 0, "name", "setName:", nullptr, ""},
        {"Ti,t@,N", true,
         "ERROR: Old-style type encoding is unsupported in attribute string \"Ti,t@,N\" for property name\n",
         "i", false, false, false, 0, "name", "setName:", nullptr, ""},
        {"Xi", false, "ERROR: Expected attribute string \"Xi\" for property name to start with 'T'\n"},
        {"T", false, "ERROR: Invalid type in attribute string \"T\" for property name\n"},
        {"T!,N", false, "ERROR: Could not read past type in attribute string \"T!,N\" for property name\n"},
        {"T@\"Str,N", false,
         "ERROR: Could not read class name in attribute string \"T@\"Str,N\" for property name\n"},
        {"Ti,G,N", false,
         "ERROR: Found zero length selector name in attribute string \"Ti,G,N\" for property name\n"},
        {"Ti,S", false,
         "ERROR: Found zero length selector name in attribute string \"Ti,S\" for property name\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Capture has to start before the parse and be ended by GetCapturedStderr before the next
        // row, since googletest allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        auto attributes = cldmap_parsePropertyAttributes(c.text, "name");
        const std::string printed = testing::internal::GetCapturedStderr();
        // The whole output is compared, so a row with "" also proves that a good text prints
        // nothing.
        EXPECT_EQ(printed, c.message);
        // A mismatch here ends the test. A null result that gets past this line was therefore
        // expected, and the row is finished.
        ASSERT_EQ(attributes != nullptr, c.parses);
        if (!attributes)
            continue;
        EXPECT_EQ(attributes->typeEncoding, c.type);
        EXPECT_EQ(attributes->isReadOnly, c.readOnly);
        EXPECT_EQ(attributes->isWeak, c.weak);
        EXPECT_EQ(attributes->isDynamic, c.dynamic);
        EXPECT_EQ(static_cast<int>(attributes->memoryPolicy), c.policy);
        EXPECT_EQ(attributes->getterName, c.getter);
        EXPECT_EQ(attributes->setterName, c.setter);
        // Presence is compared first and the value is read only if both sides have one, so a
        // missing variable shows up as a failed expectation instead of a read from an empty
        // optional.
        EXPECT_EQ(attributes->instanceVariable.has_value(), c.ivar != nullptr);
        if (c.ivar && attributes->instanceVariable) {
            EXPECT_EQ(*attributes->instanceVariable, c.ivar);
        }
        EXPECT_EQ(attributes->valueClass, c.valueClass);
    }
    // A null text is reported with a message of its own, which can name just the property because
    // there is no text to quote.
    testing::internal::CaptureStderr();
    EXPECT_EQ(cldmap_parsePropertyAttributes(nullptr, "name"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Could not get attribute string from property name\n");
}

// displayName can be read by key, giving "Ann (7)" from name and age, yet it is absent from
// propertyKeys().
TEST(CLDMapModel, PropertyKeysLeaveOutComputedProperties) {
    EXPECT_EQ(TestPerson::modelClass().propertyKeys(),
              (std::set<std::string>{"age", "identifier", "member", "name"}));
    // TestEmployee reports exactly the keys of TestPerson, so inherited properties count as its
    // own.
    EXPECT_EQ(TestEmployee::modelClass().propertyKeys(), TestPerson::modelClass().propertyKeys());
    EXPECT_EQ(person("Ann", 7)->valueForKey("displayName"), Value("Ann (7)"));
    // Compared by address: looking a class up by name must give the one object that modelClass()
    // returns, not an equal second one.
    EXPECT_EQ(CLDModelClass::named("TestEmployee"), &TestEmployee::modelClass());
}

TEST(CLDMapModel, CreatesFromDictionariesAndReportsValuesThatCannotBeSet) {
    platform::ErrorPtr error;
    auto made = CLDMapModel::modelWithDictionary<TestPerson>(
        Value::makeDictionary({{"name", "Ann"}, {"age", 7}, {"member", true}, {"identifier", "id-1"}}),
        &error);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, Value("Ann"));
    EXPECT_EQ(made->age, 7);
    EXPECT_TRUE(made->member);
    EXPECT_EQ(made->identifier, Value("id-1"));

    // An explicit null is accepted for an object property and leaves it nil. The same null for the
    // integer age is one of the failing rows below.
    auto cleared =
        CLDMapModel::modelWithDictionary<TestPerson>(Value::makeDictionary({{"name", Value::null()}}));
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->name.isNil());

    struct Failing {
        Value dictionary;
        const char* logged;
    };
    // Three ways to fail: a key the class does not have, a null for an integer and an array for an
    // integer. Each is logged with the key that could not be set.
    const Failing failing[] = {
        {Value::makeDictionary({{"nickname", "A"}}), "*** Caught exception setting key \"nickname\""},
        {Value::makeDictionary({{"age", Value::null()}}), "*** Caught exception setting key \"age\""},
        {Value::makeDictionary({{"age", Value::makeArray({1})}}), "*** Caught exception setting key \"age\""},
    };
    for (const auto& f : failing) {
        SCOPED_TRACE(f.logged);
        LogCapture log;
        // Without the reset, an error left by the previous row could satisfy the check below even
        // if this row reported none.
        error.reset();
        EXPECT_FALSE(CLDMapModel::modelWithDictionary<TestPerson>(f.dictionary, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), CLDMapModelErrorDomain);
        EXPECT_EQ(error->code(), CLDMapModelErrorExceptionThrown);
        // The exception itself travels in the error's user info, so a caller can reach it as well
        // as the code and the reason.
        EXPECT_TRUE(error->userInfoValue(CLDMapModelThrownExceptionErrorKey).as<platform::Exception>());
        EXPECT_FALSE(error->localizedFailureReason().empty());
        EXPECT_TRUE(log.contains(f.logged));
    }
}

TEST(CLDMapModel, DictionaryValueOfModelsAndBareModels) {
    // An unset property is treated differently by the two classes: the document leaves it out,
    // while the bare model lists it with a null value.
    EXPECT_EQ(TestDocument().dictionaryValue(), Value::makeDictionary());
    EXPECT_EQ(TestBareModel().dictionaryValue(),
              Value::makeDictionary({{"title", Value::null()}, {"note", Value::null()}}));
    TestDocument document;
    document.title = "T";
    EXPECT_EQ(document.dictionaryValue(), Value::makeDictionary({{"title", "T"}}));
    EXPECT_EQ(person("Ann", 7)->dictionaryValue(),
              Value::makeDictionary({{"name", "Ann"}, {"age", 7}, {"member", false}}));
}

TEST(CLDMapModel, EqualityHashingAndCopying) {
    auto ann = person("Ann", 7);
    struct Case {
        const char* what;
        platform::ObjectPtr other;
        bool equal;
    };
    // Same name and age as ann but a different class. The row expects inequality, so equal values
    // alone are not enough.
    auto employee = std::make_shared<TestEmployee>();
    employee->name = "Ann";
    employee->age = 7;
    auto nilName = std::make_shared<TestPerson>();
    const Case cases[] = {
        {"same object", ann, true},
        {"equal values", person("Ann", 7), true},
        {"other age", person("Ann", 8), false},
        {"other name", person("Bob", 7), false},
        {"subclass with equal values", employee, false},
        {"null on one side", nilName, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ann->isEqual(*c.other), c.equal);
        // Hashes are compared for equal rows alone, because unequal objects may share a hash.
        if (c.equal) {
            EXPECT_EQ(ann->hash(), std::static_pointer_cast<CLDMapModel>(c.other)->hash());
        }
    }
    // The "null on one side" row from the other side, so that the nil name is met on the receiver
    // as well as on the argument.
    EXPECT_FALSE(nilName->isEqual(*ann));
    EXPECT_TRUE(nilName->isEqual(TestPerson())); // null on both sides
    // Two Values holding different objects are equal here, so Value compares models by content and
    // not by address.
    EXPECT_EQ(Value(ann), Value(person("Ann", 7)));

    auto copy = ann->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), ann.get());
    EXPECT_TRUE(copy->isEqual(*ann));
    // copy() returns a base pointer, so the class object is what shows that the copy is still a
    // TestPerson.
    EXPECT_EQ(&copy->classObject(), &TestPerson::modelClass());

    const std::string description = ann->description();
    // rfind with position 0 can match only at the start, which makes this a prefix test. The text
    // stops at "0x" because the address differs from run to run.
    EXPECT_EQ(description.rfind("<TestPerson: 0x", 0), 0u) << description;
    EXPECT_NE(description.find("name = Ann;"), std::string::npos) << description;
}

TEST(CLDMapModel, MergesValuesAndValidates) {
    auto target = person("Ann", 7);
    auto source = person("Bob", 9);
    source->member = true;
    // Merging one key takes the name from source and leaves age at 7. The full merge below then
    // brings over age 9 and member true, after which the two models are equal.
    target->mergeValueForKey("name", source.get());
    EXPECT_EQ(target->name, Value("Bob"));
    EXPECT_EQ(target->age, 7);
    target->mergeValuesForKeysFromModel(source.get());
    EXPECT_TRUE(target->isEqual(*source));
    target->mergeValueForKey("name", nullptr); // nothing to merge from
    EXPECT_EQ(target->name, Value("Bob"));
    platform::ErrorPtr error;
    EXPECT_TRUE(target->validate(&error));
    EXPECT_FALSE(error);
}

namespace {

// Writes an archive of a model class by name with a chosen version entry.
class ForgedArchive : public platform::Object, public platform::Coding {
public:
    ForgedArchive(std::string className, Value version, Value fields)
        : className_(std::move(className)), version_(std::move(version)), fields_(std::move(fields)) {}
    // The archive records this name in place of ForgedArchive, so the decoder looks up the named
    // model class and builds one of those.
    std::string codingClassName() const override { return className_; }
    void encodeWithCoder(platform::KeyedEncoder& coder) const override {
        // The version is passed on even when it is nil; the "no version" row relies on that being
        // read back as a missing entry.
        coder.encode(CLDMapModelVersionKey, version_);
        // fields_ must hold a dictionary, as the result of asDictionary() is dereferenced without
        // a check.
        for (const auto& [key, value] : *fields_.asDictionary())
            coder.encode(key.stringOr(), value);
    }

private:
    std::string className_;
    Value version_;
    Value fields_;
};

// Gives nil when either step fails. Both steps receive the same error pointer, so the caller
// learns the reason but not which step it came from.
Value roundTrip(const Value& root, platform::ErrorPtr* error = nullptr) {
    auto data = platform::KeyedEncoder::archive(root, error);
    return data ? platform::KeyedDecoder::unarchive(*data, error) : Value();
}

} // namespace

namespace {

// Two classes no other test touches, each counting how often its class
// object is made: one looked up by name, one read from an archive.
int testLazyNamedMade = 0;
int testLazyArchivedMade = 0;

class TestLazyNamed : public CLDModel {
public:
    platform::Value title;
    CLD_MODEL_DECLARE(TestLazyNamed)
};
CLD_MODEL_DEFINE(TestLazyNamed, CLDModel, [](CLDModelClassBuilder<TestLazyNamed>& c) {
    // Runs while the class object is being built, so the counter rises by one for each time the
    // class is made.
    ++testLazyNamedMade;
    c.property("title", &TestLazyNamed::title, "String");
})

class TestLazyArchived : public CLDModel {
public:
    platform::Value title;
    CLD_MODEL_DECLARE(TestLazyArchived)
};
CLD_MODEL_DEFINE(TestLazyArchived, CLDModel, [](CLDModelClassBuilder<TestLazyArchived>& c) {
    ++testLazyArchivedMade;
    c.property("title", &TestLazyArchived::title, "String");
})

} // namespace

TEST(CLDMapModel, AClassIsMadeOnceTheFirstTimeItIsNamedOrRead) {
    EXPECT_EQ(testLazyNamedMade, 0); // not at start-up
    const CLDModelClass* named = CLDModelClass::named("TestLazyNamed");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(testLazyNamedMade, 1);
    // Asking through modelClass() after the lookup by name reaches the same object, and the
    // counter checked below stays at 1.
    EXPECT_EQ(named, &TestLazyNamed::modelClass());
    EXPECT_EQ(named->propertyKeys(), std::set<std::string>{"title"});
    EXPECT_EQ(named->superclass(), &CLDModel::modelClass());
    EXPECT_EQ(CLDModelClass::named("TestLazyNamed"), named);
    EXPECT_EQ(testLazyNamedMade, 1);
    // An unknown name gives null rather than an abort.
    EXPECT_EQ(CLDModelClass::named("TestNeverDeclared"), nullptr);

    EXPECT_EQ(testLazyArchivedMade, 0);
    // The archive is forged so that the encoding side needs no TestLazyArchived object. The class
    // is then first needed when the decoder meets its name.
    const Value back = roundTrip(Value(std::make_shared<ForgedArchive>(
        "TestLazyArchived", Value(0), Value::makeDictionary({{"title", "read back"}}))));
    ASSERT_TRUE(back.as<TestLazyArchived>());
    EXPECT_EQ(back.as<TestLazyArchived>()->title, Value("read back"));
    EXPECT_EQ(testLazyArchivedMade, 1);
}

TEST(CLDMapModel, ArchivesRoundTripWithTheirVersion) {
    auto ann = person("Ann", 7);
    ann->identifier = "id-1";
    const Value back = roundTrip(Value(ann));
    ASSERT_TRUE(back.as<TestPerson>());
    EXPECT_TRUE(back.as<TestPerson>()->isEqual(*ann));

    auto versioned = std::make_shared<TestVersionedModel>();
    versioned->value = "v";
    EXPECT_TRUE(roundTrip(Value(versioned)).as<TestVersionedModel>());

    auto record = std::make_shared<TestRecord>(); // models nested in models
    record->owner = Value(ann);
    record->people = Value::makeArray({Value(person("Bob", 3))});
    auto recordBack = roundTrip(Value(record)).as<TestRecord>();
    ASSERT_TRUE(recordBack);
    // The decoded owner and people are new objects, so this equality also depends on nested models
    // being compared by content.
    EXPECT_TRUE(recordBack->isEqual(*record));

    struct Case {
        const char* what;
        Value version;
        bool decodes;
        const char* logged;
    };
    // TestPerson is at version 0. A number above or below it is refused, and so is the text "0",
    // which is not converted. A missing version is taken as 0 with a warning.
    const Case cases[] = {
        {"same version", 0, true, ""},
        {"newer version", 1, false, ""},
        {"negative version", -1, false, ""},
        {"a version that is no number", "0", false, ""},
        {"no version", Value(), true,
         "Warning: decoding an archive of TestPerson without a version, assuming 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        auto forged = std::make_shared<ForgedArchive>("TestPerson", c.version,
                                                      Value::makeDictionary({{"name", "Ann"}}));
        platform::ErrorPtr error;
        const Value decoded = roundTrip(Value(forged), &error);
        EXPECT_EQ(decoded.as<TestPerson>() != nullptr, c.decodes);
        // An error must be set exactly when decoding fails, so the row that merely warns has to
        // leave it empty.
        EXPECT_EQ(error != nullptr, !c.decodes);
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }

    LogCapture log;
    // Text for an integer and an array for a boolean. The decoder must give nil for the whole
    // object and not a partly filled person.
    auto badValue = std::make_shared<ForgedArchive>(
        "TestPerson", 0, Value::makeDictionary({{"age", "x"}, {"member", Value::makeArray()}}));
    EXPECT_TRUE(roundTrip(Value(badValue)).isNil());
    EXPECT_TRUE(log.contains("*** Could not unarchive TestPerson:"));
}

TEST(CLDMapModel, SecureArchivesHoldOnlyTheDeclaredClasses) {
    auto record = std::make_shared<TestRecord>();
    record->name = "r";
    record->owner = Value(person("Ann", 7));
    record->kind = TestKind::File;
    // The third argument asks for secure coding, here and in unarchive() below. The record holds a
    // nested model and an enumeration value, so both have to pass under the declared classes.
    auto data = platform::KeyedEncoder::archive(Value(record), nullptr, true);
    ASSERT_TRUE(data);
    platform::ErrorPtr error;
    const Value back = platform::KeyedDecoder::unarchive(*data, &error, true);
    ASSERT_TRUE(back.as<TestRecord>()) << (error ? error->description() : "");
    EXPECT_TRUE(back.as<TestRecord>()->isEqual(*record));

    // A property of the wrong class is refused under secure decoding only.
    auto forged = std::make_shared<ForgedArchive>("TestRecord", 0, Value::makeDictionary({{"name", 5}}));
    // Encoded without secure coding, so that the wrong value gets into the archive and the refusal
    // comes from the decoder. The two reads below use the same bytes and differ only in the secure
    // flag.
    auto forgedData = platform::KeyedEncoder::archive(Value(forged));
    ASSERT_TRUE(forgedData);
    EXPECT_TRUE(platform::KeyedDecoder::unarchive(*forgedData, nullptr, true).isNil());
    EXPECT_TRUE(platform::KeyedDecoder::unarchive(*forgedData).as<TestRecord>());

    // The missing "extra" entry is what makes the secure encoding below fail, even though only
    // title has been set.
    EXPECT_EQ(TestDocument::modelClass().allowedSecureCodingClassesByPropertyKey().count("extra"), 0u);
    auto document = std::make_shared<TestDocument>();
    document->title = "t";
    error.reset();
    EXPECT_FALSE(platform::KeyedEncoder::archive(Value(document), &error, true));
    ASSERT_TRUE(error);
    // Searches for the message inside the description, so text around it does not matter.
    EXPECT_NE(error->localizedDescription().find(
                  "Cannot encode TestDocument securely, because keys are missing from "
                  "+allowedSecureCodingClassesByPropertyKey: {(extra)}"),
              std::string::npos)
        << error->localizedDescription();
    // The same document can be archived without secure coding, so the missing entry counts against
    // secure archives alone.
    EXPECT_TRUE(platform::KeyedEncoder::archive(Value(document)).has_value());
}
