/*
 * Runs work and turns whatever it throws into an error log line and a false result.
 */
#include "TagManager/Library/TAGAsyncUtil.h"

#include "TagManager/Library/TAGLog.h"
#include "platform/foundation/Exception.h"

bool TAGAsyncUtil::runCatching(const std::function<void()>& work) {
    // The platform handler comes first so that its description is logged instead of what().
    try {
        work();
        return true;
    } catch (const platform::Exception& exception) {
        TAGLog::error("Caught exception: " + exception.description());
    } catch (const std::exception& exception) {
        TAGLog::error(std::string("Caught exception: ") + exception.what());
    } catch (...) {
        TAGLog::error("Caught exception: unknown");
    }
    return false;
}
