// Expansion of container resources: a realistic container, and every way a
// resource can be invalid (each reported as an invalid resource, never a
// crash), including hostile nesting and sharing.

#include "RecordingLogger.h"
#include "ResourceBuilder.h"
#include "TagManager/Format/TAGResourceIndex.h"
#include "TagManager/Format/TAGResourceUtil.h"
#include "TagManager/Format/TAGValueExpander.h"
#include "ValueBuilders.h"
#include "platform/foundation/Exception.h"
#include "support/AbortingCalls.h"
#include "support/ProtoFixture.h"

#include "serving.pb.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Encodes the text form to bytes and parses those. A bad text fails the test through the non-fatal
// check, and the resource is returned all the same.
tagp::TAGPResource resourceFromText(const std::string& text) {
    tagp::TAGPResource resource;
    EXPECT_TRUE(resource.ParseFromString(testsupport::encodeTextProto("TAGPResource", text)));
    return resource;
}

// The fixture wraps the container in an outer message, so the inner resource is copied out.
tagp::TAGPResource realisticContainer() {
    tagp::TAGPSupplementedResource answer;
    EXPECT_TRUE(answer.ParseFromString(
        testsupport::encodeTextProtoFile("TAGPSupplementedResource", TAG_FIXTURE_DIR "/container.textproto")));
    return answer.resource();
}

// The error logged for an invalid resource, or "" when it expanded.
std::string expansionError(const tagp::TAGPResource& resource) {
    // Installed before the expansion, so the last line belongs to this resource.
    LogRecording log;
    try {
        TAGResourceUtil::expandResource(resource);
        return "";
    } catch (const platform::Exception& exception) {
        EXPECT_EQ(exception.name(), "InvalidResourceException");
        EXPECT_EQ(exception.reason(), "Resource is invalid");
        auto lines = log->lines();
        // The last line is taken because a warning may come before the error. A failure that
        // logged nothing gets its own text, as "" already means success.
        return lines.empty() ? "(nothing logged)" : lines.back();
    }
}

TEST(ResourceExpansionTest, RealisticContainer) {
    auto resource = TAGResourceUtil::expandResource(realisticContainer());
    EXPECT_EQ(resource->version(), "7");
    EXPECT_EQ(resource->resourceFormatVersion(), 1);

    // Macros grouped by name; the one no rule names is there too.
    ASSERT_EQ(resource->macroNames().size(), 2u);
    ASSERT_NE(resource->macrosByName("title"), nullptr);
    // Two calls share the name "title" and keep their order: the first holds "Hello", the second
    // 42.
    EXPECT_EQ(resource->macrosByName("title")->size(), 2u);
    // An unknown name gives a null pointer, not an empty list, so callers must test before using
    // the result.
    EXPECT_EQ(resource->macrosByName("nothing"), nullptr);
    auto title = resource->macrosByName("title")->at(0);
    EXPECT_EQ(title->propertyForKey("value")->string(), "Hello");
    EXPECT_EQ(title->propertyForKey("function")->function_id(), "_c");
    EXPECT_EQ(resource->macrosByName("title")->at(1)->propertyForKey("value")->integer(), 42);

    // push_after_evaluate becomes the call's push value, not a property.
    auto screen = resource->macrosByName("screen")->at(0);
    // The key is taken out of the properties, so a lookup under it finds nothing; the value is
    // reached through pushAfterEvaluate() alone.
    EXPECT_EQ(screen->propertyForKey("push_after_evaluate"), nullptr);
    ASSERT_NE(screen->pushAfterEvaluate(), nullptr);
    EXPECT_EQ(TAGTypes::valueToString(screen->pushAfterEvaluate()), "{title=Hello}");

    // Rules share the expanded calls.
    ASSERT_EQ(resource->rules().size(), 2u);
    const auto& first = *resource->rules()[0];
    const auto& second = *resource->rules()[1];
    ASSERT_EQ(first.positivePredicates().size(), 1u);
    ASSERT_EQ(first.addTags().size(), 1u);
    ASSERT_EQ(second.removeTags().size(), 1u);
    // Pointers are compared here, not contents: a tag added by one rule and removed by the other
    // must be the same object for the removal to match it.
    EXPECT_EQ(first.addTags()[0], second.removeTags()[0]);
    EXPECT_EQ(first.positivePredicates()[0], second.negativePredicates()[0]);
    EXPECT_EQ(first.addMacros()[0], title);
    // The second rule removes the second "title" call, not the one the first rule adds.
    EXPECT_EQ(second.removeMacros()[0], resource->macrosByName("title")->at(1));

    // The macro reference carries its name and escapings; one expanded value is shared.
    auto arg0 = first.positivePredicates()[0]->propertyForKey("arg0");
    EXPECT_EQ(arg0->type(), tagp::TAGPValue::MacroReference);
    // The expanded reference carries the macro's name as text, where the encoded one carried an
    // index into the values.
    EXPECT_EQ(arg0->macro_reference(), "screen");
    EXPECT_EQ(arg0->escaping_size(), 1);
    EXPECT_TRUE(arg0->contains_references());
    EXPECT_EQ(arg0, second.positivePredicates()[0]->propertyForKey("arg0"));

    // The template keeps its tokens, the reference among them.
    auto url = first.addTags()[0]->propertyForKey("url");
    ASSERT_EQ(url->template_token_size(), 2);
    EXPECT_EQ(url->template_token(0).string(), "http://127.0.0.1/p?s=");
    EXPECT_EQ(url->template_token(1).macro_reference(), "screen");
    // The index-based extension is gone after expansion, since its indexes mean something only
    // inside the encoded resource.
    EXPECT_FALSE(url->template_token(1).HasExtension(tagp::TAGPServingValue::ext));
}

