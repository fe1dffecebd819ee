// The keychain store's item operations over the platform item store.

#include "CLDCore/Keychain/CLDUICKeyChainStore.h"
#include "ScratchKeychain.h"
#include "platform/security/KeychainItemStore.h"

using platform::Value;

namespace {

class KeychainStore : public ScratchKeychain {};

} // namespace

TEST_F(KeychainStore, TextIsAddedUpdatedInPlaceAndRemovedByNothing) {
    auto store = CLDUICKeyChainStore::keyChainStoreWithService(std::string("com.example.app"));
    EXPECT_TRUE(store->setString(std::string("one"), "token"));
    EXPECT_TRUE(store->setString(std::string("two"), "token"));
    EXPECT_EQ(store->stringForKey("token"), "two");
    EXPECT_EQ(store->allKeys(), std::vector<std::string>{"token"});
    // Assigning nothing through the subscript form deletes the item, so the subscript read that
    // follows comes back empty.
    store->setObjectForKeyedSubscript(std::nullopt, "token");
    EXPECT_FALSE((*store)["token"]);
    // Writing nothing to a key that is already gone still succeeds, so callers can clear a key
    // without checking for it first.
    EXPECT_TRUE(store->setString(std::nullopt, "token"));

    platform::ErrorPtr error;
    // Absence is not a failure: the read returns nothing and leaves the error slot empty. A caller
    // tells the two apart by the slot, not by the result.
    EXPECT_FALSE(store->stringForKey("absent", &error));
    EXPECT_FALSE(error);
    // The empty key is refused before anything is stored, which is why the description below still
    // shows an empty store.
    EXPECT_FALSE(store->setString(std::string("x"), "", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), CLDUICKeyChainStoreErrorDomain);
    EXPECT_EQ(error->code(), CLDUICKeyChainStoreErrorInvalidArguments);
    EXPECT_EQ(store->description(), "()");
}

TEST_F(KeychainStore, BytesThatAreNotTextAreRefusedAsTextAndShownAsData) {
    auto store = CLDUICKeyChainStore::keyChainStoreWithService(std::string("svc"));
    // 0xff can't begin a UTF-8 character, so the text read must fail at the first byte. The zero
    // byte further on checks that the data is kept by length and not cut at a terminator.
    const platform::Data bytes = {0xff, 0xfe, 0x00, 0x80};
    ASSERT_TRUE(store->setData(bytes, "blob"));
    platform::ErrorPtr error;
    EXPECT_FALSE(store->stringForKey("blob", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), CLDUICKeyChainStoreErrorConversion);
    // The failed conversion belongs to the text read alone; the stored bytes stay readable and
    // unchanged.
    EXPECT_EQ(store->dataForKey("blob"), bytes);
    // A listing has no error slot for each item, so a value that isn't text appears as raw data
    // instead of being dropped.
    EXPECT_EQ(store->allItems().at(0)["value"], Value(bytes));
    EXPECT_EQ(store->allItems().at(0)["class"], Value("GenericPassword"));
}

TEST_F(KeychainStore, RemoveAllTouchesOnlyItsServiceAndListingsSeeEveryService) {
    auto first = CLDUICKeyChainStore::keyChainStoreWithService(std::string("first"));
    auto second = CLDUICKeyChainStore::keyChainStoreWithService(std::string("second"));
    ASSERT_TRUE(first->setString(std::string("a"), "k1"));
    ASSERT_TRUE(second->setString(std::string("b"), "k2"));
    // The class-level listing isn't tied to a store object, so it finds k1 and k2 under their two
    // services, each entry naming the service it came from.
    const Value keys = CLDUICKeyChainStore::allKeysWithItemClass(CLDUICKeyChainStoreItemClassGenericPassword);
    ASSERT_EQ(keys.count(), 2u);
    EXPECT_EQ(keys.at(0), Value::makeDictionary({{"service", "first"}, {"key", "k1"}}));
    EXPECT_TRUE(first->removeAllItems());
    EXPECT_TRUE(first->allKeys().empty());
    // The second store's item outlives the removal because removeAllItems is limited to the
    // service of the store it is called on.
    EXPECT_EQ(second->stringForKey("k2"), "b");
}

