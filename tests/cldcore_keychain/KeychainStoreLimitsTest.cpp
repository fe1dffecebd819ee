// The keychain store at its limits: text at every edge of UTF-8, a store
// file that cannot be used (every operation reports the item store's status),
// the attributes an update carries, batches that land together or not at all,
// server stores, and what this machine cannot honour.

#include "CLDCore/Keychain/CLDUICKeyChainStore.h"
#include "ScratchKeychain.h"
#include "platform/foundation/FileManager.h"
#include "platform/security/KeychainItemStore.h"
#include "support/LogCapture.h"

#include <filesystem>
#include <functional>
#include <unistd.h>

using platform::Value;

namespace {

// Each test starts on an empty store file set up by the base class. The helpers below give a store
// object and a view of the item beneath it, so a test can write through one and check the other.
class KeychainLimits : public ScratchKeychain {
protected:
    static std::shared_ptr<CLDUICKeyChainStore> service(const char* name = "svc") {
        return CLDUICKeyChainStore::keyChainStoreWithService(std::string(name));
    }
    // The one raw item of the store's service under the key.
    static platform::KeychainItem rawItem(const std::string& serviceName, const std::string& key) {
        // Only service and account are filled in, so the query matches whatever the item's other
        // attributes are. It goes straight to the item store and shows fields as they were saved,
        // not as the store class presents them.
        platform::KeychainQuery query;
        query.service = serviceName;
        query.account = key;
        std::vector<platform::KeychainItem> items;
        EXPECT_EQ(platform::KeychainItemStore::copyMatching(query, &items), platform::kKeychainSuccess);
        // With no match a default item is returned, so the caller's comparisons fail normally
        // instead of front() being called on an empty vector.
        return items.empty() ? platform::KeychainItem{} : items.front();
    }
};

// The list is of unsigned char because values above 0x7f would be narrowing errors in a list of
// signed char.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

TEST_F(KeychainLimits, TextIsTextExactlyWhenItIsValidUTF8) {
    struct Row {
        const char* name;
        std::string bytes;
        bool text;
    };
    // The rows sit on both sides of each limit. For example e0 9f bf decodes to 0x7ff, which fits
    // in two bytes and is therefore overlong, while e0 a0 80 gives 0x800 and is the first proper
    // three-byte character. Likewise ed a0 80 gives 0xd800, the first surrogate, and f4 90 80 80
    // gives 0x110000, one past the last code point 0x10ffff.
    const Row rows[] = {
        {"nothing", "", true},
        {"last one-byte character", bytes({0x7f}), true},
        {"lone continuation byte", bytes({0x80}), false},
        {"first two-byte character", bytes({0xc2, 0x80}), true},
        {"overlong two-byte zero", bytes({0xc0, 0x80}), false},
        {"overlong two-byte, highest", bytes({0xc1, 0xbf}), false},
        {"last two-byte character", bytes({0xdf, 0xbf}), true},
        {"two-byte lead without its continuation", bytes({0xc3, 0x28}), false},
        {"first three-byte character", bytes({0xe0, 0xa0, 0x80}), true},
        {"overlong three-byte", bytes({0xe0, 0x9f, 0xbf}), false},
        {"last before the surrogates", bytes({0xed, 0x9f, 0xbf}), true},
        {"first surrogate", bytes({0xed, 0xa0, 0x80}), false},
        {"last surrogate", bytes({0xed, 0xbf, 0xbf}), false},
        {"three-byte character cut short", bytes({0xe2, 0x82}), false},
        {"first four-byte character", bytes({0xf0, 0x90, 0x80, 0x80}), true},
        {"overlong four-byte", bytes({0xf0, 0x8f, 0xbf, 0xbf}), false},
        {"last code point", bytes({0xf4, 0x8f, 0xbf, 0xbf}), true},
        {"one past the last code point", bytes({0xf4, 0x90, 0x80, 0x80}), false},
        {"a lead byte past four", bytes({0xf8, 0x88, 0x80, 0x80, 0x80}), false},
        {"valid text then a cut character", "ok" + bytes({0xf0, 0x9f, 0x98}), false},
    };
    auto store = service();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const platform::Data data = platform::dataFromString(row.bytes);
        // setData takes any bytes, so each row gets into the store and the validity check is met
        // only when reading it back as text.
        ASSERT_TRUE(store->setData(data, "k"));
        platform::ErrorPtr error;
        const auto text = store->stringForKey("k", &error);
        EXPECT_EQ(text.has_value(), row.text);
        // Exactly one of text and error is set. The empty row matters here: it must give a
        // present, empty string and no error, which differs from a missing key.
        EXPECT_EQ(error != nullptr, !row.text);
        if (error) {
            EXPECT_EQ(error->code(), CLDUICKeyChainStoreErrorConversion);
        }
        EXPECT_EQ(store->allItems().at(0)["value"], row.text ? Value(row.bytes) : Value(data));

        // Writing the same bytes as text stores them exactly when they are text.
        ASSERT_TRUE(store->removeItemForKey("k"));
        platform::ErrorPtr written;
        EXPECT_EQ(store->setString(row.bytes, "k", &written), row.text);
        // The item written as data was removed above, so this sees only what setString did: a
        // refused write must leave nothing behind.
        EXPECT_EQ(store->contains("k"), row.text);
        if (written) {
            EXPECT_EQ(written->code(), CLDUICKeyChainStoreErrorConversion);
        }
        // Removal succeeds for refused rows too, where there is nothing to remove. The next row
        // needs the empty store because it looks at item 0 of the listing.
        ASSERT_TRUE(store->removeItemForKey("k"));
    }
}