TEST(ResourceExpansionTest, EmptyResourceKeepsItsVersions) {
    // With no rules, macros or values there is nothing to expand, yet both version fields must be
    // carried over.
    auto resource = TAGResourceUtil::expandResource(resourceFromText(R"(version: "3" resource_format_version: 2)"));
    EXPECT_TRUE(resource->rules().empty());
    EXPECT_TRUE(resource->macroNames().empty());
    EXPECT_EQ(resource->version(), "3");
    EXPECT_EQ(resource->resourceFormatVersion(), 2);
}

TEST(ResourceExpansionTest, SharedValuesAreNotCycles) {
    // Value 0 is reached through value 1 and twice through value 2. A cycle check that remembered
    // every value seen, rather than those on the current path, would refuse this resource.
    auto resource = resourceFromText(R"(
        key: "function" key: "a" key: "b"
        value { type: String string: "x" }
        value { type: List [tagp.TAGPServingValue.ext] { list_item: 0 } }
        value { type: List [tagp.TAGPServingValue.ext] { list_item: 0 list_item: 0 } }
        value { type: Template [tagp.TAGPServingValue.ext] { template_token: 2 } }
        value { type: MacroReference [tagp.TAGPServingValue.ext] { macro_name_reference: 3 } }
        value { type: FunctionId function_id: "_c" }
        property { key: 0 value: 5 } property { key: 1 value: 4 } property { key: 2 value: 4 }
        macro { function: 0 property: 0 property: 1 property: 2 })");
    auto expanded = TAGResourceUtil::expandResource(resource);
    // The macro has no instance_name property, so it is filed under the empty name.
    auto call = expanded->macrosByName("")->at(0);
    // The macro name comes from the text of a template.
    EXPECT_EQ(call->propertyForKey("a")->macro_reference(), "[x, x]");
    // Both properties name value 4, and both get the same expanded object.
    EXPECT_EQ(call->propertyForKey("a"), call->propertyForKey("b"));
}

