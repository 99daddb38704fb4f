// Letter case in ASCII alone, whatever the locale: parameter names, choices and options are
// ASCII, and the same text must match the same way in every program on every machine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text with every byte through Letter (asciiLower or asciiUpper).
template <char (*Letter)(char)> std::string asciiWithLetters(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = Letter(c);
    return out;
}

inline std::string asciiLowerCase(std::string_view text)
{
    return asciiWithLetters<asciiLower>(text);
}

inline std::string asciiUpperCase(std::string_view text)
{
    return asciiWithLetters<asciiUpper>(text);
}

inline bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}
