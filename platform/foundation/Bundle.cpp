/*
 * Finds resource files in a directory tree and looks up translated strings in it. The locale
 * variables of the environment become an ordered list of languages, searchDirectories() turns that
 * list into directories, and both the resource and the string lookups take the first match in that
 * order. Parsed string tables and the info dictionary are kept in a cache guarded by its lock, so
 * each file is read once per cache, even if it is missing or malformed. String tables may be
 * property lists or the plain "key = value;" text that StringTableParser reads.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Utf16.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform {
namespace {

constexpr const char* kLocalizationSuffix = ".lproj";
constexpr const char* kBaseLocalization = "Base";

// Adds a slash just where one is needed: "a" and "b", or "a/" and "b", both give "a/b". An empty
// part adds nothing, so an empty subdirectory leaves the directory as it is.
std::string join(const std::string& directory, const std::string& name) {
    if (name.empty())
        return directory;
    return directory.empty() || directory.ends_with("/") ? directory + name : directory + "/" + name;
}

std::string executableDirectory() {
    const std::string full = ProcessInfo::executablePath();
    if (full.empty())
        return ".";
    return full.substr(0, full.rfind('/'));
}

// Reads entries of the form key = value; with comments between the parts. A key alone, as in
// "Cancel";, stands for itself as the value. Any syntax error gives up the whole table, not just
// the entry. The text is held as a view and must outlive the parser.
class StringTableParser {
public:
    explicit StringTableParser(std::string_view text) : text_(text) {}

    std::optional<std::map<std::string, std::string>> parse() {
        std::map<std::string, std::string> entries;
        // Skipping comes before the end test, so blank lines and comments after the last entry do
        // not look like the start of another key.
        while (skipSpaceAndComments(), pos_ < text_.size()) {
            auto key = token();
            if (!key)
                return std::nullopt;
            skipSpaceAndComments();
            std::string value = *key;
            if (peek() == '=') {
                ++pos_;
                skipSpaceAndComments();
                auto parsed = token();
                if (!parsed)
                    return std::nullopt;
                value = *parsed;
                skipSpaceAndComments();
            }
            if (peek() != ';')
                return std::nullopt;
            ++pos_;
            // A key that occurs again replaces the earlier value.
            entries[*key] = value;
        }
        return entries;
    }

private:
    // Returns a zero character at the end of the text, which matches none of the expected signs,
    // so callers need no bounds check of their own.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    void skipSpaceAndComments() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos_;
            } else if (text_.substr(pos_, 2) == "//") {
                const size_t end = text_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (text_.substr(pos_, 2) == "/*") {
                const size_t end = text_.find("*/", pos_ + 2);
                pos_ = end == std::string_view::npos ? text_.size() : end + 2;
            } else {
                return;
            }
        }
    }

    // Reads a quoted string, or a bare word of letters, digits, "_", "." and "-". An empty bare
    // word is an error, while an empty quoted string is allowed.
    std::optional<std::string> token() {
        if (peek() == '"')
            return quoted();
        const size_t start = pos_;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                       text_[pos_] == '_' || text_[pos_] == '.' || text_[pos_] == '-')) {
            ++pos_;
        }
        if (pos_ == start)
            return std::nullopt;
        return std::string(text_.substr(start, pos_ - start));
    }

    std::optional<std::string> quoted() {
        // Steps over the opening quote that token() has seen; the closing one is consumed in the
        // loop. Text that ends before it gives nullopt.
        ++pos_;
        std::string out;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size())
                return std::nullopt;
            const char escape = text_[pos_++];
            switch (escape) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'U':
            case 'u': {
                // Checked once for all four digits, so the loop can read them without testing the
                // end each time.
                if (pos_ + 4 > text_.size())
                    return std::nullopt;
                char16_t unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = text_[pos_++];
                    const int digit = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                                      : (h >= 'a' && h <= 'f')                    ? h - 'a' + 10
                                      : (h >= 'A' && h <= 'F')                    ? h - 'A' + 10
                                                                                  : -1;
                    if (digit < 0)
                        return std::nullopt;
                    // Each digit moves the earlier ones up by four bits: 00e9 passes through 0, 0
                    // and 0xE to 0xE9.
                    unit = char16_t(unit << 4 | digit);
                }
                pendingUnits_.push_back(unit);
                // A surrogate pair arrives as two escapes; emit once complete.
                if (unit >= 0xD800 && unit <= 0xDBFF)
                    break;
                out += fromUtf16(pendingUnits_);
                pendingUnits_.clear();
                break;
            }
            default:
                out.push_back(escape); // \" \\ \' and anything else stand for themselves
            }
        }
        return std::nullopt;
    }

    std::string_view text_;
    size_t pos_ = 0;
    std::u16string pendingUnits_;
};

} // namespace