// Pairs each broken resource with the last line it must log. Indexes count from 0 in order of
// appearance. In the two-step cycle the walk goes from value 0 to value 1 and back to 0, so the
// message names 0 as current and (0, 1) as the path. The row with an unreferenced bad index shows
// that values are checked even when no call uses them.
TEST(ResourceExpansionTest, InvalidResources) {
    struct Case {
        const char* name;
        const char* text;
        const char* logged;
    } cases[] = {
        {"self cycle", R"(value { type: List [tagp.TAGPServingValue.ext] { list_item: 0 } })",
         "error: Value cycle detected.  Current value reference: 0.  Previous value references: {(0)}."},
        {"two-step cycle",
         R"(value { type: List [tagp.TAGPServingValue.ext] { list_item: 1 } }
            value { type: Template [tagp.TAGPServingValue.ext] { template_token: 0 } })",
         "error: Value cycle detected.  Current value reference: 0.  Previous value references: {(0, 1)}."},
        {"unreferenced bad value index",
         R"(value { type: String string: "ok" } value { type: List [tagp.TAGPServingValue.ext] { list_item: 7 } })",
         "error: Index out of bounds detected: 7 in value"},
        {"negative value index", R"(value { type: List [tagp.TAGPServingValue.ext] { list_item: -1 } })",
         "error: Index out of bounds detected: -1 in value"},
        {"uneven map", R"(value { type: String string: "k" }
            value { type: Map [tagp.TAGPServingValue.ext] { map_key: 0 map_key: 0 map_value: 0 } })",
         "error: Uneven map keys (2) and map values (1)"},
        {"macro reference without name", R"(value { type: MacroReference [tagp.TAGPServingValue.ext] { } })",
         "error: Missing macro name reference"},
        {"list without serving value", R"(value { type: List })", "error: Expected a ServingValue and didn't get one"},
        {"tag reference", R"(value { type: String string: "ok" } value { type: TagReference tag_reference: "t" })",
         "error: Invalid value: type: TagReference tag_reference: \"t\""},
        {"property index", R"(macro { function: 0 property: 0 })", "error: Index out of bounds detected: 0 in properties"},
        {"key index", R"(property { key: 2 value: 0 } macro { function: 0 property: 0 })",
         "error: Index out of bounds detected: 2 in keys"},
        {"value index", R"(key: "k" property { key: 0 value: 4 } tag { function: 0 property: 0 })",
         "error: Index out of bounds detected: 4 in values"},
        {"rule names a missing tag", R"(tag { function: 0 } rule { add_tag: 0 add_tag: 3 })",
         "error: Index out of bounds detected: 3 in tags"},
        {"rule names a missing predicate", R"(rule { negative_predicate: -2 })",
         "error: Index out of bounds detected: -2 in predicates"},
        {"rule names a missing macro", R"(macro { function: 0 } rule { remove_macro: 1 })",
         "error: Index out of bounds detected: 1 in macros"},
    };
    // The resources still parse as messages; it is the expansion that refuses them.
    for (const auto& c : cases) EXPECT_EQ(expansionError(resourceFromText(c.text)), c.logged) << c.name;
}

// The expansion reads the resource's encoding itself: damaged encodings are
// invalid resources like any other.
TEST(ResourceExpansionTest, DamagedEncodingsAreInvalid) {
    // Holds raw bytes with an explicit length, because some of the encodings contain zero bytes
    // that would end a plain C string early. In the first row the value announces five bytes and
    // only two follow.
    struct Case {
        const char* name;
        std::string bytes;
        const char* logged;
    };
    const Case cases[] = {
        {"a value longer than the rest", std::string("\x12\x05\x08\x01", 4), "error: Malformed resource encoding"},
        {"a zero tag", std::string("\x00", 1), "error: Malformed resource encoding"},
        {"a field cut in its tag", std::string("\x80", 1), "error: Malformed resource encoding"},
        {"a value cut in a number", std::string("\x12\x02\x08\x80", 4),
         "error: Malformed value in the resource encoding"},
        {"a property without its value", std::string("\x1a\x02\x08\x00", 4),
         "error: Malformed property in the resource encoding"},
        {"a macro without its function", std::string("\x22\x02\x18\x00", 4),
         "error: Malformed function call in the resource encoding"},
        {"a rule cut in a number", std::string("\x3a\x02\x08\x80", 4), "error: Malformed rule in the resource encoding"},
    };
    for (const auto& c : cases) {
        // A new recording for each case, so the last line cannot come from an earlier one.
        LogRecording log;
        // The bytes go to the overload that takes an encoding, without being parsed into a message
        // first, so the damage reaches the expansion's own reader.
        EXPECT_THROW(TAGResourceUtil::expandResource(std::make_shared<const std::string>(c.bytes)), platform::Exception)
            << c.name;
        EXPECT_EQ(log->lines().empty() ? "" : log->lines().back(), c.logged) << c.name;
    }
}

