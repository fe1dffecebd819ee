#include "app/services/VoiceMailManager.h"

#include "app/services/APIEngine.h"
#include "app/services/AppConfiguration.h"
#include "CLDCore/Utility/CLDExecutor.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManager.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UUID.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/ui/Application.h"

#include <sys/stat.h>

namespace {

void setNetworkActivity(bool visible) { platform::ui::Application::shared().setNetworkActivityIndicatorVisible(visible); }

// A copy of the recording that only this send uses, so that a new recording
// over the same file cannot change a message in flight.
std::optional<std::string> privateCopy(const std::string& source, const std::string& identifier) {
    const std::string directory = platform::Directories::temporary() + "/voicemail";
    platform::FileManager::createDirectory(directory, true);
    ::chmod(directory.c_str(), 0700);
    const std::string copy = directory + "/" + identifier + ".wav";
    platform::ErrorPtr error;
    if (!platform::FileManager::copyItem(source, copy, &error)) {
        platform::Log::write("voice mail: cannot copy " + source + (error ? ": " + error->localizedDescription() : ""));
        return std::nullopt;
    }
    return copy;
}

} // namespace

std::shared_ptr<VoiceMailManager> VoiceMailManager::create() { return std::shared_ptr<VoiceMailManager>(new VoiceMailManager()); }

void VoiceMailManager::finish(bool success, const CompleteBlock& complete) {
    // Every ending goes through here, on the main thread.
    auto self = shared_from_this();
    platform::DispatchQueue::main()->async([self, success, complete] {
        complete(success, self);
        setNetworkActivity(false);
    });
}

void VoiceMailManager::sendMail(const std::string& fromName, const std::string& toEmail, const std::string& filePath,
                                CompleteBlock complete) {
    WT_ASSERT_ON_MAIN_THREAD("VoiceMailManager");
    setNetworkActivity(true);
    const std::string identifier = platform::UUID().string();
    const std::string key = identifier + ".wav";
    lastMessageIdentifier_ = identifier;
    auto self = shared_from_this();

    const auto copy = privateCopy(filePath, identifier);
    if (!copy) return finish(false, complete);

    auto request = std::make_shared<CLDStorageTransferManagerUploadRequest>();
    request->bucket = platform::Value(
        AppConfiguration::shared().string(AppConfiguration::kVoiceMailBucketKey, kDefaultBucket));
    request->key = platform::Value(key);
    request->body = platform::Value(std::make_shared<platform::URL>(platform::URL::fileURL(*copy)));

    // The manager that starts the upload is the one that keeps what it left
    // to resume, and so the one that gives it up.
    std::shared_ptr<CLDStorageTransferManager> transfers;
    CLDTaskPtr upload;
    try {
        transfers = CLDStorageTransferManager::defaultStorageTransferManager();
        upload = transfers->upload(request);
    } catch (const std::exception& exception) {
        platform::Log::write(std::string("voice mail: upload not started: ") + exception.what());
    }
    if (!upload) {
        platform::FileManager::removeItem(*copy);
        return finish(false, complete);
    }
    const std::string copyPath = *copy;
    // The upload ends on a transfer thread, where its copy goes (the disk is
    // never waited for on the main thread); the e-mail request is made on
    // the main thread.
    upload
        ->continueWithBlock([copyPath](const CLDTaskPtr& task) {
            platform::FileManager::removeItem(copyPath);
            return platform::Value(task);
        })
        ->continueWithExecutor(CLDExecutor::mainThreadExecutor(), [self, complete, key, identifier, fromName, toEmail,
                                                                   transfers, request](const CLDTaskPtr& task) {
        // Only a stored object counts: a result, and no error, exception or cancellation.
        const bool stored = !task->result().isNil() && !task->error() && !task->exception() && !task->isCancelled();
        if (!stored) {
            if (task->error())
                platform::Log::write("voice mail: upload failed: " + task->error()->description());
            self->finish(false, complete);
            // The copy is gone, so the upload can never be taken up again:
            // what the manager kept to resume it (its entry, and the
            // service-side upload) goes too, on the manager's own queue.
            transfers->abandonUpload(request);
            return platform::Value();
        }
        platform::Log::write("file uploaded: " + key);
        const platform::Value payload = platform::Value::makeDictionary({{platform::Value("fromname"), platform::Value(fromName)},
                                                                         {platform::Value("toemail"), platform::Value(toEmail)},
                                                                         {platform::Value("voicemessageid"), platform::Value(identifier)}});
        APIEngine::shared().emailSend(
            payload,
            [self, complete] {
                complete(true, self);
                setNetworkActivity(false);
            },
            [self, complete](const platform::Value& error) {
                complete(false, self);
                platform::Log::write("APIEngine | emailSend -> error: " + error.description());
                setNetworkActivity(false);
            });
        return platform::Value();
    });
}