// The bundle is chosen at the first call and kept until the process ends, so a later change of the
// environment has no effect. A non-empty variable wins without a check that the directory exists,
// then "resources" beside the executable, then "resources" relative to the working directory.
Bundle& Bundle::main() {
    static Bundle* bundle = [] {
        const char* configured = std::getenv(kBundleVariable);
        if (configured && *configured)
            return new Bundle(configured);
        const std::string besideExecutable = executableDirectory() + "/resources";
        if (FileManager::fileExists(besideExecutable))
            return new Bundle(besideExecutable);
        return new Bundle("resources");
    }();
    return *bundle;
}

Bundle::Bundle(std::string path) : path_(std::move(path)) {
    // "res//" becomes "res", but a lone "/" is kept, since removing it would leave an empty path.
    while (path_.size() > 1 && path_.ends_with("/"))
        path_.pop_back();
}

Value Bundle::infoDictionary() const {
    platform::MutexLock guard(cache_->lock);
    if (!cache_->info) {
        auto data = FileManager::contents(join(path_, "Info.plist"));
        Value info = data ? PropertyList::read(*data) : Value();
        // A missing or unusable file is remembered as an empty dictionary, so it is not read again
        // and callers always get a dictionary.
        cache_->info = info.isDictionary() ? info : Value::makeDictionary();
    }
    // Callers get a copy of their own, so that changing it cannot alter the cached one. It is made
    // while the lock is still held.
    return cache_->info->deepCopy();
}

