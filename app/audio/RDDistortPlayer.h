#pragma once
// Plays one processed clip raised by a number of semitones, through one
// OpenAL player shared by the whole process (made by the first clip).
#include <string>
#include <vector>

class OpenALPlayer;

class RDDistortPlayer {
public:
    // The first call makes the shared player with these paths; later calls ignore them.
    static OpenALPlayer& sharedOpenALPlayerWithInitialPaths(const std::vector<std::string>& paths);
    // Loads the file into buffer 0 and plays it at the pitch of `semitones`
    // from `startSeconds` into the file, opening OpenAL again first when it
    // was torn down.
    static void playWithPath(const std::string& path, int semitones, float startSeconds = 0);
    // Closes OpenAL (the shared player stays, inactive).
    static void teardown();
};
