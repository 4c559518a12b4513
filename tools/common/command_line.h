#pragma once
// The command-line habits both programs share: the program's short name in its usage lines,
// help wrapped at 80 columns with the exit statuses at the foot of every help text, errors as
// "program: what" with a subcommand that does not exist named, and the ending of the parse
// (help, version and completion are output too: a full disk behind them is exit status 2).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace velqa::tools {

// Metavariables completion reads: a FILE option is offered file names, a DIR option
// directories, one whose values are listed ({a,b,c}) those values, any other nothing.
inline constexpr char kFileValue[] = "FILE";
inline constexpr char kDirValue[] = "DIR";

// Sets the habits on `app` and on each of its subcommands (call it once they are defined):
// `exitStatus` closes the help of every one of them that has no footer of its own.
void setHelpHabits(CLI::App &app, const std::string &exitStatus);

// Parses the command line. Nullopt when the work is to go on; otherwise the exit status: 0
// after --help, --version or --bash-completion was written (2 if standard output failed), 2
// after a usage error, printed on one line as "program: what".
std::optional<int> parseCommandLine(CLI::App &app, int argc, char **argv);

// A value that must be one of `choices`.
CLI::Validator choiceValidator(std::vector<std::string> choices);

// A number above 0 (a time limit), finite.
CLI::Validator aboveZeroValidator();

// A name that is not empty: an empty one would name no `what` (a file, a directory), or be taken
// for the option not given and ignored.
CLI::Validator namedValidator(std::string what = "file");

// `option`'s values checked as they are parsed, in the words of the one parser of them: `parse`
// throws a ToolError, whose message may begin with "<option> ".
CLI::Validator parserValidator(std::string option, std::function<void(const std::string &)> parse);

// --grid's values checked as they are parsed, in the words of the one grid parser.
CLI::Validator gridValidator();

// `text` wrapped at `width` columns, each line on its own; a line's leading spaces are kept on
// the lines it wraps to.
std::string wrapText(const std::string &text, std::size_t width);

} // namespace velqa::tools
