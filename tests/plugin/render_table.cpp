// Renders a table of settings at both depths through a built module, the way a host does,
// and either writes every output byte to a file or compares them with a file another build
// wrote. Run once natively and once per other platform (under its emulator), it shows that
// every platform's module gives the same bytes for the same inputs.
//
//   trellion_render_table MODULE write FILE
//   trellion_render_table MODULE compare FILE
#include "api/effect_api.h"
#include "tests/plugin/fake_host.h"
#include "tests/plugin/module_loader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kWidth = 160, kHeight = 90;

std::string g_entry_point;

FxErr Register(FxPluginHandle, const char*, const char*, const char*, const char* entryPointName, uint32_t, int32_t,
    int32_t, int32_t)
{
    g_entry_point = entryPointName;
    return 0;
}

uint32_t Mix(uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352du;
    v ^= v >> 15;
    v *= 0x846ca68bu;
    return v ^ (v >> 16);
}

// The source frame of render `seed`: scattered colours and alphas; at 16 bits about one
// channel in 32 lies beyond full intensity, as hosts can send.
void Fill(std::vector<PF_Pixel>& pixels, uint32_t seed)
{
    for (uint32_t i = 0; i < pixels.size(); ++i) {
        const uint32_t h = Mix(i * 2654435761u + seed * 40503u + 1);
        pixels[i] = PF_Pixel{uint8_t(h >> 24), uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)};
    }
}

uint16_t Deep(uint32_t h)
{
    return (h & 31) == 0 ? uint16_t(h >> 8) : uint16_t((h >> 8) % 32769u);
}

void Fill(std::vector<PF_Pixel16>& pixels, uint32_t seed)
{
    for (uint32_t i = 0; i < pixels.size(); ++i) {
        const uint32_t h = i * 2246822519u + seed * 3266489917u;
        pixels[i] = PF_Pixel16{uint16_t(Mix(h)), Deep(Mix(h + 1)), Deep(Mix(h + 2)), Deep(Mix(h + 3))};
    }
}

// Setting i of the table: every X-Process type with every lens and both tint types, the
// sliders walking their ranges at different paces so that they meet in many combinations;
// every fifth render is at half resolution.
void Settings(int i, RenderParams& p, FxInput& in)
{
    const double radius[] = {0, 90, 170, 255};
    const double amount[] = {0, 100, 255};
    const double dodge[] = {0, 129, 255};
    const double color[] = {-127, -60.5, 0, 33.25, 127};
    const double contrast[] = {0, 140, 255};
    const double brightness[] = {0.1, 0.7, 1, 1.3, 1.9};
    const double xprocess[] = {0, 128, 200, 255};
    p.Set("Vignetting Radius", radius[i % 4])
        .Set("Vignetting Amount", amount[i % 3])
        .Set("Dodge", dodge[i / 3 % 3])
        .Set("Color", color[i % 5])
        .Set("Color Type", 1 + i % 2)
        .Set("Contrast", contrast[i / 2 % 3])
        .Set("Brightness", brightness[i / 4 % 5])
        .Set("X-Process", xprocess[i / 8 % 4])
        .Set("X-Process Type", 1 + i / 8 % 8)
        .Set("Lens Type", 1 + i / 2 % 4);
    const bool half = i % 5 == 4;
    in.width = half ? 2 * kWidth : kWidth;
    in.height = half ? 2 * kHeight : kHeight;
    in.downsample_x = in.downsample_y = FxRational{1, half ? 2u : 1u};
}

constexpr int kTableSize = 64;

