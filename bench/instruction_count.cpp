// Runs the look's portable build on N pixels of one of the benchmark looks, so that an
// emulator counting executed instructions (bench/instructions-per-pixel) can compare
// processors where timing under emulation means nothing.
//
//   instruction_count LOOK-INDEX DEPTH(8|16) N
#include "bench/looks.h"
#include "api/pixels.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int32_t Gain8Base(void*, int32_t, int32_t, const PF_Pixel*, PF_Pixel*);
int32_t Gain16Base(void*, int32_t, int32_t, const PF_Pixel16*, PF_Pixel16*);

int main(int argc, char** argv)
{
    if (argc != 4) return 2;
    const std::size_t look = std::strtoul(argv[1], nullptr, 10) % kLookCount;
    const bool deep = std::atoi(argv[2]) == 16;
    const int n = std::atoi(argv[3]);
    LookInfo info = kLooks[look].settings.info(1920, 1080);
    uint32_t sum = 0;  // printed, so that nothing is left out
    for (int i = 0; i < n; ++i) {
        const uint32_t h = uint32_t(i) * 2654435761u;
        const int32_t x = i % 1920, y = i / 1920 * 97 % 1080;
        if (deep) {
            const PF_Pixel16 in{1, uint16_t(h % 32769), uint16_t((h >> 8) % 32769), uint16_t((h >> 16) % 32769)};
            PF_Pixel16 out;
            Gain16Base(&info, x, y, &in, &out);
            sum += out.red + out.green + out.blue;
        } else {
            const PF_Pixel in{1, uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)};
            PF_Pixel out;
            Gain8Base(&info, x, y, &in, &out);
            sum += out.red + out.green + out.blue;
        }
    }
    std::printf("%u\n", sum);
    return 0;
}
