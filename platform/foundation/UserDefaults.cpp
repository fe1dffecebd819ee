/*
 * Keeps settings in memory as three dictionaries under one lock: the values in effect, the
 * registered fallbacks and the changes not yet written. Reads look in the first and then the
 * second, while set() writes the first and the third. synchronize() either merges the third into
 * the file through save() or, with nothing pending, reads the file again through load(). Both
 * return the line to log instead of logging it, because the lock is held while they run.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Directories.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

UserDefaults& UserDefaults::standard() {
    static UserDefaults* defaults = [] {
        // Created with new and not deleted, so the exit handler still finds it alive.
        auto* created = new UserDefaults(Directories::preferences() + "/defaults.plist");
        std::atexit([] { standard().synchronize(); });
        return created;
    }();
    return *defaults;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {
    std::optional<std::string> problem;
    {
        platform::MutexLock guard(lock_);
        problem = load();
    }
    if (problem)
        Log::write(*problem);
}

std::optional<std::string> UserDefaults::load() {
    if (!FileManager::fileExists(path_))
        return std::nullopt;
    // Something else in the file's place (a directory) is not the defaults' to set aside.
    struct stat status {};
    if (::stat(path_.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return "UserDefaults: cannot read " + path_ + ": not a file";
    ErrorPtr error;
    auto data = FileManager::contents(path_, &error);
    Value loaded = data ? PropertyList::read(*data, nullptr, &error) : Value();
    if (loaded.isDictionary()) {
        // The file's content replaces values_ whole, so unwritten changes would vanish here.
        // save() puts them back from changed_, and synchronize() calls load() directly only when
        // there are none.
        values_ = loaded;
        return std::nullopt;
    }
    // An earlier .corrupt file gives way to the latest one; values_ stay as they were.
    FileManager::removeItem(path_ + ".corrupt");
    FileManager::moveItem(path_, path_ + ".corrupt");
    return "UserDefaults: cannot read " + path_ + (error ? ": " + error->localizedDescription() : "") +
           "; keeping it as " + path_ + ".corrupt";
}

Value UserDefaults::object(const std::string& key) const {
    platform::MutexLock guard(lock_);
    Value value = values_[key];
    if (value.isNil())
        value = registered_[key];
    // Copied while the lock is held: a Value shares its containers, so otherwise a caller could
    // change the stored ones without the lock.
    return value.deepCopy();
}

std::string UserDefaults::string(const std::string& key) const {
    const Value value = object(key);
    return value.isNumber() ? value.description() : value.stringOr();
}

int64_t UserDefaults::integer(const std::string& key) const {
    return object(key).integerValue();
}
double UserDefaults::real(const std::string& key) const {
    return object(key).doubleValue();
}
bool UserDefaults::boolean(const std::string& key) const {
    return object(key).boolValue();
}

void UserDefaults::set(const std::string& key, const Value& value) {
    // The value is tried out as the single item of an array and the bytes are dropped. This comes
    // before either dictionary is touched, so a refused value leaves nothing behind.
    if (!value.isNil() && !PropertyList::write(Value::makeArray({value}), PropertyList::Format::Binary)) {
        Exception::raise(kInvalidArgumentException, "Attempt to store a non-property-list value for key " +
                                                        key + ": " + value.description());
    }
    platform::MutexLock guard(lock_);
    values_.set(key, value.deepCopy());
    // A removal is merged too: kept as an explicit null until the write.
    changed_.set(key, value.isNil() ? Value::null() : value.deepCopy());
}

void UserDefaults::registerDefaults(const Value& dictionary) {
    auto entries = dictionary.asDictionary();
    if (!entries)
        return;
    platform::MutexLock guard(lock_);
    // Adds to earlier registrations: a key registered again takes the newer value, the others
    // stay.
    for (const auto& [key, value] : *entries)
        registered_.set(key, value.deepCopy());
}

Value UserDefaults::dictionaryRepresentation() const {
    platform::MutexLock guard(lock_);
    Value merged = registered_.deepCopy();
    for (const auto& [key, value] : *values_.asDictionary())
        merged.set(key, value.deepCopy());
    return merged;
}

bool UserDefaults::synchronize() {
    std::optional<std::string> readProblem, writeProblem;
    {
        platform::MutexLock guard(lock_);
        if (changed_.count() > 0)
            writeProblem = save();
        else
            readProblem = load();
    }
    if (readProblem)
        Log::write(*readProblem);
    if (writeProblem)
        Log::write(*writeProblem);
    return !writeProblem;
}

namespace {

// An exclusive lock on a file beside the defaults while one process merges its changes; waits for
// another process's merge (a read and a write of a small file).
class MergeLock {
public:
    // The lock sits on a file of its own because the defaults file is replaced by renaming: a lock
    // on that would stay with the old file and not stop a process opening the new one. O_CLOEXEC
    // keeps an executed program from inheriting the descriptor, and the lock with it.
    explicit MergeLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ < 0)
            return;
        int locked = 0;
        do {
            locked = ::flock(fd_, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~MergeLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    MergeLock(const MergeLock&) = delete;
    MergeLock& operator=(const MergeLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

} // namespace

std::optional<std::string> UserDefaults::save() {
    const size_t slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0)
        FileManager::createDirectory(path_.substr(0, slash), true);
    const MergeLock merge(path_ + ".lock");
    if (!merge.held())
        return "UserDefaults: cannot lock " + path_ + ".lock: " + std::strerror(errno);
    // What other processes wrote since, with this process's changes on top.
    std::optional<std::string> problem = load();
    // Has to follow load(), which may have replaced values_. A null marks a removal and becomes
    // nil, which makes set() erase the key.
    for (const auto& [key, value] : *changed_.asDictionary())
        values_.set(key, value.isNull() ? Value() : value);
    auto data = PropertyList::write(values_, PropertyList::Format::XML);
    ErrorPtr error;
    if (!data || !FileManager::writeAtomically(path_, *data, &error, 0600))
        return "UserDefaults: cannot write " + path_ + (error ? ": " + error->localizedDescription() : "");
    // Forgotten only after a successful write, so changes that failed to reach the file are merged
    // again next time.
    changed_ = Value::makeDictionary();
    return problem;
}

} // namespace platform
