// The application's page for parents opened again and again, as a parent
// opening the screen for it does: a fresh web view each time, the page and
// its pictures fetched from the maker's pages (served on 127.0.0.1 by the
// test server that stands in for them), until the view has shown the page
// or refused it. Run it on a busy machine (see bench/README.md: a processor
// load of twice the cores it runs on) to see whether the load alone refuses
// a page: each answer of a page process has a budget of processor time,
// which the load does not use up, and a wall-clock deadline ten times longer.
// Prints every open (wall time, shown or why refused) and the count shown.
//
//     bench_parents_page [opens]

#include "platform/runloop/RunLoop.h"
#include "platform/ui/Device.h"
#include "platform/ui/WebView.h"
#include "platform/ui/detail/PageProcessSettings.h"

#include "common/MachineLoad.h"
#include "common/SummaryTable.h"
#include "servers/ServerProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>

using namespace platform::ui;

namespace {

using Clock = std::chrono::steady_clock;

// The application's address of the page: the maker's base address and "/parents".
constexpr const char* kParentsPath = "/parents";
constexpr double kLimitSeconds = 120;

} // namespace

int main(int argc, char** argv) {
    const int opens = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    Device::use(*DeviceProfile::named("phone-568"));
    testing_support::ServerProcess pages("maker_pages_server.py", {"store.test"});
    const std::string address = "http://127.0.0.1:" + std::to_string(pages.port()) + kParentsPath;
    std::printf("the page for parents, opened %d times (%s)\n", opens, bench::machineLoad().c_str());
    int shown = 0;
    double slowestMs = 0;
    for (int i = 1; i <= opens; ++i) {
        auto web = View::make<WebView>(Rect(0, 0, 320, 480));
        const auto start = Clock::now();
        web->loadRequest(platform::URLRequest(address));
        const bool ended = platform::RunLoop::main()->runUntil([&] { return !web->isLoading(); }, kLimitSeconds);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        slowestMs = std::max(slowestMs, ms);
        const bool pageShown = ended && !web->failure() && web->contentSize().height > 0;
        if (pageShown) ++shown;
        std::printf("open %2d: %7.1f ms  %s%s (%s)\n", i, ms, !ended ? "still loading" : pageShown ? "shown" : "refused: ",
                    ended && web->failure() ? web->failure()->localizedDescription().c_str() : "",
                    bench::shortLoad().c_str());
        std::fflush(stdout);
        web.reset();
        platform::RunLoop::main()->runUntil([] { return detail::livePageProcesses() == 0; }, 20);
    }
    std::printf("%d shown, %d refused\n", shown, opens - shown);
    bench::printRow({"web view: the page for parents opened " + std::to_string(opens) + " times",
                     bench::formatted("%d of %d shown, slowest %.0f ms", shown, opens, slowestMs), "-", "-",
                     shown == opens ? "every open shown (met)" : "every open shown",
                     bench::Compared::WholeProcesses});
    return 0;
}
