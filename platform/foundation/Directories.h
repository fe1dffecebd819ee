#pragma once
// The application's per-user home and its standard directories:
//
//   <home>/Documents          files the user makes (recordings)
//   <home>/Library            application state (preferences, stores)
//   <home>/Library/Caches     data that can be rebuilt
//   <home>/Library/Preferences user defaults
//   <home>/tmp                scratch files
//
// The home is $WT_HOME when set (tests point it at a scratch directory),
// else $XDG_DATA_HOME/walkie-talkie, else ~/.local/share/walkie-talkie.
// Every accessor creates its directory on first use.

#include <string>

namespace platform {

class Directories {
public:
    // The environment variable that overrides the home.
    static constexpr const char* kHomeVariable = "WT_HOME";

    static std::string home();
    static std::string documents();
    static std::string library();
    static std::string caches();
    static std::string preferences();
    static std::string temporary();
};

} // namespace platform
