#pragma once
// The item store that stands in for the phone's keychain: small secrets
// (bytes) under an account name, grouped by a service name (generic
// passwords) or by a server (internet passwords), with the keychain's status
// codes.
//
// One SQLite file per user: <home>/Library/Keychains/items.sqlite, the file
// readable and writable by its owner only (0600) in a directory only the
// owner may enter (0700). Secrets are protected by those permissions alone:
// nothing is encrypted. Every write is one SQLite transaction, so an item is
// replaced whole or not at all, and a batch of items (replaceItems) lands
// together. A file that is not a usable store is moved aside (its name gets
// ".corrupt-<time>") with a line in the log, and a new, empty store is made;
// the old bytes are never overwritten.
//
// Any thread may call; SQLite's file locking serialises writers, also across
// processes.

#include "platform/foundation/Data.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The keychain's status codes.
enum KeychainStatus : int32_t {
    kKeychainSuccess = 0,
    kKeychainUnimplemented = -4,
    kKeychainIO = -36,
    kKeychainParam = -50,
    // A feature of the phone's keychain that has no meaning here (access
    // control with user presence, shared web credentials).
    kKeychainNotAvailable = -25291,
    kKeychainDuplicateItem = -25299,
    kKeychainItemNotFound = -25300,
    kKeychainInteractionNotAllowed = -25308,
    kKeychainDecode = -26275,
};

enum class KeychainItemClass : int32_t { GenericPassword = 1, InternetPassword = 2 };

// One stored item. Protocol, authentication type and accessibility keep the
// numbers the caller uses for them; synchronisation is stored and answered,
// never acted on (there is nothing to synchronise with).
struct KeychainItem {
    KeychainItemClass itemClass = KeychainItemClass::GenericPassword;
    std::string service;
    std::string accessGroup;
    std::string server;
    int32_t port = 0;
    int32_t protocol = 0;
    int32_t authenticationType = 0;
    std::string account;
    Data data;
    std::optional<Data> generic;
    std::optional<std::string> label;
    std::optional<std::string> comment;
    int32_t accessible = 0;
    bool synchronizable = false;
};

// Which items an operation touches: every attribute that is set must match.
struct KeychainQuery {
    KeychainItemClass itemClass = KeychainItemClass::GenericPassword;
    std::optional<std::string> service;
    std::optional<std::string> accessGroup;
    std::optional<std::string> server;
    std::optional<int32_t> port;
    std::optional<int32_t> protocol;
    std::optional<int32_t> authenticationType;
    std::optional<std::string> account;
};

// What an update changes; unset attributes stay.
struct KeychainUpdate {
    std::optional<Data> data;
    std::optional<Data> generic;
    std::optional<std::string> label;
    std::optional<std::string> comment;
    std::optional<int32_t> accessible;
    std::optional<bool> synchronizable;
};

class KeychainItemStore {
public:
    // The environment variable naming another store file (tests).
    static constexpr const char* kPathVariable = "WT_KEYCHAIN_PATH";
    // The store file: the override, else $WT_KEYCHAIN_PATH, else the default.
    static std::string path();
    // Replaces the path (nothing: back to the default). For tests.
    static void setPathOverride(std::optional<std::string> path);

    // The items that match, in the order they were added; ItemNotFound when none.
    static int32_t copyMatching(const KeychainQuery& query, std::vector<KeychainItem>* items);
    // DuplicateItem when an item with the same class, service or server
    // attributes and account exists.
    static int32_t add(const KeychainItem& item);
    // Changes every matching item; ItemNotFound when none.
    static int32_t update(const KeychainQuery& query, const KeychainUpdate& changes);
    // Adds or replaces each item and deletes what each removal matches, all in
    // one transaction.
    static int32_t replaceItems(const std::vector<KeychainItem>& items, const std::vector<KeychainQuery>& removals = {});
    // Deletes every matching item; ItemNotFound when none.
    static int32_t remove(const KeychainQuery& query);
};

} // namespace platform
