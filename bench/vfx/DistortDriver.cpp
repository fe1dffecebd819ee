// A whole process around the bridge, so that it is timed the way the
// reference tools are: `vfx_distort INPUT DIRECTORY [SEMITONES]` writes
// DIRECTORY/output-SEMITONES-100.wav from INPUT and exits 0, or 1 after the
// bridge has logged why not.

#include "vfx/bridge/Distorter.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: vfx_distort INPUT DIRECTORY [SEMITONES]\n");
        return 2;
    }
    Distorter::setDocumentsDirectory(argv[2]);
    const int semitones = argc == 4 ? std::atoi(argv[3]) : 6;
    return Distorter::distort(argv[1], semitones, 100, 0) ? 0 : 1;
}