// Gives the order of all lookups: the bundle itself, each preferred language, then Base. For
// "de-DE" that is the root, de-DE.lproj, de.lproj and Base.lproj, so a file in the root hides its
// localized versions. Languages are listed just if their directory exists; Base is added
// unchecked, and a lookup in it simply finds nothing if it is absent.
std::vector<std::string> Bundle::searchDirectories() const {
    std::vector<std::string> directories{path_};
    // A look for each preferred language's directory rather than a listing of
    // the bundle: resources are looked up by the hundred at start-up. A
    // language that is no plain name (from the environment) never leads out.
    const auto plainName = [](const std::string& language) {
        return std::all_of(language.begin(), language.end(),
                           [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
    };
    for (const auto& language : preferredLanguages()) {
        const std::string localized = join(path_, language + kLocalizationSuffix);
        if (!language.empty() && plainName(language) && FileManager::fileExists(localized))
            directories.push_back(localized);
    }
    directories.push_back(join(path_, std::string(kBaseLocalization) + kLocalizationSuffix));
    return directories;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type,
                                                   const std::string& subdirectory) const {
    // Two dots in a row are refused anywhere in the name, so "a..b" is turned down as well as
    // "../a".
    if (name.empty() || name.find("..") != std::string::npos)
        return std::nullopt;
    const std::string file = type.empty() ? name : name + "." + type;
    for (const auto& directory : searchDirectories()) {
        const std::string candidate = join(join(directory, subdirectory), file);
        bool isDirectory = false;
        if (FileManager::fileExists(candidate, &isDirectory))
            return candidate;
    }
    return std::nullopt;
}

// Lists a single directory under the bundle's root; unlike pathForResource() it does not look into
// the language directories. An empty type accepts every name, and a directory that cannot be
// listed gives an empty result.
std::vector<std::string> Bundle::pathsForResources(const std::string& type,
                                                   const std::string& subdirectory) const {
    std::vector<std::string> paths;
    const std::string directory = join(path_, subdirectory);
    const std::string suffix = "." + type;
    for (const auto& name :
         FileManager::contentsOfDirectory(directory, true).value_or(std::vector<std::string>{})) {
        if (type.empty() || name.ends_with(suffix))
            paths.push_back(join(directory, name));
    }
    return paths;
}

std::vector<std::string> Bundle::localizations() const {
    std::vector<std::string> languages;
    const std::string suffix = kLocalizationSuffix;
    for (const auto& name :
         FileManager::contentsOfDirectory(path_, true).value_or(std::vector<std::string>{})) {
        // The name must be longer than the suffix, so a bare ".lproj" does not yield an empty
        // language. "de.lproj" gives "de", and "Base.lproj" is reported as "Base".
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
            languages.push_back(name.substr(0, name.size() - suffix.size()));
        }
    }
    return languages;
}

// The result has the language directory itself as its root, so its own lookups start there.
std::optional<Bundle> Bundle::bundleForLocalization(const std::string& language) const {
    const std::string directory = join(path_, language + kLocalizationSuffix);
    bool isDirectory = false;
    if (language.empty() || !FileManager::fileExists(directory, &isDirectory) || !isDirectory)
        return std::nullopt;
    return Bundle(directory);
}

// Returns a pointer into the cache that is used after the lock is released. That works because a
// table, once stored, is not changed or removed here; code that clears or reloads the cache would
// have to change this contract. Null means that the file is missing or could not be parsed.
const std::map<std::string, std::string>* Bundle::table(const std::string& directory,
                                                        const std::string& name) const {
    const std::string file = join(directory, name + ".strings");
    platform::MutexLock guard(cache_->lock);
    auto found = cache_->tables.find(file);
    if (found == cache_->tables.end()) {
        std::optional<std::map<std::string, std::string>> entries;
        if (auto data = FileManager::contents(file)) {
            const Value list = PropertyList::read(*data);
            // A property list is tried first, and pairs that are not both strings are left out.
            // Anything that does not read as a dictionary is parsed as plain text.
            if (list.isDictionary()) {
                entries.emplace();
                for (const auto& [key, value] : *list.asDictionary()) {
                    if (key.isString() && value.isString())
                        (*entries)[*key.asString()] = *value.asString();
                }
            } else {
                entries = parseStringTable(stringFromData(*data));
            }
        }
        // Failures are stored too, as an empty optional, so a missing table costs one file access
        // and not one per lookup.
        found = cache_->tables.emplace(file, std::move(entries)).first;
    }
    return found->second ? &*found->second : nullptr;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value,
                                    const std::string& table) const {
    const std::string name = table.empty() ? "Localizable" : table;
    for (const auto& directory : searchDirectories()) {
        // The parameter hides the method of the same name, hence "this->". A table without the key
        // does not end the search: a string missing from de-DE.lproj can still come from de.lproj.
        if (auto entries = this->table(directory, name)) {
            auto found = entries->find(key);
            if (found != entries->end())
                return found->second;
        }
    }
    // With no translation anywhere the caller's default is used, or the key itself if that is
    // empty. A translation that is found but empty is returned as it is.
    return value.empty() ? key : value;
}

namespace {

// "de_DE.UTF-8@euro" as the tag "de-DE": codeset and modifier dropped, the
// language in lower case, a script in title case, a region in upper case.
// Empty for an entry that is no plain tag, so the environment never names a path.
std::string localeTag(std::string_view entry) {
    entry = entry.substr(0, entry.find_first_of(".@"));
    std::string tag;
    size_t index = 0;
    size_t start = 0;
    // The "<=" gives a trailing separator an empty last part, so "de_" is refused like "de__DE".
    while (start <= entry.size()) {
        size_t end = entry.find_first_of("_-", start);
        if (end == std::string_view::npos)
            end = entry.size();
        std::string part(entry.substr(start, end - start));
        const bool plain = !part.empty() && part.size() <= 8 &&
                           std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isalnum(c); });
        if (!plain)
            return {};
        for (size_t k = 0; k < part.size(); ++k) {
            const unsigned char c = static_cast<unsigned char>(part[k]);
            // Length decides the role of each part after the first: two letters are a region, four
            // a script. "zh_hant_tw" becomes "zh-Hant-TW".
            const bool upper = index > 0 && (part.size() == 2 || (part.size() == 4 && k == 0));
            part[k] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
        }
        // index goes up after it is tested, so the hyphen comes before each part but the first.
        tag += (index++ ? "-" : "") + part;
        start = end + 1;
    }
    return tag;
}