// Encodes a number as a protobuf varint: seven bits a byte, lowest first, with the high bit set
// while more follow. 300 gives 0xAC (its low seven bits, 44, plus 0x80) and then 0x02; 0 gives a
// single zero byte.
std::string varint(uint64_t number) {
    std::string out;
    for (; number >= 0x80; number >>= 7) out.push_back(char(uint8_t(number) | 0x80));
    out.push_back(char(number));
    return out;
}

// Fields the index does not read are skipped, unknown groups within groups
// too, down to a bound: the outermost group and kMaximumGroupDepth - 1 inside
// it are read, one more makes the encoding invalid.
TEST(ResourceExpansionTest, UnknownGroupsNestUpToTheBound) {
    // A tag is the field number shifted left by three, plus the wire type: 3 opens a group and 4
    // closes it. For field 30 that makes 243 and 244, each two bytes long as a varint.
    const std::string open = varint((30 << 3) | 3), close = varint((30 << 3) | 4);
    // The literal is split so that the 3 is not read as another digit of the hex escape.
    const std::string version = "\x6a\x01" "3";
    constexpr int kBound = TAGResourceIndex::kMaximumGroupDepth;
    // Covers one below the bound, the bound, one above it, and a depth that would strain a reader
    // recursing without a limit.
    for (int groups : {kBound - 1, kBound, kBound + 1, 100 * kBound}) {
        std::string encoding;
        // Each level also holds a number, 128, whose varint takes two bytes, so skipping a group
        // must step over its fields correctly to find the matching end.
        for (int i = 0; i < groups; ++i) encoding += open + varint((31 << 3) | 0) + varint(128);
        for (int i = 0; i < groups; ++i) encoding += close;
        // The version comes after the groups, so reading "3" below proves that the skipping
        // stopped at the right byte.
        encoding += version;
        LogRecording log;
        // At exactly the bound the encoding is still accepted; one group more is refused.
        if (groups <= kBound) {
            EXPECT_EQ(TAGResourceUtil::expandResource(std::make_shared<const std::string>(encoding))->version(), "3")
                << groups;
        } else {
            EXPECT_THROW(TAGResourceUtil::expandResource(std::make_shared<const std::string>(encoding)),
                         platform::Exception)
                << groups;
            EXPECT_EQ(log->lines().empty() ? "" : log->lines().back(), "error: Malformed resource encoding")
                << groups;
        }
    }
    // A group closed by another field's end is malformed too.
    EXPECT_THROW(TAGResourceUtil::expandResource(std::make_shared<const std::string>(open + varint((29 << 3) | 4))),
                 platform::Exception);
}

