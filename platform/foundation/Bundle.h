#pragma once
// The application's resources: a directory with an Info dictionary
// ("Info.plist", XML or binary), resources by name and type, language
// sub-bundles ("<language>.lproj", with "Base.lproj" as the last resort) and
// string tables ("<table>.strings") looked up in the preferred languages.
//
// String tables hold lines  "key" = "value";  with C-style escapes
// (\" \\ \n \t \r \Uxxxx) and /* */ or // comments; a property-list
// dictionary is accepted as well.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Keys of the Info dictionary.
inline constexpr const char* kBundleIdentifierKey = "BundleIdentifier";
inline constexpr const char* kBundleNameKey = "BundleName";
inline constexpr const char* kBundleExecutableKey = "BundleExecutable";
inline constexpr const char* kBundleVersionKey = "BundleVersion";
inline constexpr const char* kBundleShortVersionKey = "BundleShortVersionString";

class Bundle {
public:
    // The environment variable naming the main bundle's directory.
    static constexpr const char* kBundleVariable = "WT_BUNDLE";

    // The main bundle: $WT_BUNDLE, else "resources" beside the executable,
    // else "resources" in the current directory.
    static Bundle& main();

    explicit Bundle(std::string path);

    const std::string& path() const { return path_; }
    // A copy; an empty dictionary when there is no readable Info.plist.
    Value infoDictionary() const;
    Value objectForInfoDictionaryKey(const std::string& key) const { return infoDictionary()[key]; }
    std::string bundleIdentifier() const { return infoDictionary()[kBundleIdentifierKey].stringOr(); }

    // "name.type" in the subdirectory: first in the bundle itself, then in the
    // preferred languages' .lproj directories, then in Base.lproj. `type` may
    // be empty when the name has its extension.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                               const std::string& subdirectory = {}) const;
    // Every "*.type" directly in the subdirectory, sorted.
    std::vector<std::string> pathsForResources(const std::string& type,
                                               const std::string& subdirectory = {}) const;

    // Languages with a .lproj directory ("en", "fr", "Base" ...), sorted.
    std::vector<std::string> localizations() const;
    // The "<language>.lproj" directory as a bundle of its own.
    std::optional<Bundle> bundleForLocalization(const std::string& language) const;

    // The translation of `key` from the table ("Localizable" when empty),
    // searched in the preferred languages. Missing: `value` when given, else the key.
    std::string localizedString(const std::string& key, const std::string& value = {},
                                const std::string& table = {}) const;

    // Reads one environment variable; null when it is unset.
    using EnvironmentLookup = std::function<const char*(const char*)>;
    static const char* environment(const char* name);
    // The user's languages as tags ("de-DE", "zh-Hant-TW"), most preferred
    // first, as the C library reads them for messages. The message locale is
    // the first of $LC_ALL, $LC_MESSAGES and $LANG that is set and not empty.
    // Exactly "C" or "POSIX", or none set, is the C locale: untranslated
    // messages, nothing here, whatever $LANGUAGE says. Any other locale
    // ("C.UTF-8" too) lets a non-empty $LANGUAGE list stand in its place, up
    // to an entry "C" or "POSIX". Codesets and modifiers are dropped
    // ("de_DE.UTF-8@euro" is "de-DE"), and so are empty entries, entries
    // with no language ("C.UTF-8") and entries that are no plain tag.
    static std::vector<std::string> systemLocales(const EnvironmentLookup& lookup = environment);
    // The user's languages for resource look-ups: each of systemLocales() and
    // then its bare language ("fr_FR.UTF-8" gives "fr-FR" then "fr"); "en" when none.
    static std::vector<std::string> preferredLanguages();
    // Reads a string table's text; nullopt when it is malformed.
    static std::optional<std::map<std::string, std::string>> parseStringTable(std::string_view text);

private:
    std::vector<std::string> searchDirectories() const;
    const std::map<std::string, std::string>* table(const std::string& directory,
                                                    const std::string& name) const;

    // What has been read from disk, shared by copies of the bundle.
    struct Cache {
        platform::Mutex lock;
        std::optional<Value> info WT_GUARDED_BY(lock);
        std::map<std::string, std::optional<std::map<std::string, std::string>>> tables WT_GUARDED_BY(lock);
    };

    std::string path_;
    std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

} // namespace platform
