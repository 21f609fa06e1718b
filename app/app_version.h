#pragma once

// The window's version: the first two numbers of the package's (IPCONFIG_VERSION, set by
// the project() line in CMake), "1.1" of 1.1.3. --version shows the package's whole one.

#include <array>
#include <cstddef>
#include <utility>

namespace app_version_detail {
// Length of the text up to its second dot (the whole text when it has fewer).
constexpr std::size_t two_numbers_length(const char *version)
{
    std::size_t n = 0;
    for (int dots = 0; version[n] != '\0'; ++n) {
        if (version[n] == '.' && ++dots == 2)
            break;
    }
    return n;
}

template<std::size_t... I>
constexpr std::array<char, sizeof...(I) + 1> first_chars(std::index_sequence<I...>)
{
    return { { IPCONFIG_VERSION[I]..., '\0' } };
}

inline constexpr auto TEXT
    = first_chars(std::make_index_sequence<two_numbers_length(IPCONFIG_VERSION)>());
} // namespace app_version_detail

inline constexpr const char *APP_VERSION = app_version_detail::TEXT.data();
