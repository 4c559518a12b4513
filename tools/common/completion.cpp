#include "tools/common/completion.h"

#include <iostream>

#include "tools/common/command_line.h"

namespace velqa::tools {

namespace {

// The visible options of one command, as bash words; those of them that take a value, those
// whose value is a file, a directory; and a case of bash for each whose values are listed.
struct Words {
	std::string all, valued, files, dirs, choices;
};

// "{a,b,c}" as "a b c"; empty for a metavariable that lists no values.
std::string listedValues(const std::string &metavariable)
{
	if (metavariable.size() < 2 || metavariable.front() != '{' || metavariable.back() != '}')
		return {};
	std::string values = metavariable.substr(1, metavariable.size() - 2);
	for (char &c : values)
		if (c == ',')
			c = ' ';
	return values;
}

Words optionWords(const CLI::App &app, const std::string &sub)
{
	Words w;
	for (const CLI::Option *opt : app.get_options()) {
		if (!opt->nonpositional() || opt->get_group().empty())
			continue;
		std::string names;
		for (const std::string &s : opt->get_snames())
			names += " -" + s;
		for (const std::string &l : opt->get_lnames())
			names += " --" + l;
		w.all += names;
		if (opt->get_items_expected_max() == 0)
			continue;
		w.valued += names;
		const std::string metavariable = opt->get_type_name();
		if (metavariable == kFileValue)
			w.files += names;
		else if (metavariable == kDirValue)
			w.dirs += names;
		else if (const std::string values = listedValues(metavariable); !values.empty())
			for (const std::string &l : opt->get_lnames())
				w.choices += "\t\t\"" + sub + " --" + l + "\") values=\"" + values +
				             "\" ;;\n";
	}
	return w;
}

std::string trimmed(const std::string &s)
{
	return s.empty() ? s : s.substr(1);
}

} // namespace

std::string bashCompletion(const CLI::App &app, const std::string &program)
{
	std::string function = "_" + program;
	for (char &c : function)
		if (c == '-')
			c = '_';

	const auto subcommands = app.get_subcommands([](const CLI::App *) { return true; });
	std::string names, cases;
	// Each command's words as bash variables, in the case of its name.
	const auto variables = [](const Words &w) {
		return "words=\"" + trimmed(w.all) + "\" valued=\"" + trimmed(w.valued) +
		       "\" files=\"" + trimmed(w.files) + "\" dirs=\"" + trimmed(w.dirs) +
		       "\" ;;\n";
	};
	const Words top = optionWords(app, "");
	std::string choices = top.choices;
	for (const CLI::App *sub : subcommands) {
		const Words w = optionWords(*sub, sub->get_name());
		names += " " + sub->get_name();
		cases += "\t" + sub->get_name() + ") " + variables(w);
		choices += w.choices;
	}

	std::string s;
	s += "# bash completion for " + program + ", written by `" + program +
	     " --bash-completion`\n";
	s += function + "()\n{\n";
	s += "\tlocal cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
	s += "\tlocal sub=\"\" w words valued files dirs values=\"\"\n";
	if (!subcommands.empty()) {
		s += "\tfor w in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n";
		s += "\t\tcase \" " + trimmed(names) + " \" in *\" $w \"*) sub=$w; break ;; esac\n";
		s += "\tdone\n";
	}
	s += "\tcase $sub in\n";
	s += "\t\"\") " + variables(top);
	s += cases;
	s += "\tesac\n";
	// After an option that takes a value: file names, directories, its listed values or
	// nothing (a number, a pattern), as its metavariable says; for every operand, file names;
	// before the subcommand, the subcommands.
	s += "\tif [[ \" $files \" == *\" $prev \"* ]]; then\n";
	s += "\t\tCOMPREPLY=($(compgen -f -- \"$cur\"))\n";
	s += "\telif [[ \" $dirs \" == *\" $prev \"* ]]; then\n";
	s += "\t\tCOMPREPLY=($(compgen -d -- \"$cur\"))\n";
	s += "\telif [[ \" $valued \" == *\" $prev \"* ]]; then\n";
	s += "\t\tcase \"$sub $prev\" in\n" + choices + "\t\tesac\n";
	s += "\t\tCOMPREPLY=($(compgen -W \"$values\" -- \"$cur\"))\n";
	if (!subcommands.empty()) {
		s += "\telif [[ -z $sub && $cur != -* ]]; then\n";
		s += "\t\tCOMPREPLY=($(compgen -W \"" + trimmed(names) + "\" -- \"$cur\"))\n";
	}
	s += "\telif [[ $cur != -* ]]; then\n";
	s += "\t\tCOMPREPLY=($(compgen -f -- \"$cur\"))\n";
	s += "\telse\n";
	s += "\t\tCOMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n";
	s += "\tfi\n}\n";
	s += "complete -o filenames -F " + function + " " + program + "\n";
	return s;
}

void addBashCompletionFlag(CLI::App &app, const std::string &program)
{
	app.add_flag_callback(
	           "--bash-completion",
	           [&app, program] {
		           std::cout << bashCompletion(app, program);
		           throw CLI::Success();
	           },
	           "print the bash completion script")
	        ->group("");
}

} // namespace velqa::tools
