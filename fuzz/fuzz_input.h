// Reads a fuzzer's bytes as values. Numbers come either raw (every bit pattern) or, when
// their lead byte says so, from a short list of values that tend to break arithmetic, so
// that the fuzzer meets them without having to guess their bit patterns. Once the bytes
// run out every value is zero.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

// Turns a fuzzer's bytes into typed values by moving one read position forward. raw copies the
// next bytes as they are, and the other readers are built on it, so the order of calls decides
// what a given input means. number and integer spend a lead byte to choose between a table entry
// and raw bytes. Past the end raw gives zeros, so there a zero lead byte picks the table's first
// entry: a quiet NaN from number, INT32_MIN from integer.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) { }

    bool empty() const { return pos_ >= size_; }

    template <typename T> T raw()
    {
        T value{};
        // pos_ never passes size_, so the subtraction cannot wrap. A value cut short by the end
        // keeps zeros in its other bytes: with 3 bytes left, a double gets 3 of its 8.
        size_t n = sizeof(T) < size_ - pos_ ? sizeof(T) : size_ - pos_;
        // Skipped for a count of zero, since data_ may be null for an empty input and memcpy must
        // not be given a null pointer.
        if (n) std::memcpy(&value, data_ + pos_, n);
        pos_ += n;
        return value;
    }

    uint8_t byte() { return raw<uint8_t>(); }
    // 0 is false for every byte and 100 is true for every byte. Past the end the byte is 0, so any
    // percent above 0 gives true.
    bool flag(unsigned percent) { return byte() % 100 < percent; }

    double number()
    {
        // Many entries sit at an edge: 2147483648.0 is one past INT32_MAX, and 0.49999999999999994
        // is the double just below 0.5. The lead byte is the index, so a new entry changes what
        // stored inputs decode to.
        static const double special[] = {
            std::numeric_limits<double>::quiet_NaN(),
            -std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::signaling_NaN(),
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(),
            0.0,
            -0.0,
            std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(),
            DBL_MIN,
            DBL_MAX,
            -DBL_MAX,
            1e300,
            -1e300,
            2147483647.0,
            2147483648.0,
            -2147483649.0,
            9.3e18,
            -9.3e18,
            1.0,
            std::nextafter(1.0, 0.0),
            std::nextafter(1.0, 2.0),
            0.5,
            0.49999999999999994,
            -0.5,
            254.5,
            254.49999999999997,
            255.0,
            std::nextafter(255.0, 0.0),
            std::nextafter(255.0, 300.0),
            256.0,
            128.0,
            127.0,
            -127.0,
            170.0,
            100.0,
            1e-5,
            1e-7,
            double(0.1f),
            double(1.9f),
            32768.0,
            -1.0,
            -255.0,
            65535.0,
        };
        constexpr size_t count = sizeof(special) / sizeof(special[0]);
        uint8_t lead = byte();
        // Lead bytes 0 to 43 pick one of the 44 entries; 44 to 255 are dropped and the next eight
        // bytes become the value.
        if (lead < count) return special[lead];
        return raw<double>();
    }

    int32_t integer()
    {
        static const int32_t special[] = {
            INT32_MIN,
            INT32_MIN + 1,
            INT32_MAX,
            INT32_MAX - 1,
            -1,
            0,
            1,
            2,
            3,
            4,
            5,
            6,
            7,
            8,
            9,
            10,
            11,
            12,
            16,
            255,
            256,
            32767,
            32768,
            65535,
            65536,
            1 << 30,
            -(1 << 30),
        };
        constexpr size_t count = sizeof(special) / sizeof(special[0]);
        uint8_t lead = byte();
        if (lead < count) return special[lead];
        return raw<int32_t>();
    }

private:
    // Borrowed: the caller's buffer has to outlive this object.
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A failed check is a crash the fuzzer records, with the input that caused it.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            __builtin_printf("check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                            \
            __builtin_trap();                                                                                          \
        }                                                                                                              \
    } while (0)
