/*
 * Collects a mail message through setters, mirrors it into two labels, and turns a button press
 * into a file on disk or a call to a replaceable outbox. The setters store into message_ and then
 * call refresh, which does nothing until the view is loaded, so they work before and after
 * loadView. Each button ends in finishWithResult, which marks the composer finished, hands the
 * message on where the result asks for it, and then tells the delegate. The outbox override is
 * shared by all composers, while the message belongs to one controller.
 */
#include "platform/ui/MailComposeViewController.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UUID.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/Label.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform::ui {
namespace {

// Returned by reference so that setOutbox can assign through it. An empty function, the initial
// state, means that sent messages go to the default directory.
MailComposeViewController::Outbox& outboxOverride() {
    static MailComposeViewController::Outbox outbox;
    return outbox;
}

// A header value on one line: line breaks would start headers of their own.
std::string headerValue(std::string text) {
    // Each break character becomes one space, so "a\r\nb" turns into "a", two spaces and "b"; the
    // length stays the same.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return text;
}

// The empty line after Content-Type ends the headers, so the body follows unchanged and may hold
// line breaks of its own. Recipients "a" and "b" give "To: a, b"; an empty list leaves the value
// blank.
std::string messageText(const MailMessage& message) {
    std::string recipients;
    for (const auto& recipient : message.toRecipients)
        recipients += (recipients.empty() ? "" : ", ") + headerValue(recipient);
    return "To: " + recipients + "\r\nSubject: " + headerValue(message.subject) +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/" + (message.bodyIsHTML ? "html" : "plain") +
           "; charset=utf-8\r\n\r\n" + message.body;
}

// Follows the same contract as an Outbox: nullopt on success, otherwise the reason as text, which
// finishWithResult passes on to the delegate.
std::optional<std::string> writeToDirectory(const MailMessage& message, const std::string& prefix) {
    const auto directory = MailComposeViewController::defaultOutboxDirectory();
    ErrorPtr error;
    if (!FileManager::createDirectory(directory, true, &error))
        return "the outbox " + directory + " cannot be made";
    // A new UUID for each file keeps one message from overwriting another.
    const auto path = directory + "/" + prefix + UUID().string() + ".eml";
    if (!FileManager::writeAtomically(path, dataFromString(messageText(message)), &error))
        return "the message cannot be written to " + path;
    return std::nullopt;
}

} // namespace

bool MailComposeViewController::canSendMail() {
    return true; // the default outbox is always there to take a message
}

void MailComposeViewController::setOutbox(Outbox outbox) {
    WT_ASSERT_ON_MAIN_THREAD("MailComposeViewController");
    outboxOverride() = std::move(outbox);
}

std::string MailComposeViewController::defaultOutboxDirectory() {
    return Directories::home() + "/" + kOutboxDirectoryName;
}

void MailComposeViewController::setMailComposeDelegate(std::weak_ptr<MailComposeViewControllerDelegate> delegate) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MailComposeViewController");
    delegate_ = std::move(delegate);
}

void MailComposeViewController::setSubject(std::string subject) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MailComposeViewController");
    message_.subject = std::move(subject);
    refresh();
}

void MailComposeViewController::setMessageBody(std::string body, bool isHTML) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MailComposeViewController");
    message_.body = std::move(body);
    message_.bodyIsHTML = isHTML;
    refresh();
}

void MailComposeViewController::setToRecipients(std::vector<std::string> recipients) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MailComposeViewController");
    message_.toRecipients = std::move(recipients);
    refresh();
}

void MailComposeViewController::finishWithResult(MailComposeResult result) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MailComposeViewController");
    if (finished_)
        return;
    // Set before the outbox and the delegate run, so a call to finishWithResult from inside either
    // of them returns at the check above.
    finished_ = true;
    std::optional<std::string> error;
    if (result == MailComposeResult::Sent || result == MailComposeResult::Saved) {
        const bool sending = result == MailComposeResult::Sent;
        // The override takes sent messages only; a saved draft goes to the directory even when an
        // override is set.
        error = sending && outboxOverride() ? outboxOverride()(message_)
                                            : writeToDirectory(message_, sending ? "" : "draft-");
        // A failed hand-over is logged and reported as Failed, and it still counts as the
        // composer's single result.
        if (error) {
            Log::write("mail composer: " + *error);
            result = MailComposeResult::Failed;
        }
    }
    // The locked pointer keeps the delegate alive during the call. If it is already gone, the
    // message has still been handed on and nobody is told.
    if (auto delegate = delegate_.lock())
        delegate->mailComposeControllerDidFinish(*this, result, error);
}

void MailComposeViewController::loadView() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MailComposeViewController");
    const Rect screen = Screen::bounds();
    auto root = std::make_shared<View>(screen);
    root->setBackgroundColor(Color::white(0.96));
    const double width = screen.size.width;
    struct Choice {
        const char* title;
        MailComposeResult result;
        double x;
    };
    // With a width of 320 the 80-point buttons start at 8, 120 and 232: Save is centred and Send
    // ends 8 points from the right edge.
    const std::array<Choice, 3> choices{{{"Cancel", MailComposeResult::Cancelled, 8},
                                         {"Save", MailComposeResult::Saved, width / 2 - 40},
                                         {"Send", MailComposeResult::Sent, width - 88}}};
    for (const auto& choice : choices) {
        auto button = std::make_shared<Button>(Rect{{choice.x, 24}, {80, 36}});
        button->setTitle(choice.title);
        button->setTitleColor(Color::rgba(0, 0.478, 1));
        button->setAccessibilityIdentifier(std::string("mail-") + choice.title);
        // The controller owns the view, which holds the button and its action, so a strong pointer
        // here would form a cycle. The result is copied because choices is gone once loadView
        // returns.
        std::weak_ptr<ViewController> weak = weak_from_this();
        button->addAction(ControlEvent::TouchUpInside, [weak, result = choice.result](Control&) {
            if (auto self = std::dynamic_pointer_cast<MailComposeViewController>(weak.lock()))
                self->finishWithResult(result);
        });
        root->addSubview(button);
    }
    auto subject = std::make_shared<Label>(Rect{{12, 72}, {width - 24, 24}});
    subject->setAccessibilityIdentifier("mail-subject");
    subject->setFont(Font::boldSystem(16));
    root->addSubview(subject);
    auto body = std::make_shared<Label>(Rect{{12, 104}, {width - 24, screen.size.height - 116}});
    body->setAccessibilityIdentifier("mail-body");
    body->setNumberOfLines(0);
    root->addSubview(body);
    setView(root);
    // Has to follow setView, since refresh looks the labels up in the installed view; it shows
    // text that was set before loading.
    refresh();
}

void MailComposeViewController::refresh() {
    if (!isViewLoaded())
        return;
    // The identifiers must match those given in loadView; a label that isn't found is skipped.
    if (auto subject = dynamic_cast<Label*>(view()->viewWithIdentifier("mail-subject")))
        subject->setText(message_.subject);
    if (auto body = dynamic_cast<Label*>(view()->viewWithIdentifier("mail-body")))
        body->setText(message_.body);
}

} // namespace platform::ui
