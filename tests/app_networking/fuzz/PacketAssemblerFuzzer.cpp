// Arbitrary byte streams, fed in arbitrary pieces, into the packet framing:
// every delivered packet has the length its header announced.
#include "app/networking/PacketAssembler.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    PacketAssembler assembler;
    const size_t piece = size_t(data[0] % 17) + 1;
    for (size_t at = 1; at < size; at += piece) {
        assembler.append(data + at, std::min(piece, size - at));
        while (auto packet = assembler.next()) {
            if (packet->payload.size() != packet->header.length) std::abort();
        }
    }
    return 0;
}
