# The outside libraries the project's libraries link, each found once under
# one name for the whole build. The installed package finds them again the
# same way (WalkieTalkieConfig.cmake includes this file), so that a program
# built on the package links what the libraries need.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(JPEG REQUIRED)
find_package(nlohmann_json REQUIRED)
# The web view's HTML and CSS engine.
find_package(litehtml REQUIRED)
# The voice-effect engine's intrusive pointer (header-only).
find_package(Boost REQUIRED)
# The tag manager's container format.
find_package(Protobuf REQUIRED)
# The object store's registry of the objects it made (a flat hash map).
find_package(absl REQUIRED)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
# The page process's syscall filter.
pkg_check_modules(SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(LAME REQUIRED IMPORTED_TARGET lame)
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
