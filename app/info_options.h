#pragma once

#include <optional>

// --help and --version, answered from the bare arguments before the toolkit is started,
// so they work where there is no display (help2man builds the manual page from them).
// Returns the exit code when one of them was given; every other argument is Qt's.
std::optional<int> answer_info_option(int argc, char *argv[]);
