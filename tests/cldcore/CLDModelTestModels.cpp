/*
 * Registers the test model classes with the model system, so that the tests can reach their
 * members by property name. Each definition passes a function that fills a builder, and every add
 * through it ties a name to a member pointer, sometimes with the name of the class its value
 * should have. The JSON setup sits in the TestRecord definition, where key paths say where a value
 * lives in the dictionary and transformers say how it is converted. A property name used there has
 * to match one registered above it.
 */
#include "cldcore/CLDModelTestModels.h"

#include "CLDCore/Serialization/CLDMapTransformerAdditions.h"
#include "CLDCore/Utility/CLDDateExtensions.h"

using platform::Value;

CLD_MODEL_DEFINE(TestPerson, CLDModel, [](CLDModelClassBuilder<TestPerson>& c) {
    c.property("name", &TestPerson::name, "String").asCopy();
    c.property("age", &TestPerson::age);
    c.property("member", &TestPerson::member);
    c.property("identifier", &TestPerson::identifier, "String").asReadOnly();
    // Worked out from two stored members on each read, with no storage of its own: name "Ann" and
    // age 30 give "Ann (30)".
    c.computed("displayName", [](const TestPerson& p) {
        return Value(p.name.stringOr() + " (" + std::to_string(p.age) + ")");
    });
})

CLD_MODEL_DEFINE(TestEmployee, TestPerson, [](CLDModelClassBuilder<TestEmployee>&) {})

CLD_MODEL_DEFINE(TestBareModel, CLDMapModel, [](CLDModelClassBuilder<TestBareModel>& c) {
    c.property("title", &TestBareModel::title, "String");
    c.property("note", &TestBareModel::note, "String");
})

CLD_MODEL_DEFINE(TestDocument, CLDModel, [](CLDModelClassBuilder<TestDocument>& c) {
    c.property("title", &TestDocument::title, "String");
    c.property("body", &TestDocument::body, "String");
    c.property("parent", &TestDocument::parent, "TestDocument");
    c.property("extra", &TestDocument::extra);
})

CLD_MODEL_DEFINE(TestRecord, CLDModel, [](CLDModelClassBuilder<TestRecord>& c) {
    c.property("name", &TestRecord::name, "String");
    c.property("created", &TestRecord::created, "Date");
    c.property("link", &TestRecord::link, "URL");
    c.property("flag", &TestRecord::flag, "Number");
    c.property("size", &TestRecord::size, "Number");
    c.property("kind", &TestRecord::kind);
    c.property("owner", &TestRecord::owner, "TestPerson");
    c.property("people", &TestRecord::people, "Array");
    c.property("secret", &TestRecord::secret, "String");
    // A dotted path reaches into a nested dictionary, so "created" lives under "Created" inside
    // "Meta". "secret" is mapped to null instead of a path, which leaves it without a JSON key.
    c.JSONKeyPaths({{"name", "Name"},
                    {"created", "Meta.Created"},
                    {"link", "Link"},
                    {"flag", "Flag"},
                    {"size", "Size"},
                    {"kind", "Kind"},
                    {"owner", "Owner"},
                    {"people", "People"},
                    {"secret", Value::null()}});
    // Transformers are handed over as factories, so none is built until its factory is called.
    c.JSONTransformer("created", [] { return cldmap_dateTransformerWithFormat(CLDISO8601Date1Format); });
    c.JSONTransformer("link", [] {
        return CLDMapValueTransformer::valueTransformerForName(CLDMapURLValueTransformerName);
    });
    c.JSONTransformer("flag", [] {
        return CLDMapValueTransformer::valueTransformerForName(CLDMapBooleanValueTransformerName);
    });
    c.JSONTransformer("size", [] { return cldmap_numberTransformer(); });
    // "folder" becomes 1 and "file" becomes 2. The two trailing arguments are the fallbacks:
    // Unknown (0) for a value not in the table, and null for the opposite direction. The enum
    // values are cast to int because they are stored in a Value.
    c.JSONTransformer("kind", [] {
        return cldmap_valueMappingTransformerWithDictionary(
            Value::makeDictionary({{"folder", int(TestKind::Folder)}, {"file", int(TestKind::File)}}),
            int(TestKind::Unknown), Value::null());
    });
    c.JSONTransformer(
        "owner", [] { return cldmap_JSONDictionaryTransformerWithModelClass(TestPerson::modelClass()); });
    c.JSONTransformer("people",
                      [] { return cldmap_JSONArrayTransformerWithModelClass(TestPerson::modelClass()); });
})

CLD_MODEL_DEFINE(TestVersionedModel, CLDModel, [](CLDModelClassBuilder<TestVersionedModel>& c) {
    c.property("value", &TestVersionedModel::value, "String");
    c.modelVersion(1);
})

CLD_MODEL_DEFINE(TestChooser, CLDModel, [](CLDModelClassBuilder<TestChooser>& c) {
    // The choice rests on the "name" key alone. Without it the hook returns a null class, so
    // whoever calls it has to handle that answer.
    c.hooks().classForParsingJSONDictionary = [](const Value& dictionary) -> const CLDModelClass* {
        return dictionary.contains("name") ? &TestPerson::modelClass() : nullptr;
    };
})

CLD_MODEL_DEFINE(TestWidths, CLDModel, [](CLDModelClassBuilder<TestWidths>& c) {
    c.property("i8", &TestWidths::i8);
    c.property("u8", &TestWidths::u8);
    c.property("i16", &TestWidths::i16);
    c.property("u16", &TestWidths::u16);
    c.property("i32", &TestWidths::i32);
    c.property("u32", &TestWidths::u32);
    c.property("i64", &TestWidths::i64);
    c.property("u64", &TestWidths::u64);
})
