#pragma once
// Test fixtures written in protobuf text format, encoded to the binary wire
// format by protoc at test time, so that fixtures stay readable. The test
// target defines WT_PROTOC (the compiler) and WT_PROTO_DIR (the .proto files).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace testsupport {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The binary encoding of `text` as the message "tagp.<messageType>".
inline std::string encodeTextProto(const std::string& messageType, const std::string& text) {
    char directory[] = "/tmp/proto-fixture-XXXXXX";
    if (!mkdtemp(directory)) throw std::runtime_error("mkdtemp failed");
    std::string input = std::string(directory) + "/in.txt";
    std::string output = std::string(directory) + "/out.bin";
    std::ofstream(input) << text;
    std::string command = std::string(WT_PROTOC) + " --encode=tagp." + messageType + " -I " WT_PROTO_DIR +
                          " serving.proto resourcewithmetadata.proto < " + input + " > " + output + " 2> " +
                          directory + "/err.txt";
    int status = std::system(command.c_str());
    std::string encoded = status == 0 ? readFile(output) : std::string();
    std::string errors = readFile(std::string(directory) + "/err.txt");
    std::filesystem::remove_all(directory);
    if (status != 0) throw std::runtime_error("protoc --encode failed: " + errors);
    return encoded;
}

inline std::string encodeTextProtoFile(const std::string& messageType, const std::string& path) {
    return encodeTextProto(messageType, readFile(path));
}

} // namespace testsupport
