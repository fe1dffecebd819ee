#include "TransferFixture.h"

namespace transfer_test {
namespace {

// One scratch home for the whole test process, made before any test and
// removed after the last.
class ScratchHome : public ::testing::Environment {
public:
    void SetUp() override {
        char scratch[] = "/tmp/wt-transfer-XXXXXX";
        path = mkdtemp(scratch);
        setenv("WT_HOME", path.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(path); }
    std::string path;
};

ScratchHome* const scratchHome =
    static_cast<ScratchHome*>(::testing::AddGlobalTestEnvironment(new ScratchHome));

} // namespace

const std::string& TransferFixture::home() {
    return scratchHome->path;
}

} // namespace transfer_test