// Lengths and numbers of one varint byte end at 127; 128 takes two (and a
// longer, padded form reads the same).
TEST(ResourceExpansionTest, LengthsAndNumbersEitherSideOfOneVarintByte) {
    // These sizes have the lengths 0x7F, 0x80 0x01 and 0x81 0x01, so a reader with a shortcut for
    // single-byte numbers is tried on both of its paths.
    for (uint64_t size : {127u, 128u, 129u}) {
        const std::string key(size, 'k');
        // The padded form sets the high bit of the last byte and appends a zero byte, which adds
        // no value: 127 becomes 0xFF 0x00 and 128 becomes 0x80 0x81 0x00.
        for (const std::string& number : {varint(size), varint(size).substr(0, varint(size).size() - 1) +
                                                            char(varint(size).back() | 0x80) + '\0'}) {
            // Key (field 1), then the format version (field 17) of the same number.
            const std::string encoding = "\x0a" + number + key + varint(17 << 3) + number;
            TAGResourceIndex index(std::make_shared<const std::string>(encoding));
            ASSERT_EQ(index.keys().size(), 1u) << size;
            EXPECT_EQ(index.keys()[0], key) << size;
            // The format version follows the key, so it is read correctly only if the key's length
            // took the reader to the right place.
            EXPECT_EQ(index.resourceFormatVersion(), int32_t(size)) << size;
        }
        // One byte short of the length given: malformed.
        const std::string cut = "\x0a" + varint(size) + key.substr(1);
        // For size 127 the length says 127 while 126 bytes follow; the index must refuse this
        // rather than read past the end.
        EXPECT_THROW(TAGResourceIndex(std::make_shared<const std::string>(cut)), platform::Exception) << size;
    }
}

// Macro calls are expanded when their name is first asked for, once, however
// many threads ask at the same time: every caller sees the same calls.
TEST(ResourceExpansionTest, MacrosExpandedOnDemandAreTheSameForEveryCaller) {
    ResourceBuilder builder;
    constexpr int kMacros = 200;
    for (int i = 0; i < kMacros; ++i)
        builder.macro(numbered("m", static_cast<size_t>(i)), "_c",
                      {{"value", builder.string(numbered("value ", static_cast<size_t>(i)))}});
    // An empty name makes the builder leave out instance_name, which gives a call filed under "".
    const int32_t unnamed = builder.macro("", "_c", {{"value", builder.string("no name")}});
    builder.ruleAddingMacro({}, unnamed);
    auto resource = TAGResourceUtil::expandResource(builder.resource());
    // The extra one is the unnamed macro. It was added last, yet its name comes first below, so
    // the names are not listed in the order of addition.
    ASSERT_EQ(resource->macroNames().size(), static_cast<size_t>(kMacros) + 1);
    EXPECT_EQ(resource->macroNames().front(), "");
    // The rule's call is the one filed under its (empty) name.
    EXPECT_EQ(resource->rules()[0]->addMacros()[0], resource->macrosByName("")->at(0));

    // One list per thread, so the threads need no lock to store their results. The outer vector is
    // sized before they start, which keeps the references they hold valid.
    std::vector<std::vector<const TAGFunctionCallList*>> seen(4);
    std::vector<std::thread> threads;
    for (auto& lists : seen)
        threads.emplace_back([&resource, &lists] {
            // The threads ask for the names in the same order, from m199 down, so that they are
            // likely to meet on a name not yet expanded.
            for (int i = kMacros - 1; i >= 0; --i) lists.push_back(resource->macrosByName(numbered("m", static_cast<size_t>(i))));
        });
    // The joins come before any list is read, and before the lists and the resource go out of
    // scope.
    for (auto& thread : threads) thread.join();
    // The lists hold pointers, so equality means that each thread was given the same call lists
    // and not equal copies.
    for (const auto& lists : seen) EXPECT_EQ(lists, seen[0]);
    // The first entry is the first name asked for, m199, whose value is "value 199".
    const TAGFunctionCallList* last = seen[0].front();
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->size(), 1u);
    EXPECT_EQ(TAGTypes::valueToString(last->at(0)->propertyForKey("value")), "value 199");
    // One past the last macro, m199: an unknown name still gives null once the others have been
    // expanded.
    EXPECT_EQ(resource->macrosByName("m200"), nullptr);
}

namespace {

// An expander over a resource of one macro whose value is a template of two
// texts, checked on the calling thread.
std::unique_ptr<TAGValueExpander> checkedExpander(int32_t* templateIndex) {
    // The builder is local, so its resource is serialized into a string that the index shares; the
    // expander does not depend on the builder after the return.
    ResourceBuilder builder;
    *templateIndex = builder.templateOf({builder.string("Hello, "), builder.string("world")});
    builder.macro("greeting", "_c", {{"value", *templateIndex}});
    auto expander = std::make_unique<TAGValueExpander>(
        std::make_shared<const TAGResourceIndex>(std::make_shared<const std::string>(builder.resource().SerializeAsString())));
    // Runs on the calling thread, which owns the expander from here on until handOver() is called.
    expander->checkAll();
    return expander;
}

} // namespace