template <typename Pixel> bool Render(FxEffectMainFn main, int row, bool deep, std::vector<uint8_t>& bytes)
{
    FakeHost host;
    RenderParams p;
    FxOutput out{};
    if (main(FX_CMD_GLOBAL_SETUP, &host.in, &out, nullptr, nullptr, nullptr) != 0 ||
        main(FX_CMD_PARAMS_SETUP, &host.in, &out, nullptr, nullptr, nullptr) != 0 || host.added.size() != kParamCount)
        return false;
    for (const FxParamDef& def : host.added) p.defs[def.id] = def;
    // Row 0 keeps the defaults the module set up.
    if (row > 0) Settings(row - 1, p, host.in);

    std::vector<Pixel> src(kWidth * kHeight), dst(kWidth * kHeight);
    Fill(src, uint32_t(row) * 2 + deep);
    const uint32_t flags = deep ? FX_WORLD_FLAG_DEEP : 0;
    p.defs[0].u.layer = MakeWorld(src.data(), kWidth, kHeight, sizeof(Pixel), flags);
    FxWorld world = MakeWorld(dst.data(), kWidth, kHeight, sizeof(Pixel), flags);
    host.run_pixels = true;
    if (main(FX_CMD_RENDER, &host.in, nullptr, p.list, &world, nullptr) != 0 || !host.Balanced()) return false;
    const uint8_t* first = reinterpret_cast<const uint8_t*>(dst.data());
    bytes.insert(bytes.end(), first, first + dst.size() * sizeof(Pixel));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[2], "write") != 0 && std::strcmp(argv[2], "compare") != 0)) {
        std::fprintf(stderr, "usage: %s MODULE write|compare FILE\n", argv[0]);
        return 2;
    }
    LoadedModule module(argv[1]);
    if (!module.loaded()) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], module.error().c_str());
        return 1;
    }
    auto entry = module.symbol<FxPluginDataEntryFn>("PluginDataEntryFunction");
    if (entry == nullptr || entry(nullptr, Register, nullptr, "render table") != 0) {
        std::fprintf(stderr, "the module does not register\n");
        return 1;
    }
    auto main = module.symbol<FxEffectMainFn>(g_entry_point.c_str());
    if (main == nullptr) {
        std::fprintf(stderr, "the module has no entry point %s\n", g_entry_point.c_str());
        return 1;
    }

    // Rows of the table, each at 8 then 16 bits; every render's bytes in that order.
    std::vector<uint8_t> bytes;
    std::vector<size_t> starts;
    for (int row = 0; row <= kTableSize; ++row)
        for (bool deep : {false, true}) {
            starts.push_back(bytes.size());
            const bool ok =
                deep ? Render<PF_Pixel16>(main, row, deep, bytes) : Render<PF_Pixel>(main, row, deep, bytes);
            if (!ok) {
                std::fprintf(stderr, "render %d at %d bits failed\n", row, deep ? 16 : 8);
                return 1;
            }
        }
    starts.push_back(bytes.size());

    if (std::strcmp(argv[2], "write") == 0) {
        FILE* f = std::fopen(argv[3], "wb");
        const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f == nullptr || std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "cannot write %s\n", argv[3]);
            return 1;
        }
        std::printf("renders written: %zu (%zu bytes)\n", starts.size() - 1, bytes.size());
        return 0;
    }

    std::vector<uint8_t> theirs(bytes.size() + 1);
    FILE* f = std::fopen(argv[3], "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", argv[3]);
        return 1;
    }
    theirs.resize(std::fread(theirs.data(), 1, theirs.size(), f));
    std::fclose(f);
    if (theirs.size() != bytes.size()) {
        std::fprintf(stderr, "%s holds %zu bytes, this build renders %zu\n", argv[3], theirs.size(), bytes.size());
        return 1;
    }
    size_t pixels = 0, differing = 0;
    for (size_t r = 0; r + 1 < starts.size(); ++r) {
        const size_t size = r % 2 ? sizeof(PF_Pixel16) : sizeof(PF_Pixel);
        size_t bad = 0;
        for (size_t at = starts[r]; at < starts[r + 1]; at += size)
            bad += std::memcmp(&bytes[at], &theirs[at], size) != 0;
        pixels += (starts[r + 1] - starts[r]) / size;
        differing += bad;
        if (bad) std::printf("render %zu at %d bits: %zu pixels differ\n", r / 2, r % 2 ? 16 : 8, bad);
    }
    std::printf(
        "renders compared: %zu, pixels compared: %zu, differing pixels: %zu\n", starts.size() - 1, pixels, differing);
    return differing == 0 ? 0 : 1;
}
