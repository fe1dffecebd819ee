#include "TransferFixture.h"

#include "platform/foundation/Directories.h"

namespace transfer_test {

// The process's private scratch home (tests/support/ScratchHome.cpp).
const std::string& TransferFixture::home() {
    static const std::string path = platform::Directories::home();
    return path;
}

} // namespace transfer_test
