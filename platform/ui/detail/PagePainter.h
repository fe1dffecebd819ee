#pragma once
// The page process's side of a web view: a program of its own (the
// walkie-page-process program, detail/PageProcessMain.cpp) reads one page
// from the socket it is handed, lays it out and paints it in bands, and
// answers with what the screen needs (detail/PageWire.h). It puts hard
// limits on itself before it reads anything of the page: each answer has a
// budget of processor time and a wall-clock deadline of its own, the whole
// process a far larger processor backstop and its address space; no new
// files, sockets or processes (a syscall filter ends it for asking), no file
// written, no core; it dies with the program that started it. Memory it
// cannot have ends it with kPageExitTooLarge.

#include "platform/ui/detail/PageWire.h"

#include <functional>
#include <string_view>

namespace platform::ui::detail {

inline constexpr int kPageExitTooLarge = 3;
inline constexpr int kPageExitBadArguments = 4;
inline constexpr int kPageExitLimitsRefused = 5;

// Called with the --fault the program was given as each question is taken
// up (the page once it has been read), with its kind and how many of that
// kind came so far, and again once its answer is sent and its budget ended
// (`answered`): the test program plants its faults there. Without one, a
// --fault is refused.
using PageFault = std::function<void(std::string_view fault, PageMessage question, unsigned nth, bool answered)>;

// What one answer may cost: begun as a question is taken up, ended once its
// answer is sent. Past it the process ends itself.
class AnswerBudget {
public:
    virtual ~AnswerBudget() = default;
    virtual void begin() = 0;
    virtual void end() = 0;
};

// Opens the fonts the engine's own styles name and lays out and draws a
// small page, so that the first page read pays none of it: the page process
// does it before it locks itself down (no file can be opened after), and a
// harness that counts a page's cost does it before it starts counting.
void warmUpPageEngine();

// Memory refused: the process ends with kPageExitTooLarge.
[[noreturn]] void pageOutOfMemory();

// Answers the questions on `socket` until it closes or a question is
// malformed, refusing a page of more than `layoutPasses` layout passes.
void paintPages(int socket, AnswerBudget& budget, size_t layoutPasses, const PageFault& fault,
                std::string_view faultName);

// The program's whole work; its exit status. Arguments:
//   --socket FD --parent PID --answer-cpu-ms N --lifetime-cpu-seconds N --address-space-mb N --deadline-ms N
//   --layout-passes N [--fault NAME]
int pageProcessMain(int argc, char** argv, const PageFault& fault);

} // namespace platform::ui::detail
