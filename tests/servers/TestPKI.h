/*
 * Makes the certificates in a fresh temporary directory on the first call of shared(), gives out
 * paths into it, and removes it at normal process exit.
 */
#pragma once
// Test certificates made with openssl once per test process (see
// make-test-pki.sh for what each file is).

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testing_support {

inline std::string sourceDir() {
    // The environment wins over the built-in default; with neither, paths start from the working
    // directory.
    const char* dir = std::getenv("WT_SOURCE_DIR");
#ifdef WT_SOURCE_DIR_DEFAULT
    return dir ? dir : WT_SOURCE_DIR_DEFAULT;
#else
    return dir ? dir : ".";
#endif
}

class TestPKI {
public:
    static const TestPKI& shared() {
        static const TestPKI pki;
        return pki;
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Adds the extension itself, unlike path(): "root" reads root.pem. A file that cannot be
    // opened gives an empty string.
    std::string pem(const std::string& name) const {
        std::ifstream in(path(name + ".pem"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    TestPKI() {
        // A writable array, since mkdtemp puts the name it chose over the X's.
        char pattern[] = "/tmp/wt-pki-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary directory");
        dir_ = pattern;
        const std::string command = "bash '" + sourceDir() + "/tests/servers/make-test-pki.sh' '" + dir_ + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed to make the test certificates");
    }
    ~TestPKI() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string dir_;
};

} // namespace testing_support