TEST_F(KeychainLimits, AStoreFileThatCannotBeMadeFailsEveryOperationWithItsStatus) {
    // The store's directory would have to be where a plain file is.
    const std::string blocker = testing::TempDir() + "/cld-keychain-blocker-" + std::to_string(::getpid());
    ASSERT_TRUE(platform::FileManager::writeAtomically(blocker, platform::dataFromString("not a directory")));
    // This replaces the path the fixture set. Tear-down clears the override whatever its value, so
    // it needn't be restored here.
    platform::KeychainItemStore::setPathOverride(blocker + "/items.sqlite");
    auto store = service();
    using Operation = std::function<bool(platform::ErrorPtr*)>;
    // Every operation is reduced to one bool, has_value() for reads and the result itself for
    // writes, so that a single loop can hold them all to the same failure.
    const std::pair<const char*, Operation> operations[] = {
        {"read bytes", [&](platform::ErrorPtr* e) { return store->dataForKey("k", e).has_value(); }},
        {"read text", [&](platform::ErrorPtr* e) { return store->stringForKey("k", e).has_value(); }},
        {"write text", [&](platform::ErrorPtr* e) { return store->setString(std::string("v"), "k", e); }},
        {"write several", [&](platform::ErrorPtr* e) { return store->setStrings({{"a", "1"}, {"b", std::nullopt}}, e); }},
        {"remove", [&](platform::ErrorPtr* e) { return store->removeItemForKey("k", e); }},
        {"remove all", [&](platform::ErrorPtr* e) { return store->removeAllItems(e); }},
        {"class-level read", [&](platform::ErrorPtr* e) { return CLDUICKeyChainStore::stringForKey("k", "svc", {}, e).has_value(); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        platform::ErrorPtr error;
        EXPECT_FALSE(operation(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), CLDUICKeyChainStoreErrorDomain);
        // The status comes from the item store but is reported under the keychain store's own
        // error domain, so callers check one domain for both kinds of code.
        EXPECT_EQ(error->code(), platform::kKeychainIO);
        EXPECT_FALSE(operation(nullptr)) << "no error slot: the result alone says it";
    }
    // These calls have no error slot, so an unusable file looks to them like an empty store. Code
    // that must tell the two apart has to use an operation that reports an error.
    EXPECT_FALSE(store->contains("k"));
    EXPECT_TRUE(store->allKeys().empty());
    EXPECT_EQ(store->allItems().count(), 0u);
    EXPECT_EQ(store->description(), "()");
    // The listings of a whole class cannot tell "none" here: they answer nothing at all.
    EXPECT_TRUE(CLDUICKeyChainStore::allKeysWithItemClass(CLDUICKeyChainStoreItemClassGenericPassword).isNil());
    EXPECT_TRUE(CLDUICKeyChainStore::allItemsWithItemClass(CLDUICKeyChainStoreItemClassInternetPassword).isNil());
    // The blocker lies beside the fixture's directory, not inside it, so tear-down would not
    // remove it.
    std::filesystem::remove(blocker);
}

TEST_F(KeychainLimits, AnUpdateCarriesItsAttributesAndKeepsWhatItDoesNotGive) {
    auto store = service();
    const platform::Data generic = {1, 2, 3};
    // The optional attributes follow the error slot, in the order generic, label, comment; nullptr
    // only holds the slot's place.
    ASSERT_TRUE(store->setString(std::string("one"), "k", nullptr, generic, std::string("label"), std::string("comment")));
    platform::KeychainItem added = rawItem("svc", "k");
    EXPECT_EQ(added.generic, generic);
    EXPECT_EQ(added.label, "label");
    EXPECT_EQ(added.comment, "comment");
    EXPECT_EQ(added.accessible, 2) << "after the first unlock unless set";
    EXPECT_FALSE(added.synchronizable);

    // Both are settings of the store object and travel with its next write, so the item is checked
    // for them only after "two" has been written.
    store->setAccessibility(6);
    store->setSynchronizable(true);
    // The empty generic argument and the omitted comment mean "not given" and leave the saved
    // values alone. The label is given, so it is replaced.
    ASSERT_TRUE(store->setString(std::string("two"), "k", nullptr, {}, std::string("relabelled")));
    const platform::KeychainItem updated = rawItem("svc", "k");
    EXPECT_EQ(platform::stringFromData(updated.data), "two");
    EXPECT_EQ(updated.generic, generic) << "an update without a generic attribute keeps it";
    EXPECT_EQ(updated.label, "relabelled");
    EXPECT_EQ(updated.comment, "comment");
    EXPECT_EQ(updated.accessible, 6);
    EXPECT_TRUE(updated.synchronizable);
    const Value item = store->allItems().at(0);
    EXPECT_EQ(item["accessibility"], Value(int64_t{6}));
    EXPECT_EQ(item["synchronizable"], Value(true));
    EXPECT_TRUE(item["accessGroup"].isNil()) << "no group, no key";

    // Nothing given removes; nothing given for an empty key is still refused.
    platform::ErrorPtr error;
    EXPECT_TRUE(store->setData(std::nullopt, "k", &error));
    EXPECT_FALSE(store->contains("k"));
    // Writing nothing would normally count as a successful removal, but the key is checked first,
    // so an empty one fails even here.
    EXPECT_FALSE(store->setString(std::nullopt, "", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), CLDUICKeyChainStoreErrorInvalidArguments);
}

TEST_F(KeychainLimits, SeveralKeysLandTogetherOrNotAtAll) {
    auto store = service();
    ASSERT_TRUE(store->setString(std::string("old"), "gone"));
    ASSERT_TRUE(store->setString(std::string("old"), "kept"));
    // One batch covers four cases: "id" is added, "kept" is overwritten, "gone" is removed, and
    // "never" is a removal of a key that doesn't exist, which must not fail the others.
    ASSERT_TRUE(store->setStrings({{"id", "7"}, {"kept", "new"}, {"gone", std::nullopt}, {"never", std::nullopt}}));
    EXPECT_EQ(store->stringForKey("id"), "7");
    EXPECT_EQ(store->stringForKey("kept"), "new");
    EXPECT_FALSE(store->contains("gone"));

    // The policy is applied to the store before the batch is tried, and the code is the error that
    // the whole batch must report.
    struct Row {
        const char* name;
        std::map<std::string, std::optional<std::string>> values;
        int32_t policy;
        int64_t code;
    };
    // Each batch also holds entries that would be accepted alone. If the first were applied in
    // part, "id" would become "8" or "kept" would vanish; after each refusal they must still read
    // "7" and "new".
    const Row refusals[] = {
        {"an empty key among good ones", {{"", "x"}, {"id", "8"}, {"kept", std::nullopt}}, 0, CLDUICKeyChainStoreErrorInvalidArguments},
        {"an empty key that would remove", {{"", std::nullopt}, {"id", "8"}}, 0, CLDUICKeyChainStoreErrorInvalidArguments},
        {"a user-presence policy", {{"id", "8"}}, 1, platform::kKeychainNotAvailable},
    };
    for (const Row& row : refusals) {
        SCOPED_TRACE(row.name);
        store->setAccessibility(2, row.policy);
        platform::ErrorPtr error;
        EXPECT_FALSE(store->setStrings(row.values, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), row.code);
        EXPECT_EQ(store->stringForKey("id"), "7");
        EXPECT_EQ(store->stringForKey("kept"), "new");
    }
    // The last row left the policy at 1, under which writes are refused, so it is reset before the
    // empty batch is tried.
    store->setAccessibility(2, 0);
    EXPECT_TRUE(store->setStrings({}));
    // The two keys are "id" and "kept": the accepted batch removed "gone", and neither the
    // refusals nor the empty batch added anything.
    EXPECT_EQ(store->allKeys().size(), 2u);
}

TEST_F(KeychainLimits, ServerStoresAreListedByTheirServerAndDescribedItemByItem) {
    struct Row {
        const char* url;
        const char* host;
        // Decides which error the shared-password calls must give, since they need a host to work
        // with.
        bool hasHost;
    };
    const Row rows[] = {
        {"https://login.example:8443/path", "login.example", true},
        {"https://login.example", "login.example", true},
        {"not a url at all", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        auto server = CLDUICKeyChainStore::keyChainStoreWithServer(row.url, 16, 5);
        EXPECT_EQ(server->itemClass(), CLDUICKeyChainStoreItemClassInternetPassword);
        platform::ErrorPtr shared;
        // Kept apart from the error so that a completion that never ran can be told from one that
        // ran without an error. Both are read right after the call, so the completion has to run
        // before it returns.
        bool called = false;
        server->setSharedPassword(std::string("pw"), "kid", [&](platform::ErrorPtr e) {
            called = true;
            shared = e;
        });
        ASSERT_TRUE(called);
        ASSERT_TRUE(shared);
        // With a host the request is well formed but this machine can't serve it. Without one it
        // is refused as invalid before that matters. Both constants are widened to int64_t to give
        // the conditional one type that compares with code().
        const int64_t expected = row.hasHost ? int64_t{platform::kKeychainNotAvailable} : int64_t{CLDUICKeyChainStoreErrorInvalidArguments};
        EXPECT_EQ(shared->code(), expected);
        server->sharedPasswordForAccount("kid", [&](auto, auto, platform::ErrorPtr e) { shared = e; });
        EXPECT_EQ(shared->code(), expected);
    }

    auto server = CLDUICKeyChainStore::keyChainStoreWithServer("https://login.example:8443/path", 16, 5);
    ASSERT_TRUE(server->setString(std::string("pw"), "kid"));
    ASSERT_TRUE(server->setString(std::string("pw2"), "kid2"));
    const Value items = CLDUICKeyChainStore::allItemsWithItemClass(CLDUICKeyChainStoreItemClassInternetPassword);
    // Only the two writes just above count. The shared-password calls in the loop used the same
    // account name "kid" but failed, so they added nothing to this class.
    ASSERT_EQ(items.count(), 2u);
    EXPECT_EQ(items.at(0)["class"], Value("InternetPassword"));
    EXPECT_EQ(items.at(0)["server"], Value("login.example"));
    // The 16 and 5 passed to the factory come back as the protocol and the authentication type.
    // Server items carry these in place of a service, which is nil below.
    EXPECT_EQ(items.at(0)["protocol"], Value(int64_t{16}));
    EXPECT_EQ(items.at(0)["authenticationType"], Value(int64_t{5}));
    EXPECT_TRUE(items.at(0)["service"].isNil());
    EXPECT_EQ(CLDUICKeyChainStore::allItemsWithItemClass(CLDUICKeyChainStoreItemClassGenericPassword).count(), 0u)
        << "an empty class is an empty list, not nothing";
    const std::string description = server->description();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // With the two checks below, the text must open with a parenthesis and an indented line,
    // separate items by a comma and a new line, and close with a brace and a parenthesis on its
    // own line.
    EXPECT_EQ(description.rfind("(\n    ", 0), 0u);
    EXPECT_NE(description.find(",\n    "), std::string::npos) << "items are separated";
    EXPECT_EQ(description.substr(description.size() - 3), "}\n)");
    // Another authentication type is another server store.
    EXPECT_FALSE(CLDUICKeyChainStore::keyChainStoreWithServer("https://login.example:8443/path", 16)->contains("kid"));
}

TEST_F(KeychainLimits, WhatCannotBeHonouredIsSaidAndLogged) {
    testsupport::LogCapture log;
    auto store = service();
    // Synchronizable alone is no conflict and logs nothing. The warning comes when a policy joins
    // it, so the order of these two setters decides which call logs.
    store->setSynchronizable(true);
    EXPECT_FALSE(log.contains("Cannot specify both"));
    store->setAccessibility(1, 2);
    EXPECT_TRUE(log.contains("Cannot specify both an authenticationPolicy and a synchronizable"));
    // The warning doesn't undo the setting: policy 2 stays on the store, and that is what makes
    // the write below fail.
    EXPECT_EQ(store->authenticationPolicy(), 2);
    platform::ErrorPtr error;
    EXPECT_FALSE(store->setData(platform::Data{1}, "k", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::kKeychainNotAvailable);
    EXPECT_TRUE(log.contains("OSStatus error: [-25291] Security error has occurred."));
    EXPECT_FALSE(store->contains("k"));

    // Completions that are not given are not called; given ones hear "not available".
    store->sharedPasswordForAccount("kid", nullptr);
    store->setSharedPassword(std::string("pw"), "kid", nullptr);
    CLDUICKeyChainStore::requestSharedWebCredential(nullptr);
    Value credentials;
    platform::ErrorPtr requested;
    // The completion gets an empty array together with the error, not nil, so a receiver may count
    // or walk the result before looking at the error.
    CLDUICKeyChainStore::requestSharedWebCredential([&](Value found, platform::ErrorPtr e) {
        credentials = std::move(found);
        requested = e;
    });
    EXPECT_TRUE(credentials.isArray());
    EXPECT_EQ(credentials.count(), 0u);
    ASSERT_TRUE(requested);
    EXPECT_EQ(requested->code(), platform::kKeychainNotAvailable);

    // Building the error also logs it, so a caller that only wants the object still leaves a line
    // in the log.
    const auto unexpected = CLDUICKeyChainStore::unexpectedError("Unexpected error has occurred.");
    EXPECT_EQ(unexpected->code(), CLDUICKeyChainStoreErrorUnexpected);
    EXPECT_TRUE(log.contains("error: [-99999] Unexpected error has occurred."));
}

TEST_F(KeychainLimits, ClassLevelFormsRefuseAnEmptyKeyBeforeTouchingTheStore) {
    // This item is there so that the read after the loop can show that none of the refused calls,
    // removals included, touched the service's real data.
    ASSERT_TRUE(CLDUICKeyChainStore::setString(std::string("v"), "k", std::string("svc")));
    using Operation = std::function<bool(platform::ErrorPtr*)>;
    // The first {} after the service leaves the access group out. "remove text" passes nothing as
    // its value, which would be a removal for a real key, so it shows that the empty key is
    // checked before that path is taken.
    const std::pair<const char*, Operation> operations[] = {
        {"read bytes", [](platform::ErrorPtr* e) { return CLDUICKeyChainStore::dataForKey("", std::string("svc"), {}, e).has_value(); }},
        {"write bytes", [](platform::ErrorPtr* e) { return CLDUICKeyChainStore::setData(platform::Data{1}, "", std::string("svc"), {}, {}, e); }},
        {"write text", [](platform::ErrorPtr* e) { return CLDUICKeyChainStore::setString(std::string("v"), "", std::string("svc"), {}, {}, e); }},
        {"remove text", [](platform::ErrorPtr* e) { return CLDUICKeyChainStore::setString(std::nullopt, "", std::string("svc"), {}, {}, e); }},
        {"remove", [](platform::ErrorPtr* e) { return CLDUICKeyChainStore::removeItemForKey("", std::string("svc"), {}, e); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        platform::ErrorPtr error;
        EXPECT_FALSE(operation(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), CLDUICKeyChainStoreErrorInvalidArguments);
        EXPECT_FALSE(operation(nullptr));
    }
    EXPECT_EQ(CLDUICKeyChainStore::stringForKey("k", std::string("svc")), "v");
    // The static form keeps the rule of the store objects: writing nothing removes the item and
    // reports success.
    EXPECT_TRUE(CLDUICKeyChainStore::setData(std::nullopt, "k", std::string("svc")));
    EXPECT_FALSE(CLDUICKeyChainStore::dataForKey("k", std::string("svc")));
    // An access group is part of where an item lives.
    ASSERT_TRUE(CLDUICKeyChainStore::setString(std::string("grouped"), "g", std::string("svc"), std::string("team.shared")));
    EXPECT_EQ(CLDUICKeyChainStore::stringForKey("g", std::string("svc"), std::string("team.shared")), "grouped");
    // "k" was removed above, so the grouped item is the only one left under this service and must
    // be item 0. Its group is listed because one was given; ungrouped items have no such entry.
    EXPECT_EQ(CLDUICKeyChainStore::keyChainStoreWithService(std::string("svc"), std::string("team.shared"))->allItems().at(0)["accessGroup"],
              Value("team.shared"));
}

} // namespace
