/*
 * Runs render_sequence over frames made in memory and checks what reaches the sink, then checks
 * the arithmetic that limits how many frames are in flight. The made source gives the same pixels
 * on every read of an index, so a frame rendered alone through render_one serves as the reference
 * for the same frame out of the pipeline. The sink stores raw pixel bytes and the order of
 * commits, which lets the tests compare both exactly at several thread counts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/errors.h"
#include "host/render/pipeline.h"

namespace trellion {
namespace {

// The module is loaded on the first call and kept until the program ends, so the reference stays
// valid across tests.
const Plugin& plugin()
{
    static const std::unique_ptr<Plugin> loaded = load_plugin(TRELLION_MODULE);
    return *loaded;
}

// Frames made in memory, each different; reading the frames in `failing` fails.
class MadeFrames : public FrameSource {
public:
    MadeFrames(int64_t count, SampleType type, std::set<int64_t> failing = {})
        : count_(count), type_(type), failing_(std::move(failing))
    {
    }
    int64_t frame_count() const override { return count_; }
    std::string frame_name(int64_t index) const override { return "frame " + std::to_string(index); }
    FrameHeader header(int64_t) override
    {
        FrameHeader h;
        h.width = 37;
        h.height = 23;
        h.channels = 4;
        h.alpha = true;
        h.type = type_;
        return h;
    }
    void read(int64_t index, int bits, Frame& frame) override
    {
        // Throws before the frame is touched; the failure test compares this exact message.
        if (failing_.count(index)) throw std::runtime_error(frame_name(index) + " is unreadable");
        frame.allocate(37, 23, bits);
        frame.source = header(index);
        for (size_t i = 0; i < 37 * 23; ++i) {
            // Depends on nothing but pixel and frame number, which makes a second read identical.
            // The sum is cut to 32 bits: pixel 0 of frame 1 gives 40503 (0x9E37), so at 8 bits its
            // alpha is 0x37 and its red 0x9E.
            const uint32_t h = uint32_t(i * 2654435761u + index * 40503u);
            if (bits == 16)
                frame.p16[i] = {
                    uint16_t(h), uint16_t(h % 32769), uint16_t((h >> 8) % 32769), uint16_t((h >> 15) % 32769)};
            else
                frame.p8[i] = {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24)};
        }
    }

private:
    int64_t count_;
    SampleType type_;
    std::set<int64_t> failing_;
};

// Outputs kept in memory; a commit is recorded in the order it comes.
class KeptFrames : public StagedSink {
public:
    // Copies the pixels out at once, so the staged output does not depend on the frame afterwards.
    // Nothing shows in kept or order until commit.
    std::unique_ptr<StagedOutput> prepare(int64_t index, const Frame& frame) override
    {
        return std::make_unique<Kept>(*this, index, bytes_of(frame));
    }
    static std::string bytes_of(const Frame& frame)
    {
        // The two pixel pointers have no common type, so one arm is cast to const void* for the
        // conditional to compile.
        const void* data = frame.bits == 16 ? static_cast<const void*>(frame.p16.data()) : frame.p8.data();
        const size_t bytes =
            frame.bits == 16 ? frame.p16.size() * sizeof(PF_Pixel16) : frame.p8.size() * sizeof(PF_Pixel);
        return std::string(static_cast<const char*>(data), bytes);
    }
    std::map<int64_t, std::string> kept;
    std::vector<int64_t> order;

private:
    struct Kept : StagedOutput {
        Kept(KeptFrames& sink, int64_t index, std::string bytes) : sink(sink), index(index), bytes(std::move(bytes)) { }
        void commit() override
        {
            std::lock_guard<std::mutex> lock(sink.mutex_);
            sink.kept[index] = bytes;
            sink.order.push_back(index);
        }
        // A reference, so the sink must outlive its staged outputs.
        KeptFrames& sink;
        int64_t index;
        std::string bytes;
    };
    std::mutex mutex_;
};

// The reference render: one frame, one thread, no pipeline. It reads the frame afresh from the
// source, so it shares no buffer with the sequence under test.
std::string render_one(MadeFrames& source, int64_t index, int bits, const std::vector<ParamValue>& values)
{
    Frame in, out;
    source.read(index, bits, in);
    out.allocate(in.width, in.height, bits);
    FxWorld src = in.world(), dst = out.world();
    HostContext context;
    context.threads = 1;
    render_frame(plugin(), values, src, dst, context);
    return KeptFrames::bytes_of(out);
}

TEST(Pipeline, FramesAreCommittedInOrderWithTheBytesOfARenderOnItsOwn)
{
    std::vector<ParamValue> values = default_values(plugin());
    for (SampleType type : {SampleType::UInt8, SampleType::UInt16}) {
        const int bits = type == SampleType::UInt8 ? 8 : 16;
        for (int threads : {1, 3, 16}) {
            MadeFrames source(29, type);
            KeptFrames sink;
            RenderOptions options;
            options.threads = threads;
            int64_t last = 0;
            render_sequence(plugin(), values, source, sink, options, [&](int64_t done) {
                // Progress must rise strictly from at least 1; a repeated or late count fails
                // here.
                EXPECT_GT(done, last);
                last = done;
            });
            EXPECT_EQ(last, 29);
            // Stops the test if frames are missing. With 29 distinct keys, order holds at least 29
            // entries, so the indexing below stays in range.
            ASSERT_EQ(sink.kept.size(), 29u);
            for (int64_t i = 0; i < 29; ++i) EXPECT_EQ(sink.order[i], i);
            for (int64_t i = 0; i < 29; ++i)
                ASSERT_EQ(sink.kept[i], render_one(source, i, bits, values)) << "frame " << i << " at " << threads;
        }
    }
}

TEST(Pipeline, AFailureKeepsTheFramesBeforeItAndReportsTheEarliest)
{
    // With 8 threads, frames 7 and 12 can be in work together, so 12 may fail first; the error
    // reported must still be that of 7.
    MadeFrames source(40, SampleType::UInt8, {31, 7, 12});
    KeptFrames sink;
    RenderOptions options;
    options.threads = 8;
    try {
        render_sequence(plugin(), default_values(plugin()), source, sink, options, nullptr);
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "frame 7 is unreadable");
    }
    // Exactly the frames before the failing one.
    EXPECT_EQ(sink.order, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(Pipeline, FramesInFlightFollowCoresLengthAndMemory)
{
    // Bytes are per frame in flight. The 4K case takes 132710400, and 1 GiB holds 8.09 of those,
    // hence 8. The last row checks that zeros still give one frame.
    struct Case {
        int threads;
        int64_t count;
        uint64_t bytes;
        int expected;
    } cases[] = {
        {16, 48, 2 * 1920 * 1080 * 4, 16},      // one per core
        {16, 3, 2 * 1920 * 1080 * 4, 3},        // no more than frames
        {16, 48, 2ull * 3840 * 2160 * 8, 8},    // 4K deep: the memory budget
        {16, 48, 2ull * 30000 * 30000 * 8, 1},  // huge: still one
        {1, 48, 100, 1},
        {200, 1000, 100, 32},  // the workers' ceiling
        {0, 0, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frames_in_flight(c.threads, c.count, c.bytes), c.expected) << c.threads << " " << c.count;
}

// The budget bounds the frames in flight whatever the cores; a frame is counted with every
// channel it stores; --max-memory takes sizes from 16M to 1024G and refuses the rest.
TEST(Pipeline, FramesInFlightFollowTheMemoryBudget)
{
    FrameHeader exr{2048, 1080, 8, true, SampleType::Half};
    const uint64_t bytes = frame_bytes(exr, 16);
    // 80 bytes for each of 2211840 pixels, 176947200 in all.
    EXPECT_EQ(bytes, uint64_t(2048) * 1080 * (2 * 8 + 4 * 2 * 8));
    EXPECT_GT(bytes, frame_bytes(FrameHeader{2048, 1080, 4, true, SampleType::Half}, 16));
    // 1 GiB holds 6.07 such frames and 256 MiB holds 1.52, both rounded down. 64 GiB has room for
    // hundreds, so there the thread count decides.
    EXPECT_EQ(frames_in_flight(15, 30, bytes, uint64_t(1) << 30), 6);
    EXPECT_EQ(frames_in_flight(15, 30, bytes, uint64_t(256) << 20), 1);
    EXPECT_EQ(frames_in_flight(15, 30, bytes, uint64_t(64) << 30), 15);
    EXPECT_EQ(frames_in_flight(2, 30, bytes, uint64_t(64) << 30), 2);
    EXPECT_GE(default_memory_budget(), uint64_t(1) << 20);
    EXPECT_LE(default_memory_budget(), uint64_t(1) << 30);

    const std::pair<const char*, uint64_t> sizes[] = {{"16M", uint64_t(16) << 20}, {"512m", uint64_t(512) << 20},
        {"4G", uint64_t(4) << 30}, {"1024G", uint64_t(1) << 40}, {"65536K", uint64_t(64) << 20},
        {"33554432", uint64_t(32) << 20}};
    for (const auto& [text, n] : sizes) EXPECT_EQ(parse_memory_size(text), n) << text;
    // Just outside either limit, an unknown or missing unit, no digits, a sign, a fraction, a
    // number beyond 64 bits, and text after the unit.
    for (const char* bad : {"", "15M", "1025G", "4T", "G", "-1G", "1.5G", "99999999999999999999", "4GB"})
        EXPECT_THROW(parse_memory_size(bad), UsageError) << bad;
}

}  // namespace
}  // namespace trellion
