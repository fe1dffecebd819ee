// The mail composer and the store product page: what they show, the one
// report of the person's choice, where a sent message goes, and their taps
// through the screen.
#include "UiTestSupport.h"

#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/StoreProductViewController.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace platform::ui;

namespace {

// Keeps two parallel lists: results[i] and errors[i] come from the same report. The length of
// results therefore tells one report from two, which a single stored value would hide.
struct MailChoices : MailComposeViewControllerDelegate {
    std::vector<MailComposeResult> results;
    std::vector<std::optional<std::string>> errors;
    void mailComposeControllerDidFinish(MailComposeViewController&, MailComposeResult result,
                                        const std::optional<std::string>& error) override {
        results.push_back(result);
        errors.push_back(error);
    }
};

// Counts the reports instead of setting a flag, so a doubled report would show as 2.
struct StoreDone : StoreProductViewControllerDelegate {
    int finished = 0;
    void productViewControllerDidFinish(StoreProductViewController&) override { ++finished; }
};

// The composer() helper gives the controller whatever recorder choices holds at that moment. A
// test that wants a fresh recorder must replace choices before it calls composer().
class ComposeAndStoreTest : public uitest::UiTest {
protected:
    // The default outbox lies in the suite's private home.
    void TearDown() override {
        // The outbox is set on the class, not on one composer. A function left in place would
        // outlive the test's locals that it captured by reference, and a later test's send could
        // still reach it.
        MailComposeViewController::setOutbox(nullptr);
        // The sending test expects exactly one file here, so a message left by an earlier run
        // would fail it. remove_all reports no error for a directory that does not exist, so tests
        // that write nothing can pass through here too.
        std::filesystem::remove_all(MailComposeViewController::defaultOutboxDirectory());
        UiTest::TearDown();
    }
    std::shared_ptr<MailComposeViewController> composer() {
        auto controller = std::make_shared<MailComposeViewController>();
        controller->setMailComposeDelegate(choices);
        // The subject carries a line break followed by text shaped like a header line. Copied
        // unchanged into a message file, it would become a header of its own.
        controller->setSubject("Hello\r\nBcc: everyone@example.org");
        controller->setMessageBody("Listen to this.", false);
        controller->setToRecipients({"friend@example.org"});
        return controller;
    }
    static std::string text(const ViewPtr& root, const std::string& identifier) {
        auto label = dynamic_cast<Label*>(root->viewWithIdentifier(identifier));
        return label ? label->text() : "<none>";
    }
    std::shared_ptr<MailChoices> choices = std::make_shared<MailChoices>();
};

TEST_F(ComposeAndStoreTest, SendingWritesOneMessageWhoseSubjectCannotAddHeaders) {
    auto controller = composer();
    // The screen keeps the subject exactly as it was set, line break included. The line break is
    // replaced only in the written message, checked below.
    EXPECT_EQ(text(controller->view(), "mail-subject"), "Hello\r\nBcc: everyone@example.org");
    EXPECT_EQ(text(controller->view(), "mail-body"), "Listen to this.");
    controller->finishWithResult(MailComposeResult::Sent);
    controller->finishWithResult(MailComposeResult::Cancelled); // a second choice is not reported
    // An assertion rather than an expectation, because errors[0] is read next and an empty list
    // would make that index invalid.
    ASSERT_EQ(choices->results, std::vector<MailComposeResult>{MailComposeResult::Sent});
    EXPECT_FALSE(choices->errors[0]);

    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(MailComposeViewController::defaultOutboxDirectory()))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".eml");
    std::stringstream content;
    // The temporary stream lives until the end of this statement, so its buffer is still valid
    // while it is copied.
    content << std::ifstream(files[0]).rdbuf();
    EXPECT_NE(content.str().find("To: friend@example.org\r\n"), std::string::npos);
    // Carriage return and line feed each become one space, hence the two spaces between "Hello"
    // and "Bcc:".
    EXPECT_NE(content.str().find("Subject: Hello  Bcc: everyone@example.org\r\n"), std::string::npos);
    EXPECT_EQ(content.str().find("\r\nBcc:"), std::string::npos) << "a subject's line break starts no header";
    EXPECT_NE(content.str().find("Content-Type: text/plain"), std::string::npos);
}

