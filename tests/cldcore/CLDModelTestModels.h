#pragma once
// Model classes shared by the model, JSON adapter and cache tests.

#include "CLDCore/Serialization/CLDMapModel.h"

enum class TestKind : int32_t { Unknown = 0, Folder = 1, File = 2 };

// Object and scalar properties, a read-only stored one and a computed one.
class TestPerson : public CLDModel {
public:
    platform::Value name;
    int64_t age = 0;
    bool member = false;
    platform::Value identifier; // read-only, stored
    CLD_MODEL_DECLARE(TestPerson)
};

// A subclass with nothing of its own: equal values, different class.
class TestEmployee : public TestPerson {
    CLD_MODEL_DECLARE(TestEmployee)
};

// A bare map model: dictionaryValue keeps null properties.
class TestBareModel : public CLDMapModel {
public:
    platform::Value title;
    platform::Value note;
    CLD_MODEL_DECLARE(TestBareModel)
};

// Only object properties, a weak back reference and one of no declared class.
class TestDocument : public CLDModel {
public:
    platform::Value title;
    platform::Value body;
    platform::Value extra;
    std::weak_ptr<TestDocument> parent;
    CLD_MODEL_DECLARE(TestDocument)
};

// A wire model using every kind of transformer.
class TestRecord : public CLDModel {
public:
    platform::Value name;
    platform::Value created;
    platform::Value link;
    platform::Value flag;
    platform::Value size;
    TestKind kind = TestKind::Unknown;
    platform::Value owner;
    platform::Value people;
    platform::Value secret;
    CLD_MODEL_DECLARE(TestRecord)
};

// Version 1 of its archive form.
class TestVersionedModel : public CLDModel {
public:
    platform::Value value;
    CLD_MODEL_DECLARE(TestVersionedModel)
};

// One integer property of every width, signed and unsigned.
class TestWidths : public CLDModel {
public:
    int8_t i8 = 0;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    CLD_MODEL_DECLARE(TestWidths)
};

// Chooses TestPerson for dictionaries with a "name", no class otherwise.
class TestChooser : public CLDModel {
    CLD_MODEL_DECLARE(TestChooser)
};
