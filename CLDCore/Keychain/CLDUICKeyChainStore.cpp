/*
 * Reads, writes, lists and removes secrets by turning a store's settings and a key into a
 * KeychainQuery and handing it to KeychainItemStore. The instance methods build that query in one
 * place, query(), so reading, probing, updating and removing one key address the same item. Text
 * goes through the byte methods after a UTF-8 check, and the class-level forms make a temporary
 * store and forward to it. Statuses from the item store become logged Error objects that fail()
 * places in the caller's slot. The default service name is state shared by the whole process under
 * a mutex; a store's own settings have no lock, so callers must not change them while another
 * thread uses that store.
 */
#include "CLDCore/Keychain/CLDUICKeyChainStore.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Utf16.h"
#include "platform/security/KeychainItemStore.h"
#include "platform/security/SecureRandom.h"

#include <mutex>

using platform::KeychainItemStore;
using platform::Value;

namespace {

// A function-local static is built on first use, so the default service can be asked for even
// while other files' globals are still being initialised.
platform::Mutex& defaultServiceMutex() {
    static platform::Mutex mutex;
    return mutex;
}
// Nullopt means no default has been worked out or set yet, which differs from an empty name. It
// hands out a reference, so the caller must hold the mutex for as long as it uses the result.
std::optional<std::string>& defaultServiceSlot() WT_REQUIRES(defaultServiceMutex()) {
    // Never destroyed: read on any thread until the process ends.
    static auto* service = new std::optional<std::string>;
    return *service;
}

// The English text is passed for both arguments, so callers need no separate key; changing a
// message's wording also changes what is looked up.
std::string localized(const std::string& english) {
    return platform::Bundle::main().localizedString(english, english);
}

// Makes the dictionary that allItems, allItemsWithItemClass and description show. The fields
// follow the item's class: an internet password has no "service" entry, and a generic one has
// "accessGroup" only when it is not empty.
Value prettify(const platform::KeychainItem& item, bool withData) {
    Value pretty = Value::makeDictionary();
    const bool generic = item.itemClass == platform::KeychainItemClass::GenericPassword;
    pretty.set("class", generic ? "GenericPassword" : "InternetPassword");
    if (generic) {
        pretty.set("service", item.service);
        if (!item.accessGroup.empty()) pretty.set("accessGroup", item.accessGroup);
    } else {
        pretty.set("server", item.server);
        pretty.set("protocol", item.protocol);
        pretty.set("authenticationType", item.authenticationType);
    }
    pretty.set("key", item.account);
    if (withData) {
        const std::string text = platform::stringFromData(item.data);
        // Bytes that are not valid UTF-8 stay as data: the single byte 0xFF comes out as data,
        // "abc" as text. The choice looks at the content alone, so data written with setData also
        // shows as text when it happens to be valid UTF-8.
        pretty.set("value", platform::isValidUtf8(text) ? Value(text) : Value(item.data));
    }
    pretty.set("accessibility", item.accessible);
    pretty.set("synchronizable", item.synchronizable);
    return pretty;
}

// Any number other than the internet password class counts as generic, so an unknown class such as
// 7 lists generic passwords rather than failing.
platform::KeychainItemClass classOf(int32_t itemClass) {
    return itemClass == CLDUICKeyChainStoreItemClassInternetPassword ? platform::KeychainItemClass::InternetPassword
                                                                     : platform::KeychainItemClass::GenericPassword;
}

} // namespace

// Wraps the platform's query so that the header can get by with a forward declaration and need not
// include the item store's header.
struct CLDUICKeyChainStore::Query {
    platform::KeychainQuery query;
};

std::shared_ptr<CLDUICKeyChainStore> CLDUICKeyChainStore::keyChainStoreWithService(const std::optional<std::string>& service,
                                                                                   const std::optional<std::string>& accessGroup) {
    return std::make_shared<CLDUICKeyChainStore>(service, accessGroup);
}

std::shared_ptr<CLDUICKeyChainStore> CLDUICKeyChainStore::keyChainStoreWithServer(const std::string& serverURL, int32_t protocolType,
                                                                                  int32_t authenticationType) {
    return std::make_shared<CLDUICKeyChainStore>(serverURL, protocolType, authenticationType);
}

