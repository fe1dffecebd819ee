/*
 * Keeps a provider's values in a memory cache in front of keychain items. Reads go to the cache
 * and then to the keychain; writes change both under one lock, so the two see changes in the same
 * order. Sets of credentials pass through setValues as one batch, and takeIssued decides whether a
 * freshly issued set is stored or the held one is cleared.
 */
#include "CLDCore/Authentication/CLDKeychainCredentials.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::optional<std::string> expirationText(const std::optional<platform::Date>& date) {
    if (!date) return std::nullopt;
    char buffer[64];
    // Half a second past 1700000000 becomes "1700000000.500000", which expiration() parses back.
    std::snprintf(buffer, sizeof buffer, "%f", date->timeIntervalSince1970());
    return std::string(buffer);
}

} // namespace

std::optional<std::string> CLDKeychainCredentials::value(const std::string& key) const {
    platform::MutexLock lock(mutex_);
    auto found = cache_.find(key);
    // An entry that holds nothing does not end the lookup; the keychain is asked again for it.
    if (found != cache_.end() && found->second) return found->second;
    // The lock stays held during the read, so a setValue on another thread cannot slip in and have
    // its new value overwritten in the cache by the older one.
    auto stored = keychain_->stringForKey(key);
    cache_[key] = stored;
    return stored;
}

void CLDKeychainCredentials::setValue(const std::string& key, const std::optional<std::string>& value) {
    platform::MutexLock lock(mutex_);
    cache_[key] = value;
    keychain_->setString(value, key);
}

std::optional<platform::Date> CLDKeychainCredentials::expiration() const {
    const auto text = value(CLDCredentialsExpirationItem);
    if (!text) return std::nullopt;
    char* end = nullptr;
    const double seconds = std::strtod(text->c_str(), &end);
    // No number at the start of the text counts as no expiry, rather than as a date at 0 seconds.
    if (end == text->c_str()) return std::nullopt;
    return platform::Date::fromUnixTime(seconds);
}

void CLDKeychainCredentials::setExpiration(const std::optional<platform::Date>& expiration) {
    setValue(CLDCredentialsExpirationItem, expirationText(expiration));
}

void CLDKeychainCredentials::setCredentials(const std::optional<std::string>& accessKey, const std::optional<std::string>& secretKey,
                                            const std::optional<std::string>& sessionKey, const std::optional<platform::Date>& expiration) {
    setValues({{CLDCredentialsAccessKeyItem, accessKey},
               {CLDCredentialsSecretKeyItem, secretKey},
               {CLDCredentialsSessionKeyItem, sessionKey},
               {CLDCredentialsExpirationItem, expirationText(expiration)}});
}

void CLDKeychainCredentials::clearCredentials(const std::vector<std::string>& alsoClearing) {
    Values values = {{CLDCredentialsAccessKeyItem, std::nullopt},
                     {CLDCredentialsSecretKeyItem, std::nullopt},
                     {CLDCredentialsSessionKeyItem, std::nullopt},
                     {CLDCredentialsExpirationItem, std::nullopt}};
    // Values is a map, so a key that repeats one of the four items, or is listed twice, is still a
    // single entry.
    for (const auto& key : alsoClearing) values[key] = std::nullopt;
    setValues(values);
}

// Takes the lock itself, so callers must not hold it. Keys that are not in the batch keep their
// values.
void CLDKeychainCredentials::setValues(const Values& values) {
    platform::MutexLock lock(mutex_);
    for (const auto& [key, value] : values) cache_[key] = value;
    keychain_->setStrings(values);
}

platform::ErrorPtr CLDKeychainCredentials::takeIssued(const std::optional<std::string>& accessKey, const std::optional<std::string>& secretKey,
                                                     const std::optional<std::string>& sessionKey,
                                                     const std::optional<platform::Date>& expiration) {
    platform::ErrorPtr error;
    // Issued credentials are temporary: the services refuse their keys
    // without the session token, so one missing is as unusable as a missing
    // key. An item of only blanks is missing too: it signs nothing a service
    // takes.
    const auto missing = [](const std::optional<std::string>& item) {
        // An item of " \n" has no other character, so the search gives npos and it is missing; "
        // a" counts as present and is stored with its blank.
        return !item || item->find_first_not_of(" \t\r\n") == std::string::npos;
    };
    // Completeness is tested before expiry: a set that lacks a key and is also out of date is
    // reported as incomplete.
    if (missing(accessKey) || missing(secretKey) || missing(sessionKey)) {
        error = platform::Error::withDescription(CLDIssuedCredentialsErrorDomain, CLDIssuedCredentialsIncomplete,
                                                 "The issued credentials lack an access key, a secret key or a session token.");
    } else if (expiration && expiration->timeIntervalSince(platform::Date::now()) <= 0) {
        error = platform::Error::withDescription(CLDIssuedCredentialsErrorDomain, CLDIssuedCredentialsExpired,
                                                 "The issued credentials had already expired.");
    }
    if (error) {
        // This also removes the credentials held before the call, but no other items of the
        // provider.
        clearCredentials();
    } else {
        setCredentials(accessKey, secretKey, sessionKey, expiration);
    }
    return error;
}
