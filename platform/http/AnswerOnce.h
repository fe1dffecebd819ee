#pragma once
// Settling a question that several parties may answer: a delegate's
// completion handler may be called from any thread, and more than once by a
// careless delegate; a server-trust decision is raced by its time-out and by
// the task's cancellation. The first answer counts, the others do nothing.
// Internal to platform/http.

#include <atomic>
#include <memory>
#include <utility>

namespace platform::http_detail {

// Taken once, by whichever party comes first; safe from any thread.
class OnceFlag {
public:
    // True for the first caller only.
    bool take() { return !taken_.exchange(true); }

private:
    std::atomic<bool> taken_{false};
};

// A handler that runs `answer` on its first call only. Copies share the
// flag, as the copies of a std::function handed to a delegate must.
template <class Answer>
auto answerOnce(Answer answer) {
    return [flag = std::make_shared<OnceFlag>(), answer = std::move(answer)](auto&&... arguments) {
        if (flag->take()) answer(std::forward<decltype(arguments)>(arguments)...);
    };
}

} // namespace platform::http_detail
