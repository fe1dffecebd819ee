#pragma once
// What a tracker model keeps between hits: the client id, the hashed
// advertising identifier, how often that changed and when the count was last
// reset. The hit store implements it persistently; ANLMemoryIdentityStore
// keeps it for the life of the process.

#include "platform/foundation/Mutex.h"
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class ANLIdentityStore {
public:
    virtual ~ANLIdentityStore() = default;
    virtual std::string clientId() = 0;
    virtual void setClientId(const std::string& clientId) = 0;
    virtual std::optional<std::string> hashedIdfa() = 0;
    virtual void setHashedIdfa(const std::string& hashedIdfa) = 0;
    virtual int64_t idfaChangeCount() = 0;
    virtual void setIdfaChangeCount(int64_t count) = 0;
    // Seconds since 1970; nothing before the first change.
    virtual std::optional<double> lastChangeTimeStamp() = 0;
    virtual void setLastChangeTimeStamp(double secondsSince1970) = 0;
};

// A store that forgets everything when the process ends; it makes a client id when created.
class ANLMemoryIdentityStore : public ANLIdentityStore {
public:
    ANLMemoryIdentityStore();

    std::string clientId() override;
    void setClientId(const std::string& clientId) override;
    std::optional<std::string> hashedIdfa() override;
    void setHashedIdfa(const std::string& hashedIdfa) override;
    int64_t idfaChangeCount() override;
    void setIdfaChangeCount(int64_t count) override;
    std::optional<double> lastChangeTimeStamp() override;
    void setLastChangeTimeStamp(double secondsSince1970) override;

private:
    platform::Mutex mutex_;
    std::string clientId_ WT_GUARDED_BY(mutex_);
    std::optional<std::string> hashedIdfa_ WT_GUARDED_BY(mutex_);
    int64_t idfaChangeCount_ WT_GUARDED_BY(mutex_) = 0;
    std::optional<double> lastChangeTimeStamp_ WT_GUARDED_BY(mutex_);
};
