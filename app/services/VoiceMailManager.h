#pragma once
// Delivers one recorded voice message: uploads a private copy of the WAVE
// file to cloud storage as "<UUID>.wav" in the configured bucket, and once
// the storage service has confirmed the object, asks the maker's web API to
// e-mail the recipient about it. The bucket comes from AppConfiguration; the
// cloud SDK is the one CloudSetup configured at start-up (a send before that
// fails). Main thread only (checked in debug builds): the completion is
// called exactly once per send, on the main thread, whatever fails.

#include <functional>
#include <memory>
#include <string>

class VoiceMailManager : public std::enable_shared_from_this<VoiceMailManager> {
public:
    static constexpr const char* kDefaultBucket = "zeblo";
    using CompleteBlock = std::function<void(bool success, const std::shared_ptr<VoiceMailManager>& manager)>;

    static std::shared_ptr<VoiceMailManager> create();

    // The manager lives until the send has ended.
    void sendMail(const std::string& fromName, const std::string& toEmail, const std::string& filePath,
                  CompleteBlock complete);

    // The identifier of the last send ("" before the first one).
    const std::string& lastMessageIdentifier() const { return lastMessageIdentifier_; }

private:
    VoiceMailManager() = default;
    void finish(bool success, const CompleteBlock& complete);

    std::string lastMessageIdentifier_;
};
