#pragma once
// Small secrets (text or bytes) under string keys, kept in the platform's
// keychain item store. A store is bound to one service name (generic
// passwords, with an optional access group) or to one server (internet
// passwords: the URL's host and port, a protocol and an authentication
// type). Secrets are protected by the store file's owner-only permissions.
//
// Writes probe for the item and then update it or add it; each write is one
// transaction of the item store, so a value is replaced whole. setStrings
// writes several keys in one transaction (credentials land together).
// Attributes of the phone's keychain that mean nothing here are stored and
// answered as given (accessibility, synchronisation); access control with
// user presence and shared web credentials answer "not available"
// (platform::kKeychainNotAvailable).
//
// Errors are of CLDUICKeyChainStoreErrorDomain: 1 bad argument, -67594 a text
// conversion, the item store's status for its failures, -99999 unexpected.
// Operations fill an error slot only when they fail and one was given.

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* CLDUICKeyChainStoreErrorDomain = "com.walkietalkie.cld.uickeychainstore";
enum CLDUICKeyChainStoreErrorCode : int64_t {
    CLDUICKeyChainStoreErrorInvalidArguments = 1,
    CLDUICKeyChainStoreErrorConversion = -67594,
    CLDUICKeyChainStoreErrorUnexpected = -99999,
};

enum CLDUICKeyChainStoreItemClass : int32_t {
    CLDUICKeyChainStoreItemClassGenericPassword = 1,
    CLDUICKeyChainStoreItemClassInternetPassword = 2,
};
// 1 FTP ... 16 HTTPS ... 29 POP3S, as the phone numbers them.
using CLDUICKeyChainStoreProtocolType = int32_t;
// 1 NTLM ... 8 default.
using CLDUICKeyChainStoreAuthenticationType = int32_t;
inline constexpr int32_t CLDUICKeyChainStoreAuthenticationTypeDefault = 8;
// 1 when unlocked ... 7 always (this device only); 2 after first unlock by default.
using CLDUICKeyChainStoreAccessibility = int32_t;

class CLDUICKeyChainStore {
public:
    // Service stores; an empty service means the default service.
    static std::shared_ptr<CLDUICKeyChainStore> keyChainStore() { return keyChainStoreWithService({}); }
    static std::shared_ptr<CLDUICKeyChainStore> keyChainStoreWithService(const std::optional<std::string>& service,
                                                                         const std::optional<std::string>& accessGroup = {});
    // Server stores (authentication type 8 unless given).
    static std::shared_ptr<CLDUICKeyChainStore> keyChainStoreWithServer(const std::string& serverURL, int32_t protocolType,
                                                                        int32_t authenticationType = CLDUICKeyChainStoreAuthenticationTypeDefault);

    CLDUICKeyChainStore(const std::optional<std::string>& service, const std::optional<std::string>& accessGroup);
    CLDUICKeyChainStore(const std::string& serverURL, int32_t protocolType, int32_t authenticationType);

    // The main bundle's identifier (empty without one) until replaced.
    static std::string defaultService();
    static void setDefaultService(std::optional<std::string> service);

    bool contains(const std::string& key) const;
    std::optional<platform::Data> dataForKey(const std::string& key, platform::ErrorPtr* error = nullptr) const;
    std::optional<std::string> stringForKey(const std::string& key, platform::ErrorPtr* error = nullptr) const;
    // Nothing (nullopt) removes the item.
    bool setData(const std::optional<platform::Data>& data, const std::string& key, platform::ErrorPtr* error = nullptr,
                 const std::optional<platform::Data>& genericAttribute = {}, const std::optional<std::string>& label = {},
                 const std::optional<std::string>& comment = {});
    bool setString(const std::optional<std::string>& text, const std::string& key, platform::ErrorPtr* error = nullptr,
                   const std::optional<platform::Data>& genericAttribute = {}, const std::optional<std::string>& label = {},
                   const std::optional<std::string>& comment = {});
    // Writes (or, for nullopt, removes) every key in one transaction.
    bool setStrings(const std::map<std::string, std::optional<std::string>>& values, platform::ErrorPtr* error = nullptr);
    bool removeItemForKey(const std::string& key, platform::ErrorPtr* error = nullptr);
    bool removeAllItems(platform::ErrorPtr* error = nullptr);

    // The subscript forms: read text; write text, or remove for nullopt.
    std::optional<std::string> operator[](const std::string& key) const { return stringForKey(key); }
    void setObjectForKeyedSubscript(const std::optional<std::string>& text, const std::string& key);