// The default service is copied here, at construction; a later setDefaultService does not move
// stores that already exist. A null and an empty service are treated alike, but an empty access
// group is kept as given and differs from none.
CLDUICKeyChainStore::CLDUICKeyChainStore(const std::optional<std::string>& service, const std::optional<std::string>& accessGroup)
    : itemClass_(CLDUICKeyChainStoreItemClassGenericPassword),
      service_(service && !service->empty() ? *service : defaultService()), accessGroup_(accessGroup) {}

// Only the URL's host and port go into queries, so two URLs that differ just in their path reach
// the same items when protocol and authentication type agree. A URL that names no port gives 0,
// and one that does not parse leaves the host empty while server() still answers the text as
// given.
CLDUICKeyChainStore::CLDUICKeyChainStore(const std::string& serverURL, int32_t protocolType, int32_t authenticationType)
    : itemClass_(CLDUICKeyChainStoreItemClassInternetPassword), server_(serverURL), protocolType_(protocolType),
      authenticationType_(authenticationType) {
    if (auto url = platform::URL::parse(serverURL)) {
        host_ = url->host().value_or("");
        port_ = url->port().value_or(0);
    }
}

// Looks up the bundle identifier on the first call and keeps it. The test and the fill happen
// under one lock, and the result is a copy made before the lock is released, so a concurrent
// setDefaultService cannot change it in the caller's hands.
std::string CLDUICKeyChainStore::defaultService() {
    platform::MutexLock lock(defaultServiceMutex());
    if (!defaultServiceSlot()) defaultServiceSlot() = platform::Bundle::main().bundleIdentifier();
    return *defaultServiceSlot();
}

// Nullopt empties the slot, so the next defaultService() goes back to the bundle identifier. An
// empty string is kept as the default name itself.
void CLDUICKeyChainStore::setDefaultService(std::optional<std::string> service) {
    platform::MutexLock lock(defaultServiceMutex());
    defaultServiceSlot() = std::move(service);
}

// Turns the store's settings into search terms; a field left unset does not narrow the search. A
// null key therefore stands for all accounts of this service or server, which removeAllItems,
// allKeys and allItems rely on.
CLDUICKeyChainStore::Query CLDUICKeyChainStore::query(const std::optional<std::string>& key) const {
    Query made;
    made.query.itemClass = classOf(itemClass_);
    if (itemClass_ == CLDUICKeyChainStoreItemClassInternetPassword) {
        made.query.server = host_;
        made.query.port = port_;
        made.query.protocol = protocolType_;
        made.query.authenticationType = authenticationType_;
    } else {
        made.query.service = service_;
        // Set only when the store was given a group, so an empty group is searched for as an empty
        // string while no group leaves the field out.
        if (accessGroup_) made.query.accessGroup = *accessGroup_;
    }
    made.query.account = key;
    return made;
}

// Always returns false, so callers can write "return fail(...)" or "succeeded || fail(...)". The
// error was already made, and logged, before this call, even when the caller gave no slot.
bool CLDUICKeyChainStore::fail(platform::ErrorPtr made, platform::ErrorPtr* error) const {
    if (error) *error = std::move(made);
    return false;
}

// The null list asks for the status alone, without fetching the secret. A store that cannot be
// read also answers false, so false does not prove that the key is free.
bool CLDUICKeyChainStore::contains(const std::string& key) const {
    return KeychainItemStore::copyMatching(query(key).query, nullptr) == platform::kKeychainSuccess;
}

std::optional<platform::Data> CLDUICKeyChainStore::dataForKey(const std::string& key, platform::ErrorPtr* error) const {
    std::vector<platform::KeychainItem> items;
    const int32_t status = KeychainItemStore::copyMatching(query(key).query, &items);
    // A missing key is not an error: the result is nullopt and the slot stays untouched. To tell
    // it from a failure, a caller must pass a slot that it has cleared beforehand.
    if (status == platform::kKeychainItemNotFound) return std::nullopt;
    if (status != platform::kKeychainSuccess) {
        fail(securityError(status), error);
        return std::nullopt;
    }
    // Takes the first match, relying on a success status to come with at least one item.
    return items.front().data;
}

