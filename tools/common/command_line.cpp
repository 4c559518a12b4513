#include "tools/common/command_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

#include "tools/common/json_text.h"
#include "tools/common/lsc_stats.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

namespace {

constexpr std::size_t kColumns = 80;

// CLI11's layout, with the description of an option wrapped in its column and never run onto
// the option's name (help2man needs two spaces between them).
class WrappingFormatter : public CLI::Formatter {
public:
	std::string make_description(const CLI::App *app) const override
	{
		return wrapText(CLI::Formatter::make_description(app), kColumns);
	}
	std::string make_footer(const CLI::App *app) const override
	{
		return wrapText(CLI::Formatter::make_footer(app), kColumns);
	}
	std::string make_option(const CLI::Option *opt, bool positional) const override
	{
		return entry(make_option_name(opt, positional) + make_option_opts(opt),
		             make_option_desc(opt));
	}
	std::string make_subcommand(const CLI::App *sub) const override
	{
		return entry(sub->get_name(), sub->get_description());
	}

private:
	// "  name  description", the description wrapped in its column.
	std::string entry(const std::string &name, const std::string &description) const
	{
		const std::size_t column = get_column_width();
		std::string out = "  " + name;
		const std::string desc = wrapText(description, kColumns - column);
		if (desc.empty())
			return out + "\n";
		out += out.size() + 2 > column ? "\n" + std::string(column, ' ')
		                               : std::string(column - out.size(), ' ');
		for (char c : desc) {
			out += c;
			if (c == '\n')
				out += std::string(column, ' ');
		}
		return out + "\n";
	}
};

std::string programName(const CLI::App &app)
{
	const CLI::App *top = &app;
	while (top->get_parent())
		top = top->get_parent();
	return top->get_name();
}

// The words after the program's name that name no option and no option's value, the first of
// which must be a subcommand: "frob" in `velqa-otp frob x`.
std::string firstOperand(int argc, char **argv)
{
	for (int i = 1; i < argc; ++i)
		if (argv[i][0] != '-')
			return argv[i];
	return {};
}

// The arguments that `app` or a subcommand it parsed did not expect, as CLI11 would name them
// once every required one was there; empty when there are none.
std::string unexpectedArguments(const CLI::App &app)
{
	if (!app.get_allow_extras() && app.remaining_size() > 0)
		return CLI::ExtrasError(app.get_name(), app.remaining()).what();
	for (const CLI::App *sub : app.get_subcommands())
		if (std::string words = unexpectedArguments(*sub); !words.empty())
			return words;
	return {};
}

std::string usageError(const CLI::App &app, const CLI::ParseError &e, int argc, char **argv)
{
	const auto subcommands = app.get_subcommands([](const CLI::App *) { return true; });
	if (subcommands.empty() || !app.get_subcommands().empty()) {
		// CLI11 finds an operand missing before an option it does not know: the user who
		// mistyped an option hears of that, not of the operand that seemed to go with it.
		if (e.get_name() == "RequiredError")
			if (std::string words = unexpectedArguments(app); !words.empty())
				return words;
		return e.what();
	}
	std::string names;
	for (const CLI::App *sub : subcommands)
		names += (names.empty() ? "" : ", ") + sub->get_name();
	const std::string word = firstOperand(argc, argv);
	const bool known = std::any_of(subcommands.begin(), subcommands.end(),
	                               [&](const CLI::App *sub) { return sub->check_name(word); });
	if (!word.empty() && !known)
		return "'" + word + "' is no subcommand (one of " + names + ")";
	return "a subcommand is required (one of " + names + ")";
}

} // namespace

std::string wrapText(const std::string &text, std::size_t width)
{
	std::string out;
	std::size_t start = 0;
	while (start <= text.size()) {
		std::size_t end = text.find('\n', start);
		const bool last = end == std::string::npos;
		if (last)
			end = text.size();
		const std::string line = text.substr(start, end - start);
		const std::size_t lead = line.find_first_not_of(' ');
		if (lead == std::string::npos) {
			out += line;
		} else {
			const std::string indent(lead, ' ');
			std::string current = indent;
			std::size_t pos = lead;
			while (pos < line.size()) {
				std::size_t next = line.find(' ', pos);
				if (next == std::string::npos)
					next = line.size();
				const std::string word = line.substr(pos, next - pos);
				if (current.size() > lead &&
				    current.size() + 1 + word.size() > width) {
					out += current + "\n";
					current = indent;
				}
				current += (current.size() > lead ? " " : "") + word;
				pos = line.find_first_not_of(' ', next);
				if (pos == std::string::npos)
					break;
			}
			out += current;
		}
		if (last)
			break;
		out += "\n";
		start = end + 1;
	}
	return out;
}

CLI::Validator choiceValidator(std::vector<std::string> choices)
{
	std::string words;
	for (std::size_t i = 0; i < choices.size(); ++i)
		words += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
	return CLI::Validator(
	        [choices, words](std::string &value) {
		        if (std::find(choices.begin(), choices.end(), value) != choices.end())
			        return std::string();
		        return "'" + value + "': must be " + words;
	        },
	        "");
}

CLI::Validator aboveZeroValidator()
{
	return CLI::Validator(
	        [](std::string &value) {
		        std::size_t used = 0;
		        double x = 0;
		        try {
			        x = std::stod(value, &used);
		        } catch (const std::exception &) {
			        used = 0;
		        }
		        if (used == 0 || used != value.size() || !(x > 0) || !std::isfinite(x))
			        return "'" + value + "': must be a number above 0";
		        return std::string();
	        },
	        "");
}

CLI::Validator namedValidator(std::string what)
{
	return CLI::Validator(
	        [what](std::string &value) {
		        return value.empty() ? "an empty name names no " + what : std::string();
	        },
	        "");
}

CLI::Validator parserValidator(std::string option, std::function<void(const std::string &)> parse)
{
	return CLI::Validator(
	        [option = std::move(option) + " ", parse = std::move(parse)](std::string &value) {
		        try {
			        parse(value);
		        } catch (const ToolError &e) {
			        // CLI11 names the option itself.
			        const std::string what = e.what();
			        return what.rfind(option, 0) == 0 ? what.substr(option.size())
			                                          : what;
		        }
		        return std::string();
	        },
	        "");
}

CLI::Validator gridValidator()
{
	return parserValidator("--grid", [](const std::string &value) { parseGrid(value); });
}

void setHelpHabits(CLI::App &app, const std::string &exitStatus)
{
	app.formatter(std::make_shared<WrappingFormatter>());
	if (app.get_footer().empty())
		app.footer(exitStatus);
	for (CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; })) {
		sub->formatter(app.get_formatter());
		if (sub->get_footer().empty())
			sub->footer(exitStatus);
	}
}

std::optional<int> parseCommandLine(CLI::App &app, int argc, char **argv)
{
	try {
		app.parse(argc, argv);
		return std::nullopt;
	} catch (const CLI::ParseError &e) {
		const std::string program = programName(app);
		if (e.get_exit_code() != 0) {
			std::cerr << program << ": " << shownText(usageError(app, e, argc, argv))
			          << "\n";
			return kExitBadInput;
		}
		app.exit(e);
		std::cout.flush();
		if (!std::cout || std::fflush(stdout) != 0) {
			std::fprintf(stderr, "%s: standard output: write failed\n",
			             program.c_str());
			return kExitBadInput;
		}
		return kExitOk;
	}
}

} // namespace velqa::tools