    // The class-level forms: one item of a service store (an empty service
    // means the default one; an empty key is refused with code 1).
    static std::optional<std::string> stringForKey(const std::string& key, const std::optional<std::string>& service,
                                                   const std::optional<std::string>& accessGroup = {}, platform::ErrorPtr* error = nullptr);
    static std::optional<platform::Data> dataForKey(const std::string& key, const std::optional<std::string>& service,
                                                    const std::optional<std::string>& accessGroup = {}, platform::ErrorPtr* error = nullptr);
    static bool setString(const std::optional<std::string>& text, const std::string& key, const std::optional<std::string>& service,
                          const std::optional<std::string>& accessGroup = {}, const std::optional<platform::Data>& genericAttribute = {},
                          platform::ErrorPtr* error = nullptr);
    static bool setData(const std::optional<platform::Data>& data, const std::string& key, const std::optional<std::string>& service,
                        const std::optional<std::string>& accessGroup = {}, const std::optional<platform::Data>& genericAttribute = {},
                        platform::ErrorPtr* error = nullptr);
    static bool removeItemForKey(const std::string& key, const std::optional<std::string>& service,
                                 const std::optional<std::string>& accessGroup = {}, platform::ErrorPtr* error = nullptr);
    static bool removeAllItemsForService(const std::optional<std::string>& service, const std::optional<std::string>& accessGroup = {},
                                         platform::ErrorPtr* error = nullptr);

    // Keys and prettified items ("class", "service"/"accessGroup" or
    // "server"/"protocol"/"authenticationType", "key", "value",
    // "accessibility", "synchronizable") of this store, in the order added.
    std::vector<std::string> allKeys() const;
    platform::Value allItems() const;
    // Every item of a class whatever its service or server: {"service"|"server", "key"}.
    static platform::Value allKeysWithItemClass(int32_t itemClass);
    static platform::Value allItemsWithItemClass(int32_t itemClass);

    int32_t itemClass() const { return itemClass_; }
    const std::string& service() const { return service_; }
    const std::optional<std::string>& accessGroup() const { return accessGroup_; }
    const std::string& server() const { return server_; }
    int32_t protocolType() const { return protocolType_; }
    int32_t authenticationType() const { return authenticationType_; }
    int32_t accessibility() const { return accessibility_; }
    void setAccessibility(int32_t accessibility) { setAccessibility(accessibility, authenticationPolicy_); }
    // A non-zero policy (user presence) cannot be honoured: writes then fail
    // with platform::kKeychainNotAvailable rather than store the item unprotected.
    void setAccessibility(int32_t accessibility, int32_t authenticationPolicy);
    int32_t authenticationPolicy() const { return authenticationPolicy_; }
    bool synchronizable() const { return synchronizable_; }
    void setSynchronizable(bool synchronizable);
    const std::optional<std::string>& authenticationPrompt() const { return authenticationPrompt_; }
    void setAuthenticationPrompt(std::optional<std::string> prompt) { authenticationPrompt_ = std::move(prompt); }
    void synchronize() const {}
    bool synchronizeWithError(platform::ErrorPtr*) const { return true; }

    // Shared web credentials have no counterpart here: the completions get
    // nothing and a kKeychainNotAvailable security error (a store without a
    // server gets the argument error first).
    using SharedPasswordCompletion =
        std::function<void(const std::optional<std::string>& account, const std::optional<std::string>& password, platform::ErrorPtr)>;
    void sharedPasswordForAccount(const std::optional<std::string>& account, const SharedPasswordCompletion& completion) const;
    void setSharedPassword(const std::optional<std::string>& password, const std::string& account,
                           const std::function<void(platform::ErrorPtr)>& completion) const;
    static void requestSharedWebCredential(const std::function<void(platform::Value, platform::ErrorPtr)>& completion);
    // A random password in the phone's form "xxx-xxx-xxx-xxx".
    static std::string generatePassword();

    // "()" when empty, else "(\n" then "    <item>" per item, then ")".
    std::string description() const;

    static platform::ErrorPtr argumentError(const std::string& message);
    static platform::ErrorPtr conversionError(const std::string& message);
    static platform::ErrorPtr securityError(int32_t status);
    static platform::ErrorPtr unexpectedError(const std::string& message);

private:
    struct Query;
    Query query(const std::optional<std::string>& key) const;
    bool fail(platform::ErrorPtr made, platform::ErrorPtr* error) const;

    int32_t itemClass_;
    std::string service_;
    std::optional<std::string> accessGroup_;
    std::string server_;
    std::string host_;
    int32_t port_ = 0;
    int32_t protocolType_ = 0;
    int32_t authenticationType_ = 0;
    int32_t accessibility_ = 2;
    int32_t authenticationPolicy_ = 0;
    bool synchronizable_ = false;
    std::optional<std::string> authenticationPrompt_;
};
