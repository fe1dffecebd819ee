/*
 * Stores and loads values as property-list files. Failures are logged and also show in the result,
 * as nil or false. The plain calls do their file work on the calling thread, while the
 * asynchronous write goes through TAGAsyncUtil, so waitUntilIdle there covers it too.
 */
#include "TagManager/Util/TAGPropertyListUtil.h"

#include "TagManager/Util/TAGAsyncUtil.h"
#include "TagManager/Util/TAGLog.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

using platform::PropertyList;
using platform::Value;

namespace {
// A failing call may leave no error object, and the log lines must not dereference null.
std::string describe(const platform::ErrorPtr& error) { return error ? error->description() : "(null)"; }
} // namespace

std::string TAGPropertyListUtil::plistFilePath(const std::string& name) {
    return platform::Directories::documents() + "/" + name;
}

Value TAGPropertyListUtil::readPropertyList(const std::string& name) {
    auto path = plistFilePath(name);
    auto bytes = platform::FileManager::contents(path);
    if (!bytes) {
        TAGLog::debugFormat("No plist file: %s found.", path.c_str());
        return {};
    }
    // Given a value up front so that the log line below has one even if the read fails before
    // setting it.
    PropertyList::Format format = PropertyList::Format::XML;
    platform::ErrorPtr error;
    auto plist = PropertyList::read(*bytes, &format, &error);
    if (plist.isNil()) {
        TAGLog::infoFormat("Error reading plist: %s, format: %dr", describe(error).c_str(),
                           format == PropertyList::Format::Binary ? 200 : 100);
    }
    return plist;
}

bool TAGPropertyListUtil::writePropertyList(const std::string& name, const Value& plist) {
    platform::ErrorPtr error;
    // Serializing comes first, so a value that cannot be stored returns false before the directory
    // or the old file is touched.
    auto bytes = PropertyList::write(plist, PropertyList::Format::Binary, &error);
    if (!bytes) {
        TAGLog::warningFormat("Failed to Write property list %s with error %s", name.c_str(),
                              describe(error).c_str());
        return false;
    }
    // The result is not checked here; if the directory is still missing, the write below fails and
    // reports it.
    platform::FileManager::createDirectory(platform::Directories::documents(), true);
    if (!platform::FileManager::writeAtomically(plistFilePath(name), *bytes, &error)) {
        TAGLog::warningFormat("Failed to Write property list %s with error %s", name.c_str(),
                              describe(error).c_str());
        return false;
    }
    return true;
}

// No result block is passed, so a failed write shows in the log alone.
void TAGPropertyListUtil::writePropertyListAsync(const std::string& name, const Value& plist) {
    // The caller keeps changing its containers; the write sees them as they are now.
    TAGAsyncUtil::invokeAsync<bool>([name, copy = plist.deepCopy()] { return writePropertyList(name, copy); });
}

bool TAGPropertyListUtil::removePropertyList(const std::string& name) {
    auto path = plistFilePath(name);
    platform::ErrorPtr error;
    if (platform::FileManager::removeItem(path, &error)) return true;
    // Tells two failures apart: a file that was never there gives a quiet false, while one that is
    // still there after the attempt is logged as an error.
    if (platform::FileManager::fileExists(path))
        TAGLog::errorFormat("Error clearing out plist: %s with error: %s", path.c_str(), describe(error).c_str());
    return false;
}