// A missing key or a store failure passes through as dataForKey left it. The only error added here
// is for bytes that are not UTF-8; dataForKey can still read such an item.
std::optional<std::string> CLDUICKeyChainStore::stringForKey(const std::string& key, platform::ErrorPtr* error) const {
    auto data = dataForKey(key, error);
    if (!data) return std::nullopt;
    std::string text = platform::stringFromData(*data);
    if (!platform::isValidUtf8(text)) {
        fail(conversionError("failed to convert data to string"), error);
        return std::nullopt;
    }
    return text;
}

bool CLDUICKeyChainStore::setData(const std::optional<platform::Data>& data, const std::string& key, platform::ErrorPtr* error,
                                  const std::optional<platform::Data>& genericAttribute, const std::optional<std::string>& label,
                                  const std::optional<std::string>& comment) {
    // The order of these checks matters: the empty key is refused before anything else, and a
    // removal leaves before the policy check, so items can still be deleted from a store whose
    // policy blocks writing.
    if (key.empty()) return fail(argumentError("the key must not to be nil"), error);
    if (!data) return removeItemForKey(key, error);
    if (authenticationPolicy_ != 0) return fail(securityError(platform::kKeychainNotAvailable), error);
    const Query probe = query(key);
    const int32_t status = KeychainItemStore::copyMatching(probe.query, nullptr);
    if (status == platform::kKeychainSuccess) {
        // The changes carry only content and attributes; class, service or server and account stay
        // as they were found. Accessibility and synchronisation are sent each time, so an item
        // takes on the settings of the store that wrote it last.
        platform::KeychainUpdate changes;
        changes.data = *data;
        changes.generic = genericAttribute;
        changes.label = label;
        changes.comment = comment;
        changes.accessible = accessibility_;
        changes.synchronizable = synchronizable_;
        const int32_t updated = KeychainItemStore::update(probe.query, changes);
        // The right-hand side runs only on failure, so a successful write neither makes nor logs
        // an error.
        return updated == platform::kKeychainSuccess || fail(securityError(updated), error);
    }
    // Only "not found" may lead to an add. Any other status means the lookup itself failed, and
    // adding then would act on an unknown state.
    if (status != platform::kKeychainItemNotFound) return fail(securityError(status), error);
    platform::KeychainItem item;
    item.itemClass = probe.query.itemClass;
    // The query's fields are optional but the item's are plain values, so the unused ones become
    // empty or 0: for a service store the server is "" and the port 0. The identity is copied from
    // the probe so that the next lookup finds this item.
    item.service = probe.query.service.value_or("");
    item.accessGroup = probe.query.accessGroup.value_or("");
    item.server = probe.query.server.value_or("");
    item.port = probe.query.port.value_or(0);
    item.protocol = probe.query.protocol.value_or(0);
    item.authenticationType = probe.query.authenticationType.value_or(0);
    item.account = key;
    item.data = *data;
    item.generic = genericAttribute;
    item.label = label;
    item.comment = comment;
    item.accessible = accessibility_;
    item.synchronizable = synchronizable_;
    const int32_t added = KeychainItemStore::add(item);
    return added == platform::kKeychainSuccess || fail(securityError(added), error);
}

bool CLDUICKeyChainStore::setString(const std::optional<std::string>& text, const std::string& key, platform::ErrorPtr* error,
                                    const std::optional<platform::Data>& genericAttribute, const std::optional<std::string>& label,
                                    const std::optional<std::string>& comment) {
    if (!text) return key.empty() ? fail(argumentError("the key must not to be nil"), error) : removeItemForKey(key, error);
    // Checked before writing, so that text stored here can be read back by stringForKey, which
    // refuses anything that is not UTF-8.
    if (!platform::isValidUtf8(*text)) return fail(conversionError("failed to convert string to data"), error);
    return setData(platform::dataFromString(*text), key, error, genericAttribute, label, comment);
}

