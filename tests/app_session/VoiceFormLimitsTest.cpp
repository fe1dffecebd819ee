// The voice-message form's address check at its bounds: the whole address one
// byte under, at and over the longest a mail transport delivers, the ending
// one letter under, at and over its shortest and longest, and the shortest
// parts on either side of the at sign.

#include "app/session/VoiceMessageController.h"

#include <gtest/gtest.h>

namespace {

using session::VoiceMessageController;

// An address of exactly `length` bytes: a long name part, then "@e.org".
std::string addressOfLength(size_t length) {
    const std::string domain = "@e.org";
    return std::string(length - domain.size(), 'p') + domain;
}

TEST(VoiceFormLimitsTest, TheWholeAddressUpToTheLongestDeliverable) {
    constexpr size_t kLongest = VoiceMessageController::kMaximumAddressLength;
    struct Case {
        size_t length;
        bool valid;
    };
    const Case cases[] = {{kLongest - 1, true}, {kLongest, true}, {kLongest + 1, false}};
    for (const Case& c : cases) EXPECT_EQ(VoiceMessageController::validEmail(addressOfLength(c.length)), c.valid) << c.length;

    // The same bounds when the length lies in the domain's labels.
    const std::string name = "p@";
    const std::string ending = ".org";
    for (const Case& c : cases) {
        const std::string labels = std::string(c.length - name.size() - ending.size(), 'd');
        EXPECT_EQ(VoiceMessageController::validEmail(name + labels + ending), c.valid) << c.length << " in the domain";
    }
}

TEST(VoiceFormLimitsTest, TheEndingHasTwoToFourLetters) {
    struct Case {
        const char* address;
        bool valid;
    };
    const Case cases[] = {
        {"p@e.c", false},     {"p@e.co", true},      {"p@e.com", true},     {"p@e.info", true},
        {"p@e.infos", false}, {"p@e.", false},       {"p@e.c0", false},     {"p@e.o-g", false},
        {"p@e.or.", false},   {"p@e.co.uk", true},   {"p@e.info.c", false},
    };
    for (const Case& c : cases) EXPECT_EQ(VoiceMessageController::validEmail(c.address), c.valid) << c.address;
}

TEST(VoiceFormLimitsTest, EachPartAtItsShortest) {
    struct Case {
        const char* address;
        bool valid;
    };
    const Case cases[] = {
        {"p@e.org", true},    // one character before and one label of one letter after the at sign
        {"@e.org", false},    // nothing before it
        {"p@.org", false},    // an empty label
        {"p@org", false},     // no label at all
        {"p@e..org", false},  // an empty label between two
        {"p@-.org", true},    // a label may be a hyphen alone
        {"p@e_.org", false},  // a character no label holds
        {"p.@e.org", true},   // the name part has no form of its own beyond its characters
        {"p!@e.org", false},  // a character no name part holds
        {"p", false},         // no at sign
        {"p@", false},        // nothing after it
    };
    for (const Case& c : cases) EXPECT_EQ(VoiceMessageController::validEmail(c.address), c.valid) << c.address;
}

} // namespace