TEST_F(KeychainStore, ServerStoresKeyByHostPortAndProtocol) {
    auto server = CLDUICKeyChainStore::keyChainStoreWithServer("https://login.example:8443/path", 16);
    EXPECT_EQ(server->authenticationType(), CLDUICKeyChainStoreAuthenticationTypeDefault);
    ASSERT_TRUE(server->setString(std::string("pw"), "kid"));
    // Host, path and protocol match the first store; only the port 8443 is left out. That alone
    // makes it a different store, so "kid" isn't found here.
    auto otherPort = CLDUICKeyChainStore::keyChainStoreWithServer("https://login.example/path", 16);
    EXPECT_FALSE(otherPort->stringForKey("kid"));
    EXPECT_EQ(server->stringForKey("kid"), "pw");
    const Value keys = CLDUICKeyChainStore::allKeysWithItemClass(CLDUICKeyChainStoreItemClassInternetPassword);
    ASSERT_EQ(keys.count(), 1u);
    // The listing gives the bare host, without scheme, port or path.
    EXPECT_EQ(keys.at(0)["server"], Value("login.example"));
}

TEST_F(KeychainStore, WhatThisMachineCannotHonourIsNotAvailableNeverSilentlyWeaker) {
    auto store = CLDUICKeyChainStore::keyChainStoreWithService(std::string("svc"));
    // The setter reports nothing when it is given a policy that can't be met. The refusal comes at
    // the write, which must fail and leave no item rather than store the secret without the
    // protection asked for.
    store->setAccessibility(5, 1);  // user presence
    platform::ErrorPtr error;
    EXPECT_FALSE(store->setString(std::string("secret"), "k", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::kKeychainNotAvailable);
    EXPECT_FALSE(store->contains("k"));

    auto service = CLDUICKeyChainStore::keyChainStoreWithService(std::string("svc"));
    platform::ErrorPtr shared;
    // A service store has no server to share a password with, so the completion hears "invalid
    // arguments". It has run by the time the call returns, since its result is checked straight
    // afterwards.
    service->sharedPasswordForAccount("kid", [&](auto account, auto password, platform::ErrorPtr e) {
        EXPECT_FALSE(account || password);
        shared = e;
    });
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->code(), CLDUICKeyChainStoreErrorInvalidArguments);
    const std::string password = CLDUICKeyChainStore::generatePassword();
    // Fifteen characters fit four groups of three with a dash between them: 4 * 3 + 3 = 15, the
    // first dash at index 3.
    EXPECT_EQ(password.size(), 15u);
    EXPECT_EQ(password[3], '-');
}

TEST_F(KeychainStore, TheDefaultServiceIsTheBundleIdentifierUntilReplaced) {
    CLDUICKeyChainStore::setDefaultService(std::string("com.example.default"));
    EXPECT_EQ(CLDUICKeyChainStore::keyChainStore()->service(), "com.example.default");
    // The default service is static and outlives this test, so it is put back to nothing before
    // another test can pick it up.
    CLDUICKeyChainStore::setDefaultService(std::nullopt);
}

TEST_F(KeychainStore, ClassLevelFormsReachTheSameItems) {
    // The static form takes the service as an argument. The next two reads, one through a store
    // object and one static, show that both forms address the same item.
    ASSERT_TRUE(CLDUICKeyChainStore::setString(std::string("v"), "k", std::string("svc")));
    EXPECT_EQ(CLDUICKeyChainStore::keyChainStoreWithService(std::string("svc"))->stringForKey("k"), "v");
    EXPECT_EQ(CLDUICKeyChainStore::stringForKey("k", std::string("svc")), "v");
    platform::ErrorPtr error;
    EXPECT_FALSE(CLDUICKeyChainStore::stringForKey("", std::string("svc"), {}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), CLDUICKeyChainStoreErrorInvalidArguments);
    EXPECT_TRUE(CLDUICKeyChainStore::removeItemForKey("k", std::string("svc")));
    EXPECT_FALSE(CLDUICKeyChainStore::dataForKey("k", std::string("svc")));
    // The service is already empty here, and removing everything from it still counts as success.
    EXPECT_TRUE(CLDUICKeyChainStore::removeAllItemsForService(std::string("svc")));
}