// The expander is used one thread at a time: the table lends it to whichever
// thread holds its lock, and a hand-over lets the next thread take it.
TEST(ResourceExpansionTest, AnExpanderHandedOverServesItsNextThread) {
    int32_t greeting = 0;
    auto expander = checkedExpander(&greeting);
    // Gives up the main thread's ownership. Without it the worker's expand() would abort where the
    // sequence checks are built in.
    expander->handOver();
    testing_support::callFromWorker([&] { EXPECT_EQ(TAGTypes::valueToString(expander->expand(greeting)), "Hello, world"); });
    // The worker became the owner by using the expander, so it must be released once more before
    // the main thread calls it.
    expander->handOver();
    EXPECT_EQ(expander->nameOf(greeting), "Hello, world");
}

#if WT_SEQUENCE_CHECKS

// No handOver() is called here, so the expander still belongs to the thread that ran checkAll(),
// and each method called from the worker must abort.
TEST(ResourceExpansionDeathTest, AnExpanderAbortsOnASecondThreadNamingItsOwner) {
    using testing_support::callFromWorker;
    int32_t greeting = 0;
    auto expander = checkedExpander(&greeting);
    // Each pair holds a regular expression for the abort message and the call that causes it; the
    // parentheses of the message are escaped for that reason. The first pattern checks the whole
    // message, the others just the method and the calling thread.
    testing_support::expectEachAborts({
        {"TAGValueExpander::expand called on thread 'worker' \\(tid [0-9]+\\) but TAGValueExpander belongs to "
         "thread '[^']+' \\(tid [0-9]+, the main thread\\)",
         [&] { callFromWorker([&] { expander->expand(greeting); }); }},
        {"TAGValueExpander::nameOf called on thread 'worker'", [&] { callFromWorker([&] { expander->nameOf(greeting); }); }},
        {"TAGValueExpander::checkAll called on thread 'worker'", [&] { callFromWorker([&] { expander->checkAll(); }); }},
        {"TAGValueExpander::releaseChecks called on thread 'worker'",
         [&] { callFromWorker([&] { expander->releaseChecks(); }); }},
    });
}

#endif

TEST(ResourceExpansionTest, TagReferenceWarnsBeforeItFails) {
    LogRecording log;
    EXPECT_THROW(TAGResourceUtil::expandResource(resourceFromText(R"(value { type: TagReference })")),
                 platform::Exception);
    // Two lines: the warning about the type, then the error that makes the resource invalid.
    // expansionError() would return only the second.
    ASSERT_EQ(log->lines().size(), 2u);
    EXPECT_EQ(log->lines()[0], "warning: Tag type of TagReference shouldn't be present");
}

TEST(ResourceExpansionTest, ValueWithoutATypeIsInvalid) {
    tagp::TAGPResource resource;
    // The partial parse accepts a message whose required fields are missing, where ParseFromString
    // would refuse it before the expansion could.
    ASSERT_TRUE(resource.mutable_value()->Add()->ParsePartialFromString(std::string("\x08\x0a", 2)));
    // rfind() with position 0 tests for a prefix; the rest of the line, which describes the value,
    // is left open.
    EXPECT_EQ(expansionError(resource).rfind("error: Invalid value: ", 0), 0u);
}

