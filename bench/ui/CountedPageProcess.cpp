// The page process's work, for counting its instructions under callgrind:
// the same painter as walkie-page-process answering the same questions on
// the socket it is handed, without the limits and syscall filter the real
// process puts on itself (which would refuse callgrind the file it writes
// its counts to, and whose budgets callgrind's slowness would exceed).
// The engine is warmed up as the real process does before it reads a page;
// callgrind collects only while a question is answered (it is started with
// collection off): what is counted is the page's work, and not letting go
// of the page once the socket has closed, which comes after the page was
// shown. It ends when the socket closes, so that callgrind writes its
// counts; the application that started it must close the socket rather
// than kill it.

#include "platform/ui/detail/PagePainter.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <valgrind/callgrind.h>

namespace {

// No budget, and the instructions of each answer collected.
class CountedAnswers final : public platform::ui::detail::AnswerBudget {
public:
    void begin() override { CALLGRIND_TOGGLE_COLLECT; }
    void end() override { CALLGRIND_TOGGLE_COLLECT; }
};

template <typename Number>
bool parseNumber(const char* text, Number& out) {
    const char* end = text + std::strlen(text);
    auto [at, error] = std::from_chars(text, end, out);
    return error == std::errc() && at == end;
}

} // namespace

// Takes the real process's arguments; reads --socket and --layout-passes.
int main(int argc, char** argv) {
    int socket = -1;
    size_t layoutPasses = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name == "--socket" && !parseNumber(argv[i + 1], socket)) return 2;
        if (name == "--layout-passes" && !parseNumber(argv[i + 1], layoutPasses)) return 2;
    }
    if (socket < 0 || layoutPasses == 0) return 2;
    platform::ui::detail::warmUpPageEngine();
    CountedAnswers budget;
    platform::ui::detail::paintPages(socket, budget, layoutPasses, nullptr, {});
    // Straight out, as the real process goes: the libraries' teardown is no part of a page.
    _exit(0);
}
