#pragma once
// Bash completion written from a program's own CLI11 definition, so that no second list of
// its options exists: `PROGRAM --bash-completion` prints the script (hidden from --help).

#include <string>

#include <CLI/CLI.hpp>

namespace velqa::tools {

// The bash completion script for `app`, installed under the program's name.
std::string bashCompletion(const CLI::App &app, const std::string &program);

// Adds the hidden --bash-completion flag: prints bashCompletion() and exits with status 0.
void addBashCompletionFlag(CLI::App &app, const std::string &program);

} // namespace velqa::tools