// The C locale by its exact name: the C library then shows messages
// untranslated and reads no LANGUAGE list. "C.UTF-8" is a locale of its own
// there, with no language but a LANGUAGE list that counts.
bool isCLocale(std::string_view name) {
    return name == "C" || name == "POSIX";
}

// A locale with no language of its own, whatever its codeset ("C.UTF-8").
bool hasNoLanguage(std::string_view entry) {
    return isCLocale(entry.substr(0, entry.find_first_of(".@")));
}

} // namespace

const char* Bundle::environment(const char* name) {
    return std::getenv(name);
}

// Takes the first non-empty one of three variables as the locale, then lets LANGUAGE replace it.
// With LANG "de_DE.UTF-8" and LANGUAGE "fr:de_AT:C:en" the result is "fr" and "de-AT". The views
// point into the strings returned by the lookup, so these must stay valid throughout the call,
// even while further names are looked up.
std::vector<std::string> Bundle::systemLocales(const EnvironmentLookup& lookup) {
    const auto variable = [&](const char* name) -> std::string_view {
        const char* value = lookup(name);
        return value ? value : "";
    };
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = variable(name);
        if (!locale.empty())
            break;
    }
    // No locale set at all is the C locale as well.
    if (locale.empty() || isCLocale(locale))
        return {};
    std::vector<std::string> locales;
    // Drops entries without a language, malformed ones and repeats, keeping the first place of
    // each tag.
    const auto add = [&](std::string_view entry) {
        if (hasNoLanguage(entry))
            return;
        std::string tag = localeTag(entry);
        if (!tag.empty() && std::find(locales.begin(), locales.end(), tag) == locales.end())
            locales.push_back(std::move(tag));
    };
    // A list in LANGUAGE stands in place of the locale's own language, up to
    // an entry naming the C locale: messages are untranslated from there on.
    const std::string_view list = variable("LANGUAGE");
    if (list.empty()) {
        add(locale);
        return locales;
    }
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string_view::npos)
            end = list.size();
        const std::string_view entry = list.substr(start, end - start);
        // The exact name "C" ends the list, whereas "C.UTF-8" is merely skipped by add().
        if (isCLocale(entry))
            break;
        add(entry);
        start = end + 1;
    }
    return locales;
}

// Each locale is followed by its bare language as a fallback: "fr-CA" and "fr-FR" give "fr-CA",
// "fr", "fr-FR". Repeats are dropped, which also covers a locale that has no region. The list is
// never empty, as "en" steps in.
std::vector<std::string> Bundle::preferredLanguages() {
    std::vector<std::string> languages;
    const auto add = [&](const std::string& language) {
        if (std::find(languages.begin(), languages.end(), language) == languages.end())
            languages.push_back(language);
    };
    for (const auto& locale : systemLocales()) {
        add(locale);
        add(locale.substr(0, locale.find('-')));
    }
    if (languages.empty())
        add("en");
    return languages;
}

std::optional<std::map<std::string, std::string>> Bundle::parseStringTable(std::string_view text) {
    // A UTF-8 byte order mark is neither space nor part of a key, so it has to go before parsing.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return StringTableParser(text).parse();
}

} // namespace platform