// Works in two stages: collect and check all entries, then hand them over in one call. An empty
// key returns before that call and leaves the store unchanged. Unlike setData, the policy is
// tested first, so with a non-zero policy even a map holding only removals is refused.
bool CLDUICKeyChainStore::setStrings(const std::map<std::string, std::optional<std::string>>& values, platform::ErrorPtr* error) {
    if (authenticationPolicy_ != 0) return fail(securityError(platform::kKeychainNotAvailable), error);
    std::vector<platform::KeychainItem> writes;
    for (const auto& [key, text] : values) {
        if (key.empty()) return fail(argumentError("the key must not to be nil"), error);
        // Removals are gathered in the second loop. For {"a": "1", "b": nullopt} this loop yields
        // one item for "a" and the next one a query for "b".
        if (!text) continue;
        const Query made = query(key);
        platform::KeychainItem item;
        item.itemClass = made.query.itemClass;
        item.service = made.query.service.value_or("");
        item.accessGroup = made.query.accessGroup.value_or("");
        item.server = made.query.server.value_or("");
        item.port = made.query.port.value_or(0);
        item.protocol = made.query.protocol.value_or(0);
        item.authenticationType = made.query.authenticationType.value_or(0);
        item.account = key;
        item.data = platform::dataFromString(*text);
        item.accessible = accessibility_;
        item.synchronizable = synchronizable_;
        writes.push_back(std::move(item));
    }
    // A map holds each key once, so no key can be in both lists, and the result does not depend on
    // which list is applied first.
    std::vector<platform::KeychainQuery> removals;
    for (const auto& [key, text] : values)
        if (!text) removals.push_back(query(key).query);
    const int32_t status = KeychainItemStore::replaceItems(writes, removals);
    return status == platform::kKeychainSuccess || fail(securityError(status), error);
}

bool CLDUICKeyChainStore::removeItemForKey(const std::string& key, platform::ErrorPtr* error) {
    if (key.empty()) return fail(argumentError("the key must not to be nil"), error);
    const int32_t status = KeychainItemStore::remove(query(key).query);
    // An item that was already absent counts as removed, so a removal can be repeated without an
    // error.
    return status == platform::kKeychainSuccess || status == platform::kKeychainItemNotFound || fail(securityError(status), error);
}

// The null key widens the query to all of this store's accounts; items of other services or
// servers are not matched. An already empty store is a success, and the authentication policy is
// not consulted.
bool CLDUICKeyChainStore::removeAllItems(platform::ErrorPtr* error) {
    const int32_t status = KeychainItemStore::remove(query(std::nullopt).query);
    return status == platform::kKeychainSuccess || status == platform::kKeychainItemNotFound || fail(securityError(status), error);
}

namespace {

// Returns true when the key was refused, the opposite sense of fail(), which the static forms
// cannot call because it is an instance method. The reads need this check up front, since the
// instance reads do not test for an empty key themselves.
bool refuseEmptyKey(const std::string& key, platform::ErrorPtr* error) {
    if (!key.empty()) return false;
    if (error) *error = CLDUICKeyChainStore::argumentError("the key must not to be nil");
    return true;
}

} // namespace

// The temporary store lives until the end of the return statement, which is enough because the
// result is returned by value.
std::optional<std::string> CLDUICKeyChainStore::stringForKey(const std::string& key, const std::optional<std::string>& service,
                                                             const std::optional<std::string>& accessGroup, platform::ErrorPtr* error) {
    if (refuseEmptyKey(key, error)) return std::nullopt;
    return keyChainStoreWithService(service, accessGroup)->stringForKey(key, error);
}

std::optional<platform::Data> CLDUICKeyChainStore::dataForKey(const std::string& key, const std::optional<std::string>& service,
                                                              const std::optional<std::string>& accessGroup, platform::ErrorPtr* error) {
    if (refuseEmptyKey(key, error)) return std::nullopt;
    return keyChainStoreWithService(service, accessGroup)->dataForKey(key, error);
}

// Needs no refuseEmptyKey because the instance method makes that check. The temporary store has
// default settings (accessibility 2, not synchronizable), so writing over an existing item this
// way also resets those two attributes.
bool CLDUICKeyChainStore::setString(const std::optional<std::string>& text, const std::string& key, const std::optional<std::string>& service,
                                    const std::optional<std::string>& accessGroup, const std::optional<platform::Data>& genericAttribute,
                                    platform::ErrorPtr* error) {
    return keyChainStoreWithService(service, accessGroup)->setString(text, key, error, genericAttribute);
}

// Null data removes the item, by way of the instance method. Note the parameter order: here the
// error slot comes last, after the generic attribute.
bool CLDUICKeyChainStore::setData(const std::optional<platform::Data>& data, const std::string& key, const std::optional<std::string>& service,
                                  const std::optional<std::string>& accessGroup, const std::optional<platform::Data>& genericAttribute,
                                  platform::ErrorPtr* error) {
    return keyChainStoreWithService(service, accessGroup)->setData(data, key, error, genericAttribute);
}

