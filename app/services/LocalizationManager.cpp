/*
 * Picks the language of the application's texts, remembers it in the user defaults and looks
 * strings up in the matching bundle folder. configureLocalePreference() is the start: it takes the
 * stored code, or derives and stores one, and hands it to setLanguage(), which changes bundle_ and
 * language_ together. Storing and applying are separate steps: updateSelectedLangAtIndex() and
 * clearLangPreference() touch only the defaults, so the texts stay as they were until a language
 * is applied again.
 */
#include "app/services/LocalizationManager.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Font.h"
#include "platform/ui/WebView.h"

#include <algorithm>
#include <cctype>

LocalizationManager& LocalizationManager::sharedInstance() {
    // The device's languages come as a function, not a list, so each query asks for them anew. The
    // manager is never deleted, which keeps the `this` held by the web views' lookup valid.
    static LocalizationManager* manager = new LocalizationManager(
        platform::UserDefaults::standard(), [] { return platform::Bundle::systemLocales(); },
        platform::Bundle::main());
    return *manager;
}

const std::vector<std::string>& LocalizationManager::supportedLanguages() {
    // Order and length must match voiceLocales(), because a position found here is used to read
    // that list. The first entry is also the default when the device offers no supported language.
    static const std::vector<std::string> languages{"en", "fr", "de", "pt", "es", "ko", "zh-Hans", "ja"};
    return languages;
}

const std::vector<std::string>& LocalizationManager::voiceLocales() {
    static const std::vector<std::string> locales{"en-US", "fr-FR", "de-DE", "pt-PT",
                                                  "es-ES", "ko-KR", "zh-CN", "ja-JP"};
    return locales;
}

// mainBundle is copied into mainBundle_ before it is moved into bundle_. Members are initialized
// in the order they are declared, so swapping the two fields in the class would fill mainBundle_
// from a moved-from bundle.
LocalizationManager::LocalizationManager(platform::UserDefaults& defaults,
                                         std::function<std::vector<std::string>()> deviceLanguages,
                                         platform::Bundle mainBundle)
    : defaults_(defaults), deviceLanguages_(std::move(deviceLanguages)), mainBundle_(mainBundle),
      bundle_(std::move(mainBundle)) {}

void LocalizationManager::configureLocalePreference() {
    WT_ASSERT_ON_MAIN_THREAD("LocalizationManager");
    std::optional<std::string> choice = selectedLang();
    const std::optional<std::string> system = systemLang();
    if (!choice) {
        // systemLang() can return an unsupported tag such as "it-IT" as its last resort, so the
        // result is checked against the list before it is stored; that case stores "en".
        choice = system && indexOfLangInSupportedList(*system) != kNotFound ? *system
                                                                            : supportedLanguages().front();
        defaults_.set(kLanguageKey, *choice);
        defaults_.synchronize();
        platform::Log::writeFormat("CHOSEN LANG NOT EXISTED BEFORE systemLang: %s",
                                   system ? system->c_str() : "(null)");
    }
    platform::Log::writeFormat("CHOSEN LANG: %s", choice->c_str());
    setLanguage(*choice);
}

void LocalizationManager::setLanguage(const std::string& code) {
    WT_ASSERT_ON_MAIN_THREAD("LocalizationManager");
    platform::Log::writeFormat("preferredLang: %s", code.c_str());
    // Only a plain folder name: a code read from the defaults file never leads outside the bundle.
    const bool plainName =
        !code.empty() && code.find('/') == std::string::npos && code != "." && code != "..";
    auto folder = plainName ? mainBundle_.bundleForLocalization(code) : std::nullopt;
    // Without a folder the texts come from the main bundle, while the stored preference keeps the
    // code it had.
    if (!folder) {
        resetLocalization();
        return;
    }
    bundle_ = *folder;
    language_ = code;
    // Text is laid out in the language it is written in (fonts, line breaks).
    const size_t index = indexOfLangInSupportedList(code);
    // A supported code is passed on as its voice locale, "zh-Hans" as "zh-CN"; any other code that
    // has a folder goes as it is.
    platform::ui::setTextLanguage(index == kNotFound ? code : voiceLocales()[index]);
}

void LocalizationManager::resetLocalization() {
    WT_ASSERT_ON_MAIN_THREAD("LocalizationManager");
    bundle_ = mainBundle_;
    language_.clear();
    platform::ui::setTextLanguage({});
}

std::string LocalizationManager::localizedStringForKey(const std::string& key, const std::string& value,
                                                       const std::string& table) const {
    WT_ASSERT_ON_MAIN_THREAD("LocalizationManager");
    return bundle_.localizedString(key, value, table);
}

void LocalizationManager::useForWebViews() const {
    WT_ASSERT_ON_MAIN_THREAD("LocalizationManager");
    platform::ui::WebView::setStringLookup(
        [this](const std::string& key, const std::string& english, const std::string& table) {
            return localizedStringForKey(key, english, table);
        });
}

