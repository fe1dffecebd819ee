/*
 * Checks that engineLog and audioLog each turn one call into one complete line, whatever the
 * length of the text, and that audioLog adds its own "audio: " mark.
 */
#include "app/audio/EngineLog.h"
#include "platform/audio/AudioLog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

TEST(LogHelpers, EachWritesOneLineWithItsOwnTouch) {
    const std::string longText(3000, 'x'); // longer than any fixed line buffer
    struct Case {
        void (*write)(const std::string& text);
        std::string text;
        std::string ending; // what the written line ends with
    };
    // The lambdas capture nothing, so they convert to the plain function pointer in Case.
    const Case cases[] = {
        {[](const std::string& t) { app::engineLog("%s", t.c_str()); }, "Play failed\n", "] Play failed"},
        {[](const std::string& t) { app::engineLog("%s", t.c_str()); }, "done", "] done"},
        {[](const std::string& t) { app::engineLog("%s", t.c_str()); }, longText, longText},
        {[](const std::string& t) { platform::audioLog("%s", t.c_str()); }, "no device", "] audio: no device"},
        {[](const std::string& t) { platform::audioLog("%s", t.c_str()); }, longText, "audio: " + longText},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture capture;
        c.write(c.text);
        const auto lines = capture.lines();
        // The first text ends with a newline of its own, which must not produce a second, empty
        // line.
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_TRUE(lines[0].ends_with(c.ending)) << lines[0];
    }
}