bool CLDUICKeyChainStore::removeItemForKey(const std::string& key, const std::optional<std::string>& service,
                                           const std::optional<std::string>& accessGroup, platform::ErrorPtr* error) {
    if (refuseEmptyKey(key, error)) return false;
    return keyChainStoreWithService(service, accessGroup)->removeItemForKey(key, error);
}

// A null or empty service is not a no-op: it clears the default service's items.
bool CLDUICKeyChainStore::removeAllItemsForService(const std::optional<std::string>& service, const std::optional<std::string>& accessGroup,
                                                   platform::ErrorPtr* error) {
    return keyChainStoreWithService(service, accessGroup)->removeAllItems(error);
}

// A subscript has no way to report failure, so the result is dropped and an error shows only in
// the log. Use setString where the outcome matters.
void CLDUICKeyChainStore::setObjectForKeyedSubscript(const std::optional<std::string>& text, const std::string& key) {
    setString(text, key);
}

std::vector<std::string> CLDUICKeyChainStore::allKeys() const {
    std::vector<platform::KeychainItem> items;
    // The status is not passed on, so a caller cannot tell a failed read from a store without
    // items.
    KeychainItemStore::copyMatching(query(std::nullopt).query, &items);
    std::vector<std::string> keys;
    for (const auto& item : items) keys.push_back(item.account);
    return keys;
}

// Each entry includes the secret under "value", so treat the result, and description() which is
// built from it, as secret too.
Value CLDUICKeyChainStore::allItems() const {
    std::vector<platform::KeychainItem> items;
    KeychainItemStore::copyMatching(query(std::nullopt).query, &items);
    Value all = Value::makeArray();
    for (const auto& item : items) all.append(prettify(item, true));
    return all;
}

namespace {

// Every item of one class in the whole store; nothing when the store cannot be read.
std::optional<std::vector<platform::KeychainItem>> itemsOfClass(int32_t itemClass) {
    platform::KeychainQuery everything;
    everything.itemClass = classOf(itemClass);
    std::vector<platform::KeychainItem> items;
    const int32_t status = KeychainItemStore::copyMatching(everything, &items);
    // "Not found" only means that the class has no items, so it gives an empty list; the callers
    // then return an empty array and keep the nil Value for a store that could not be read.
    if (status != platform::kKeychainSuccess && status != platform::kKeychainItemNotFound) return std::nullopt;
    return items;
}

} // namespace

Value CLDUICKeyChainStore::allKeysWithItemClass(int32_t itemClass) {
    const auto items = itemsOfClass(itemClass);
    if (!items) return {};
    Value keys = Value::makeArray();
    for (const auto& item : *items) {
        // The item's own class picks the name, giving for example {"service": "app", "key":
        // "token"} for a generic password and "server" in place of "service" for an internet one.
        const bool generic = item.itemClass == platform::KeychainItemClass::GenericPassword;
        keys.append(Value::makeDictionary({{generic ? "service" : "server", generic ? item.service : item.server}, {"key", item.account}}));
    }
    return keys;
}

Value CLDUICKeyChainStore::allItemsWithItemClass(int32_t itemClass) {
    const auto items = itemsOfClass(itemClass);
    if (!items) return {};
    Value all = Value::makeArray();
    for (const auto& item : *items) all.append(prettify(item, true));
    return all;
}

// Both settings are kept even when they conflict; the clash is only logged. They affect later
// writes, not items already stored, and a non-zero policy makes setData and setStrings refuse to
// write.
void CLDUICKeyChainStore::setAccessibility(int32_t accessibility, int32_t authenticationPolicy) {
    accessibility_ = accessibility;
    authenticationPolicy_ = authenticationPolicy;
    if (authenticationPolicy_ != 0 && synchronizable_) platform::Log::write("Cannot specify both an authenticationPolicy and a synchronizable");
}

void CLDUICKeyChainStore::setSynchronizable(bool synchronizable) {
    synchronizable_ = synchronizable;
    if (authenticationPolicy_ != 0) platform::Log::write("Cannot specify both an authenticationPolicy and a synchronizable");
}

