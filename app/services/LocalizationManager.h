#pragma once
// The language of the application's localized resources, chosen at the first
// launch (from the device's language when the application supports it,
// otherwise English), kept in the user defaults under "lang_key" and never
// changed by the device afterwards. `bundle()` is the chosen language's
// folder ("<code>.lproj" in the main bundle), or the main bundle itself when
// there is none. Text is laid out in the chosen language (its fonts, where
// its lines break). Main thread only.
//
// A device language stands for the supported language it is written in:
// "de-DE" and "pt-BR" for "de" and "pt", "zh-CN" and "zh-SG" for "zh-Hans".
// Traditional Chinese ("zh-TW", "zh-HK", "zh-Hant") stands for "zh-Hant"
// alone: while that is not supported the next preferred language is taken,
// never Simplified. English only when none of the device's languages matches.
#include "platform/foundation/Bundle.h"
#include "platform/runloop/SequenceAffinity.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}

class LocalizationManager {
public:
    static constexpr const char* kLanguageKey = "lang_key";
    static constexpr size_t kNotFound = static_cast<size_t>(-1);

    static LocalizationManager& sharedInstance();
    // The supported languages ("en", "fr", ... "ja"), in order, and their voice locales.
    static const std::vector<std::string>& supportedLanguages();
    static const std::vector<std::string>& voiceLocales();

    // For tests: where the choice is kept and what the device says its languages are.
    LocalizationManager(platform::UserDefaults& defaults,
                        std::function<std::vector<std::string>()> deviceLanguages,
                        platform::Bundle mainBundle);

    void configureLocalePreference();
    void setLanguage(const std::string& code);
    void resetLocalization();
    // The translation of `key` in `table` ("Localizable" when empty) of the
    // chosen language's folder; `value` (else the key) when it has none.
    std::string localizedStringForKey(const std::string& key, const std::string& value,
                                      const std::string& table = {}) const;
    // The language whose folder `bundle()` is ("de", "zh-Hans"); empty while
    // that is the main bundle itself. Resources kept in a bundle of their own
    // inside the main one are read from this language's folder there.
    const std::string& language() const {
        WT_ASSERT_ON_MAIN_THREAD("LocalizationManager");
        return language_;
    }
    // Web views read their own texts (the failure message) through this
    // manager from now on, in the language chosen at the time, as the
    // screens around them do. The manager outlives that use: the shared one
    // lives for the process; another one puts the default back before it goes.
    void useForWebViews() const;
    // The supported language that `device` (a tag such as "pt-BR") is written in, if any.
    static std::optional<std::string> supportedLanguageFor(const std::string& device);
    // The first of the device's languages that a supported one stands for, as
    // that supported language; else the device's first language unchanged.
    std::optional<std::string> systemLang() const;
    std::optional<std::string> selectedLang() const;
    size_t indexOfLangInSupportedList(const std::string& code) const;
    void updateSelectedLangAtIndex(size_t index);
    void clearLangPreference();
    // The first of the device's preferred languages.
    std::optional<std::string> getLanguage() const;
    // The voice locale of the chosen language; "en-US" when none is chosen.
    std::string textToSpeechVoiceLang() const;
    const platform::Bundle& bundle() const {
        WT_ASSERT_ON_MAIN_THREAD("LocalizationManager");
        return bundle_;
    }

private:
    platform::UserDefaults& defaults_;
    std::function<std::vector<std::string>()> deviceLanguages_;
    platform::Bundle mainBundle_;
    platform::Bundle bundle_;
    std::string language_;
};
