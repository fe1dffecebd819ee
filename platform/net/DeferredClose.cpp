#include "platform/net/DeferredClose.h"

#include "platform/runloop/RunLoop.h"

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

void closeAfterRunLoopSync(int fd) {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    auto loop = RunLoop::current();
    if (!loop || loop->isDead()) {
        ::close(fd);
        return;
    }
    // The first request runs before the loop's next poll, which drops the
    // interest; the second, one pass later, closes.
    std::weak_ptr<RunLoop> weak = loop;
    loop->perform([weak, fd] {
        auto current = weak.lock();
        if (!current) {
            ::close(fd);
            return;
        }
        current->perform([fd] { ::close(fd); });
    });
}

} // namespace platform
