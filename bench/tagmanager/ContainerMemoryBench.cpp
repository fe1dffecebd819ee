// Memory of a loaded container, whole process against whole process: a child
// process opens a container whose saved copy is on disk (read, indexed,
// checked, a runtime built over it, as at the application's start) and
// reports the heap it holds once the container is loaded (malloc's bytes in
// use in every arena and in mapped blocks) and its peak resident set (VmHWM) as it ends; the kernel's figure for
// a reaped child would also count the parent's peak, which the child's memory
// starts from until it executes. The yardstick is the same child with no
// saved copy at all; the figures are the differences per byte of saved copy.
// A small copy's peak hides under the process's own start-up peak; the large
// copy's shows. A copy over the size limit is refused before it is read, so
// its child should cost what the yardstick does.
// Goal: a loaded container holds at most 4x its size, and its load peaks at
// most 6x its size above the process's own.

#include "ResourceBuilder.h"

#include "TagManager/Container/TAGContainer.h"
#include "TagManager/Loading/TAGResourceStorage.h"
#include "common/ChildProcess.h"
#include "common/SummaryTable.h"

#include "platform/foundation/Clock.h"
#include "platform/runloop/RunLoop.h"

#include "resourcewithmetadata.pb.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 3;

// What a realistic large container holds: named constants, one in ten a
// template quoting the constant before it.
tagp::TAGPSupplementedResource containerOf(size_t macros) {
    ResourceBuilder builder;
    for (size_t i = 0; i < macros; ++i) {
        const std::string value = numbered("value of macro ", i);
        if (i % 10 == 9)
            builder.macro(numbered("macro_", i), "_c",
                          {{"value", builder.templateOf({builder.string(value), builder.macroReference(numbered("macro_", i - 1))})}});
        else
            builder.macro(numbered("macro_", i), "_c", {{"value", builder.string(value)}});
    }
    tagp::TAGPSupplementedResource container;
    *container.mutable_resource() = builder.resource();
    container.set_fingerprint("fp");
    return container;
}

// Writes the saved copy as the container would, saved just now; its size in bytes.
size_t saveCopy(const std::string& home, const std::string& id, size_t macros) {
    tagp::TAGPResourceWithMetadata record;
    record.set_time_stamp(static_cast<int64_t>(platform::Clock::unixNow() * 1000));
    record.mutable_resource();
    *record.mutable_supplemented_resource() = containerOf(macros);
    const std::string directory = home + "/Library/Application Support/TagKit/TagManager";
    std::filesystem::create_directories(directory);
    const std::string bytes = record.SerializeAsString();
    std::ofstream(directory + "/resource_" + id, std::ios::binary) << bytes;
    return bytes.size();
}

class Outcome : public TAGContainerCallback {
public:
    void containerRefreshBegin(TAGContainer&, int32_t) override {}
    void containerRefreshSuccess(TAGContainer&, int32_t) override { done = loaded = true; }
    void containerRefreshFailure(TAGContainer&, int32_t, int32_t) override { done = true; }
    bool done = false;
    bool loaded = false;
};

std::string peakFile(const std::string& home, const std::string& id) { return home + "/peak-" + id; }

// The child: opens the container as the application does, writes the heap it
// holds loaded and its peak, and answers 0 when the saved copy is what
// serves, 1 when the container stayed default.
int openContainer(const std::string& home, const std::string& id) {
    ::setenv("WT_HOME", home.c_str(), 1);
    auto container = TAGContainer::create(id, nullptr);
    container->setCtfeServerAddress("http://127.0.0.1:9"); // never used: the copy is fresh
    auto outcome = std::make_shared<Outcome>();
    container->loadWithCallback(outcome);
    platform::RunLoop::main()->runUntil([&] { return outcome->done; }, 600);
    const bool loaded = outcome->loaded && !container->isDefault();
    const struct mallinfo2 heap = ::mallinfo2();
    const double held = static_cast<double>(heap.uordblks + heap.hblkhd); // chunks in use, and mapped blocks
    container->close();
    std::ofstream(peakFile(home, id)) << held << ' ' << static_cast<double>(bench::peakResidentKiB()) * 1024.0;
    return loaded ? 0 : 1;
}

struct Case {
    const char* what;
    size_t macros;
    bool loads;
    bool inTable;
};

struct Memory {
    double held = 0;
    double peak = 0;
};

double megabytes(double bytes) { return bytes / (1 << 20); }

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "open") return openContainer(argv[2], argv[3]);

    char pattern[] = "/tmp/tagmanager-bench-XXXXXX";
    const std::string home = ::mkdtemp(pattern) ? pattern : "/tmp/tagmanager-bench";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::printf("Container memory, whole process peak RSS (median of %d), %s\n", kRounds, bench::machineLoad().c_str());

    auto memoryOf = [&](const std::string& id, bool loads) {
        std::vector<double> held, peaks;
        for (int round = 0; round < kRounds; ++round) {
            const bench::ProcessCost cost = bench::runProcess({self, "open", home, id});
            if (cost.succeeded != loads) std::printf("  (%s: unexpected outcome)\n", id.c_str());
            Memory memory;
            std::ifstream(peakFile(home, id)) >> memory.held >> memory.peak;
            held.push_back(memory.held);
            peaks.push_back(memory.peak);
        }
        return Memory{bench::median(held), bench::median(peaks)};
    };
    const Memory yardstick = memoryOf("none", false);
    std::printf("%-34s %8s %9s %9s %11s %11s\n", "saved copy", "size MB", "held MB", "peak MB", "held per B",
                "peak per B");
    std::printf("%-34s %8s %9.1f %9.1f %11s %11s\n", "none (yardstick)", "-", megabytes(yardstick.held),
                megabytes(yardstick.peak), "-", "-");
    const Case cases[] = {
        {"13,000 macros", 13'000, true, false},
        {"130,000 macros", 130'000, true, true},
        {"800,000 macros (over the limit)", 800'000, false, false},
    };
    for (const Case& c : cases) {
        const std::string id = numbered("box-", c.macros);
        const double size = static_cast<double>(saveCopy(home, id, c.macros));
        const Memory memory = memoryOf(id, c.loads);
        const double heldPerByte = (memory.held - yardstick.held) / size;
        const double peakPerByte = (memory.peak - yardstick.peak) / size;
        std::printf("%-34s %8.1f %9.1f %9.1f %11.1f %11.1f\n", c.what, megabytes(size), megabytes(memory.held),
                    megabytes(memory.peak), heldPerByte, peakPerByte);
        if (!c.inTable) continue;
        // The memory the container adds, against the copy it was loaded from.
        const std::string work = bench::formatted("tag manager: %s container loaded, ", c.what);
        const std::string copy = bench::formatted("the saved copy %.1f MB", megabytes(size));
        bench::printRow({work + "heap held above the process's own",
                         bench::formatted("%.1f MB", megabytes(memory.held - yardstick.held)), copy,
                         bench::ratioText(heldPerByte), "<= 4x", bench::Compared::WholeProcesses});
        bench::printRow({work + "peak resident above the process's own",
                         bench::formatted("%.1f MB", megabytes(memory.peak - yardstick.peak)), copy,
                         bench::ratioText(peakPerByte), "<= 6x", bench::Compared::WholeProcesses});
    }
    std::printf("done, %s\n", bench::machineLoad().c_str());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