// Splits the tag at '-' or '_', evens out the case of its parts and tries candidates from the more
// to the less specific. "pt_BR" gives the single candidate "pt", which is supported; "zh-HK" gives
// only "zh-Hant", which is not in the list, so nothing is returned.
std::optional<std::string> LocalizationManager::supportedLanguageFor(const std::string& device) {
    std::vector<std::string> parts;
    // Even an empty tag yields one empty part, so parts.front() below has something to read.
    for (size_t start = 0; start <= device.size();) {
        const size_t end = std::min(device.find_first_of("-_", start), device.size());
        parts.push_back(device.substr(start, end - start));
        start = end + 1;
    }
    const auto cased = [](std::string part, bool title) {
        for (size_t k = 0; k < part.size(); ++k) {
            const auto c = static_cast<unsigned char>(part[k]);
            part[k] = static_cast<char>(title && k == 0 ? std::toupper(c) : std::tolower(c));
        }
        return part;
    };
    const std::string language = cased(parts.front(), false);
    std::string script;
    std::string region;
    // Subtags are told apart by length alone: four characters make a script, two or three a
    // region, and the first of each kind counts. Other lengths are skipped.
    for (size_t k = 1; k < parts.size(); ++k) {
        if (parts[k].size() == 4 && script.empty())
            script = cased(parts[k], true);
        else if ((parts[k].size() == 2 || parts[k].size() == 3) && region.empty())
            region = cased(parts[k], false);
    }
    std::vector<std::string> candidates;
    if (language == "zh") {
        // Chinese is read in one script: the region tells which when the tag does not.
        if (script.empty())
            script = region == "tw" || region == "hk" || region == "mo" ? "Hant" : "Hans";
        // The only candidate for Chinese: a plain "zh" beside it would lose the difference between
        // the scripts.
        candidates.push_back(language + "-" + script);
    } else {
        if (!script.empty())
            candidates.push_back(language + "-" + script);
        candidates.push_back(language);
    }
    const auto& supported = supportedLanguages();
    for (const auto& candidate : candidates)
        if (std::find(supported.begin(), supported.end(), candidate) != supported.end())
            return candidate;
    return std::nullopt;
}

std::optional<std::string> LocalizationManager::systemLang() const {
    WT_ASSERT_ON_MAIN_THREAD("LocalizationManager");
    const auto languages = deviceLanguages_();
    if (languages.empty())
        return std::nullopt;
    // The first match in the device's order wins: with "zh-TW" before "fr-FR", the first stands
    // for nothing supported and the answer is "fr".
    for (const auto& device : languages) {
        if (auto supported = supportedLanguageFor(device)) {
            if (*supported != device)
                platform::Log::writeFormat("systemLang: %s, converted: %s", device.c_str(), supported->c_str());
            return supported;
        }
    }
    return languages.front();
}

std::optional<std::string> LocalizationManager::selectedLang() const {
    WT_ASSERT_ON_MAIN_THREAD("LocalizationManager");
    const platform::Value stored = defaults_.object(kLanguageKey);
    // A value of another type under the key counts as no choice, so configureLocalePreference()
    // overwrites it.
    if (!stored.isString())
        return std::nullopt;
    return *stored.asString();
}

// An exact, case-sensitive match: "EN" and "pt-BR" both give kNotFound, so a device tag has to go
// through supportedLanguageFor() first.
size_t LocalizationManager::indexOfLangInSupportedList(const std::string& code) const {
    const auto& languages = supportedLanguages();
    auto found = std::find(languages.begin(), languages.end(), code);
    return found == languages.end() ? kNotFound : size_t(found - languages.begin());
}

void LocalizationManager::updateSelectedLangAtIndex(size_t index) {
    WT_ASSERT_ON_MAIN_THREAD("LocalizationManager");
    // An index out of range, kNotFound included, is ignored and the stored choice stays.
    if (index >= supportedLanguages().size())
        return;
    defaults_.set(kLanguageKey, supportedLanguages()[index]);
    defaults_.synchronize();
    platform::Log::writeFormat("NEW LANG: %s", supportedLanguages()[index].c_str());
}

void LocalizationManager::clearLangPreference() {
    WT_ASSERT_ON_MAIN_THREAD("LocalizationManager");
    // The language in use stays in place; with no stored code, the next
    // configureLocalePreference() chooses from the device's languages again.
    defaults_.remove(kLanguageKey);
    defaults_.synchronize();
}

std::optional<std::string> LocalizationManager::getLanguage() const {
    WT_ASSERT_ON_MAIN_THREAD("LocalizationManager");
    const auto languages = deviceLanguages_();
    if (languages.empty())
        return std::nullopt;
    return languages.front();
}

std::string LocalizationManager::textToSpeechVoiceLang() const {
    WT_ASSERT_ON_MAIN_THREAD("LocalizationManager");
    const auto chosen = selectedLang();
    // Goes by the stored choice, not by the folder in use, so after updateSelectedLangAtIndex()
    // the voice changes before the texts do. A stored code outside the list gives "en-US", as no
    // choice does.
    const size_t index = chosen ? indexOfLangInSupportedList(*chosen) : kNotFound;
    return index == kNotFound ? voiceLocales().front() : voiceLocales()[index];
}
