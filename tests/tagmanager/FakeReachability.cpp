// Tests never look up outside host names: every reachability object of the
// test process reads these flags (reachable) instead of the system's.

#include "platform/http/Reachability.h"

namespace {

class AlwaysReachable : public platform::ReachabilityProvider {
public:
    std::optional<uint32_t> flags(const platform::ReachabilityTarget&) override {
        return platform::kReachabilityFlagReachable;
    }
    int addChangeListener(std::function<void()>) override { return 1; }
    void removeChangeListener(int) override {}
};

struct Install {
    Install() { platform::Reachability::setProvider(std::make_shared<AlwaysReachable>()); }
};

const Install kInstall;

} // namespace
