#include "app/services/LocalizationManager.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <map>

namespace {

// Region forms of the device's language that stand for a supported one.
const std::map<std::string, std::string>& systemLanguageMapping() {
    static const std::map<std::string, std::string> mapping{{"es-MX", "es"},        {"pt-PT", "pt"},
                                                            {"en-GB", "en"},        {"en-AU", "en"},
                                                            {"zh-Hant", "zh-Hans"}, {"fr-CA", "fr"}};
    return mapping;
}

} // namespace

LocalizationManager& LocalizationManager::sharedInstance() {
    static LocalizationManager* manager = new LocalizationManager(
        platform::UserDefaults::standard(), [] { return platform::Bundle::preferredLanguages(); },
        platform::Bundle::main());
    return *manager;
}

const std::vector<std::string>& LocalizationManager::supportedLanguages() {
    static const std::vector<std::string> languages{"en", "fr", "de", "pt", "es", "ko", "zh-Hans", "ja"};
    return languages;
}

const std::vector<std::string>& LocalizationManager::voiceLocales() {
    static const std::vector<std::string> locales{"en-US", "fr-FR", "de-DE", "pt-PT",
                                                  "es-ES", "ko-KR", "zh-CN", "ja-JP"};
    return locales;
}

LocalizationManager::LocalizationManager(platform::UserDefaults& defaults,
                                         std::function<std::vector<std::string>()> deviceLanguages,
                                         platform::Bundle mainBundle)
    : defaults_(defaults), deviceLanguages_(std::move(deviceLanguages)), mainBundle_(mainBundle),
      bundle_(std::move(mainBundle)) {}

void LocalizationManager::configureLocalePreference() {
    std::optional<std::string> choice = selectedLang();
    const std::optional<std::string> system = systemLang();
    if (!choice) {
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
    platform::Log::writeFormat("preferredLang: %s", code.c_str());
    // Only a plain folder name: a code read from the defaults file never leads outside the bundle.
    const bool plainName =
        !code.empty() && code.find('/') == std::string::npos && code != "." && code != "..";
    auto folder = plainName ? mainBundle_.bundleForLocalization(code) : std::nullopt;
    if (folder)
        bundle_ = *folder;
    else
        resetLocalization();
}

void LocalizationManager::resetLocalization() {
    bundle_ = mainBundle_;
}

std::string LocalizationManager::localizedStringForKey(const std::string& key,
                                                       const std::string& value) const {
    return bundle_.localizedString(key, value);
}

std::optional<std::string> LocalizationManager::systemLang() const {
    const auto languages = deviceLanguages_();
    if (languages.empty())
        return std::nullopt;
    const std::string& device = languages.front();
    auto mapped = systemLanguageMapping().find(device);
    if (mapped == systemLanguageMapping().end())
        return device;
    platform::Log::writeFormat("systemLang: %s, converted: %s", device.c_str(), mapped->second.c_str());
    return mapped->second;
}

std::optional<std::string> LocalizationManager::selectedLang() const {
    const platform::Value stored = defaults_.object(kLanguageKey);
    if (!stored.isString())
        return std::nullopt;
    return *stored.asString();
}

size_t LocalizationManager::indexOfLangInSupportedList(const std::string& code) const {
    const auto& languages = supportedLanguages();
    auto found = std::find(languages.begin(), languages.end(), code);
    return found == languages.end() ? kNotFound : size_t(found - languages.begin());
}

void LocalizationManager::updateSelectedLangAtIndex(size_t index) {
    if (index >= supportedLanguages().size())
        return;
    defaults_.set(kLanguageKey, supportedLanguages()[index]);
    defaults_.synchronize();
    platform::Log::writeFormat("NEW LANG: %s", supportedLanguages()[index].c_str());
}

void LocalizationManager::clearLangPreference() {
    defaults_.remove(kLanguageKey);
    defaults_.synchronize();
}

std::optional<std::string> LocalizationManager::getLanguage() const {
    const auto languages = deviceLanguages_();
    if (languages.empty())
        return std::nullopt;
    return languages.front();
}

std::string LocalizationManager::textToSpeechVoiceLang() const {
    const auto chosen = selectedLang();
    const size_t index = chosen ? indexOfLangInSupportedList(*chosen) : kNotFound;
    return index == kNotFound ? voiceLocales().front() : voiceLocales()[index];
}
