// Entry point of the walkie-talkie application.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool demo = argc > 1 && std::strcmp(argv[1], "--demo") == 0;
    std::puts("walkie-talkie: the application is not built yet.");
    if (demo) {
        std::puts("Not there yet: peer discovery and connections, the command protocol, audio,\n"
                  "the voice-effect engine, the HTTP client, the cloud SDK, analytics, the tag\n"
                  "manager and the progress overlay come with the next steps.");
    }
    return 0;
}
