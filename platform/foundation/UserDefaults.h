#pragma once
// Persistent key-value settings (the chosen language, the rating prompt's
// counters ...), kept as an XML property-list file. Thread-safe. Changes are
// written by synchronize() and, for the standard defaults, at process exit.
//
// Several processes may keep defaults in one file: a write merges. Under an
// exclusive lock on "<file>.lock" it reads the file again, applies only the
// keys this process set or removed since its last write, and replaces the
// file whole (renamed into place): no process loses another's keys, and a
// reader never sees half a file. The values read are the file's as of the
// last write or synchronize().
// Values must be property-list values (strings, numbers, data, dates, arrays,
// dictionaries with string keys); anything else is misuse and throws
// Exception (kInvalidArgumentException).

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

#include <mutex>
#include <optional>
#include <string>

namespace platform {

class UserDefaults {
public:
    // The application's defaults, in Directories::preferences()/"defaults.plist".
    static UserDefaults& standard();

    // Defaults kept in the given file (read now if it exists). A file that
    // cannot be read is moved aside to "<path>.corrupt" rather than overwritten.
    explicit UserDefaults(std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& path() const { return path_; }

    // The stored value, else the registered default, else nil. Containers
    // come back as copies: change them and set them again.
    Value object(const std::string& key) const;
    std::string string(const std::string& key) const;
    int64_t integer(const std::string& key) const;
    double real(const std::string& key) const;
    bool boolean(const std::string& key) const;

    // A nil value removes the key.
    void set(const std::string& key, const Value& value);
    void remove(const std::string& key) { set(key, Value()); }

    // Fallbacks for keys that have no stored value; never written to disk.
    void registerDefaults(const Value& dictionary);
    // Stored values and registered defaults together.
    Value dictionaryRepresentation() const;

    // Writes pending changes atomically; with none pending, reads the file
    // again to pick up changes made by other processes. False on failure,
    // which is logged with none of the defaults' locks held.
    bool synchronize();

private:
    // Reads the file again. A file that cannot be read is set aside, and the
    // line telling so is returned for the caller to log once it has let go of
    // the lock: the log's sink may read the defaults.
    std::optional<std::string> load() WT_REQUIRES(lock_);
    // Writes pending changes; the line to log (with the lock let go) on failure.
    std::optional<std::string> save() WT_REQUIRES(lock_);

    std::string path_;
    mutable platform::Mutex lock_;
    Value values_ WT_GUARDED_BY(lock_) = Value::makeDictionary();
    Value registered_ WT_GUARDED_BY(lock_) = Value::makeDictionary();
    // The keys set (nil: removed) since the last write, to be merged into the file.
    Value changed_ WT_GUARDED_BY(lock_) = Value::makeDictionary();
};

} // namespace platform