// The completion runs on the caller's thread before this method returns, so the caller must not
// hold a lock that the completion needs. Without a completion nothing happens, not even a log
// line.
void CLDUICKeyChainStore::sharedPasswordForAccount(const std::optional<std::string>&, const SharedPasswordCompletion& completion) const {
    if (!completion) return;
    if (host_.empty()) {
        completion(std::nullopt, std::nullopt,
                   argumentError("the server property must not to be nil, should use 'keyChainStoreWithServer:protocolType:' "
                                 "initializer to instantiate keychain store"));
        return;
    }
    completion(std::nullopt, std::nullopt, securityError(platform::kKeychainNotAvailable));
}

void CLDUICKeyChainStore::setSharedPassword(const std::optional<std::string>&, const std::string&,
                                            const std::function<void(platform::ErrorPtr)>& completion) const {
    if (!completion) return;
    // The conditional makes just one of the two errors; since making an error logs it, building
    // both would leave a misleading line in the log.
    completion(host_.empty() ? argumentError("the server property must not to be nil, should use 'keyChainStoreWithServer:protocolType:' "
                                             "initializer to instantiate keychain store")
                             : securityError(platform::kKeychainNotAvailable));
}

void CLDUICKeyChainStore::requestSharedWebCredential(const std::function<void(Value, platform::ErrorPtr)>& completion) {
    // The list is an empty array rather than nil, so a completion can count or loop over it
    // without a special case.
    if (completion) completion(Value::makeArray(), securityError(platform::kKeychainNotAvailable));
}

std::string CLDUICKeyChainStore::generatePassword() {
    // Leaves out l, I, O, 0 and 1, which are easily confused when read or typed. That leaves 25
    // small letters, 24 capitals and 8 digits, 57 characters in all.
    static constexpr char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string password;
    for (int group = 0; group < 4; ++group) {
        if (group) password += '-';
        // sizeof counts the closing NUL, so 58 - 1 = 57 keeps it out of the draw. Four groups of
        // three give 12 random characters, and with the 3 hyphens the password is 15 long.
        for (int i = 0; i < 3; ++i) password += kAlphabet[platform::SecureRandom::uniform(sizeof(kAlphabet) - 1)];
    }
    return password;
}

std::string CLDUICKeyChainStore::description() const {
    const Value items = allItems();
    if (items.count() == 0) return "()";
    std::string text = "(\n";
    // The parentheses around the conditional are needed because + binds tighter than ?:. A comma
    // follows each item except the last.
    for (size_t i = 0; i < items.count(); ++i) text += "    " + items.at(i).description() + (i + 1 < items.count() ? ",\n" : "\n");
    return text + ")";
}

// Logs as it creates, so call it only when the error is real. The log line keeps the English text
// while the error carries the localized one.
platform::ErrorPtr CLDUICKeyChainStore::argumentError(const std::string& message) {
    auto error = platform::Error::withDescription(CLDUICKeyChainStoreErrorDomain, CLDUICKeyChainStoreErrorInvalidArguments, localized(message));
    platform::Log::writeFormat("error: [%lld] %s", static_cast<long long>(error->code()), message.c_str());
    return error;
}

platform::ErrorPtr CLDUICKeyChainStore::conversionError(const std::string& message) {
    auto error = platform::Error::withDescription(CLDUICKeyChainStoreErrorDomain, CLDUICKeyChainStoreErrorConversion, localized(message));
    platform::Log::writeFormat("error: [%lld] %s", static_cast<long long>(error->code()), message.c_str());
    return error;
}

// The status itself becomes the error's code, so callers can compare it with constants such as
// kKeychainNotAvailable. The text is the same for all statuses, which makes the number the only
// clue to the cause.
platform::ErrorPtr CLDUICKeyChainStore::securityError(int32_t status) {
    platform::Log::writeFormat("OSStatus error: [%d] %s", status, "Security error has occurred.");
    return platform::Error::withDescription(CLDUICKeyChainStoreErrorDomain, status, "Security error has occurred.");
}

platform::ErrorPtr CLDUICKeyChainStore::unexpectedError(const std::string& message) {
    platform::Log::writeFormat("error: [%d] %s", static_cast<int>(CLDUICKeyChainStoreErrorUnexpected), message.c_str());
    return platform::Error::withDescription(CLDUICKeyChainStoreErrorDomain, CLDUICKeyChainStoreErrorUnexpected, localized(message));
}
