#pragma once
// A screen that composes one e-mail: subject, body (plain text or HTML) and
// recipients, with Cancel, Save and Send. The person's choice (or
// finishWithResult from code) is reported once to the mail-compose delegate;
// the delegate dismisses the screen. There is no mail account on this
// platform: Send hands the message to the outbox, by default a directory of
// ".eml" files under the application's home ("Outbox"), which tests or a
// host may replace. Main thread only (checked in debug builds).

#include "platform/runloop/SequenceAffinity.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class MailComposeViewController;

// The values are the platform's published ones.
enum class MailComposeResult { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

struct MailMessage {
    std::string subject;
    std::string body;
    bool bodyIsHTML = false;
    std::vector<std::string> toRecipients;
};

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    // `error` names what went wrong when the result is Failed.
    virtual void mailComposeControllerDidFinish(MailComposeViewController& controller,
                                                MailComposeResult result,
                                                const std::optional<std::string>& error) = 0;
};

class MailComposeViewController : public ViewController {
public:
    // Takes a message and returns nothing when it was handed on, else why not.
    using Outbox = std::function<std::optional<std::string>(const MailMessage&)>;
    static constexpr const char* kOutboxDirectoryName = "Outbox";

    std::string className() const override { return "MailComposeViewController"; }

    // Whether a message can be handed on at all.
    static bool canSendMail();
    // Replaces the outbox of every composer (null: the default directory).
    static void setOutbox(Outbox outbox);
    // Saved drafts go to the same place with a "draft-" name.
    static std::string defaultOutboxDirectory();

    void setMailComposeDelegate(std::weak_ptr<MailComposeViewControllerDelegate> delegate);
    void setSubject(std::string subject);
    void setMessageBody(std::string body, bool isHTML);
    void setToRecipients(std::vector<std::string> recipients);
    const MailMessage& message() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "MailComposeViewController");
        return message_;
    }

    // Cancel, Save or Send as the person chooses them; only the first choice counts.
    void finishWithResult(MailComposeResult result);
    bool isFinished() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "MailComposeViewController");
        return finished_;
    }

    void loadView() override;

private:
    void refresh() WT_REQUIRES(sequence_);

    WT_SEQUENCE_AFFINITY(sequence_);
    MailMessage message_ WT_GUARDED_BY(sequence_);
    std::weak_ptr<MailComposeViewControllerDelegate> delegate_ WT_GUARDED_BY(sequence_);
    bool finished_ WT_GUARDED_BY(sequence_) = false;
};

} // namespace platform::ui