TEST_F(ComposeAndStoreTest, TheButtonsReportTheirChoiceAndAnOutboxThatRefusesMakesItAFailure) {
    struct Case {
        const char* button;
        MailComposeResult reported;
        bool outboxRefuses;
    };
    // The Send button stands here twice: the same tap gives Sent or Failed, depending only on what
    // the outbox answers.
    const Case cases[] = {
        {"mail-Cancel", MailComposeResult::Cancelled, false},
        {"mail-Save", MailComposeResult::Saved, false},
        {"mail-Send", MailComposeResult::Sent, false},
        {"mail-Send", MailComposeResult::Failed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        std::vector<MailMessage> handedOn;
        // A returned string is the reason for refusing, and nullopt means the message was taken.
        // The function refers to this round's handedOn and c; the next round replaces it before
        // those would be used again, and TearDown clears the last one.
        MailComposeViewController::setOutbox([&](const MailMessage& message) -> std::optional<std::string> {
            if (c.outboxRefuses)
                return "no account";
            handedOn.push_back(message);
            return std::nullopt;
        });
        // Must come before composer(), which passes this recorder on; otherwise the results of
        // earlier rows would add up in one list.
        choices = std::make_shared<MailChoices>();
        auto window = makeWindow();
        auto controller = composer();
        window->setRootViewController(controller);
        auto button = dynamic_cast<Control*>(controller->view()->viewWithIdentifier(c.button));
        ASSERT_NE(button, nullptr);
        // The point is given in the button's own coordinates, then converted with a null target to
        // the coordinates that tapAt expects.
        tapAt(button->convertPointTo({10, 10}, nullptr));
        ASSERT_EQ(choices->results, std::vector<MailComposeResult>{c.reported});
        EXPECT_EQ(bool(choices->errors[0]), c.outboxRefuses);
        // A refusing outbox returns before it stores the message, so the Failed row counts 0 like
        // Cancel and Save.
        EXPECT_EQ(handedOn.size(), c.reported == MailComposeResult::Sent ? 1u : 0u);
        // The application object is shared by the rows. Resetting it keeps this row's window from
        // standing beside the next one.
        Application::shared().reset();
    }
}

TEST_F(ComposeAndStoreTest, TheProductPageShowsTheProductItWasAskedForAndTellsWhenDone) {
    auto store = std::make_shared<StoreDone>();
    auto page = std::make_shared<StoreProductViewController>();
    page->setDelegate(store);
    std::vector<bool> loads;
    page->loadProductWithParameters(
        platform::Value::makeDictionary(
            {{StoreProductViewController::kItemIdentifierParameter, platform::Value(int64_t(123456789))}}),
        [&](bool loaded, const std::optional<std::string>&) { loads.push_back(loaded); });
    EXPECT_TRUE(loads.empty()) << "the completion comes on a later turn of the main queue";
    // Lets the main queue turn, so that the waiting completion is delivered.
    runFor(0.01);
    EXPECT_EQ(loads, std::vector<bool>{true});
    // The identifier went in as an integer and comes back as text.
    EXPECT_EQ(page->productIdentifier(), "123456789");
    EXPECT_EQ(text(page->view(), "store-product"), "Product 123456789");

    page->loadProductWithParameters(platform::Value::makeDictionary({{"other", platform::Value("1")}}),
                                    [&](bool loaded, const std::optional<std::string>& error) {
                                        // Pushing the result also proves that this completion ran.
                                        // Without the second entry in loads, the expectation on
                                        // error could be skipped unnoticed.
                                        loads.push_back(loaded);
                                        EXPECT_TRUE(error);
                                    });
    runFor(0.01);
    EXPECT_EQ(loads, (std::vector<bool>{true, false}));
    EXPECT_EQ(page->productIdentifier(), "123456789") << "a failed load keeps what is shown";

    // Loading needed no window, but a tap does, so the page is put on screen only now.
    auto window = makeWindow();
    window->setRootViewController(page);
    auto done = page->view()->viewWithIdentifier("store-done");
    ASSERT_NE(done, nullptr);
    tapAt(done->convertPointTo({10, 10}, nullptr));
    EXPECT_EQ(store->finished, 1);
}

} // namespace