// Places the cap exactly: a chain of 100 values passes and one of 101 is refused.
TEST(ResourceExpansionTest, NestingIsAcceptedUpToTheCapAndRefusedOneLevelPast) {
    struct Case {
        int levels;
        const char* logged;
    };
    const Case cases[] = {{99, ""}, {100, ""}, {101, "error: Value nesting deeper than 100 levels"}};
    for (const Case& c : cases) {
        // Value i is a list holding value i + 1.
        tagp::TAGPResource resource;
        for (int i = 0; i < c.levels; ++i) {
            auto* value = resource.add_value();
            value->set_type(tagp::TAGPValue::List);
            // Made for the last value as well, which has no items: a list without this extension
            // would be refused for another reason.
            auto* serving = value->MutableExtension(tagp::TAGPServingValue::ext);
            // The last value holds nothing, so the number of values equals the number of levels.
            if (i + 1 < c.levels) serving->add_list_item(i + 1);
        }
        EXPECT_EQ(expansionError(resource), c.logged) << c.levels << " levels";
    }
}

TEST(ResourceExpansionTest, DeepNestingIsRefusedInsteadOfOverflowingTheStack) {
    // Value i is a list holding value i + 1: a chain far deeper than the cap.
    tagp::TAGPResource resource;
    // The message must be the one that 101 levels give, which shows that the walk stops at the cap
    // and does not follow the chain to its end.
    const int depth = 5000;
    for (int i = 0; i < depth; ++i) {
        auto* value = resource.add_value();
        value->set_type(tagp::TAGPValue::List);
        auto* serving = value->MutableExtension(tagp::TAGPServingValue::ext);
        if (i + 1 < depth) serving->add_list_item(i + 1);
    }
    EXPECT_EQ(expansionError(resource), "error: Value nesting deeper than 100 levels");

    // A chain within the cap expands.
    tagp::TAGPResource shallow;
    for (int i = 0; i < 50; ++i) {
        auto* value = shallow.add_value();
        value->set_type(tagp::TAGPValue::List);
        auto* serving = value->MutableExtension(tagp::TAGPServingValue::ext);
        if (i + 1 < 50) serving->add_list_item(i + 1);
    }
    EXPECT_EQ(expansionError(shallow), "");
}

// Checks the limit on expanded size, which nesting alone would not catch: 60 levels are within the
// cap of 100.
TEST(ResourceExpansionTest, SharingThatMultipliesIsBoundedInMemory) {
    // Value i is a list naming value i - 1 twice: the expanded size doubles at every step.
    tagp::TAGPResource resource;
    auto* leaf = resource.add_value();
    leaf->set_type(tagp::TAGPValue::String);
    leaf->set_string(std::string(1024, 'x'));
    // Value i expands to 1024 * 2^i bytes of text. At i = 15 that is 33554432, the limit itself,
    // while value 59 would need 2^69 bytes, so the expansion has to stop on the way and not
    // measure the result afterwards.
    for (int i = 1; i < 60; ++i) {
        auto* value = resource.add_value();
        value->set_type(tagp::TAGPValue::List);
        auto* serving = value->MutableExtension(tagp::TAGPServingValue::ext);
        // The same item is named twice, so the encoded resource grows by one small value a step
        // while its expansion doubles.
        serving->add_list_item(i - 1);
        serving->add_list_item(i - 1);
    }
    EXPECT_EQ(expansionError(resource), "error: Expanded values exceed 33554432 bytes");
}

TEST(ResourceExpansionTest, ValueBuilderKeepsOnlyTypeEscapingsAndReferences) {
    // The source has a name, one escaping and the references flag, so both what is copied and what
    // is left out can be seen.
    auto source = TAGTypes::macroReferenceToValue("m", {12});
    auto built = TAGResourceUtil::valueBuilderBasedOnValue(*source);
    EXPECT_EQ(built->type(), tagp::TAGPValue::MacroReference);
    EXPECT_EQ(built->escaping_size(), 1);
    EXPECT_TRUE(built->contains_references());
    // The name is not copied; whoever uses the builder has to set the content.
    EXPECT_FALSE(built->has_macro_reference());
    // For a plain text the flag is left unset, which differs from being set to false:
    // has_contains_references() tells the two apart.
    EXPECT_FALSE(TAGResourceUtil::valueBuilderBasedOnValue(*stringValue("s"))->has_contains_references());
}

} // namespace
