#include "tools/common/completion.h"

#include <iostream>

namespace velqa::tools {

namespace {

// The visible options of one command, as bash words, and those of them that take a value.
struct Words {
	std::string all, valued;
};

Words optionWords(const CLI::App &app)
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
		if (opt->get_items_expected_max() > 0)
			w.valued += names;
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
	for (const CLI::App *sub : subcommands) {
		const Words w = optionWords(*sub);
		names += " " + sub->get_name();
		cases += "\t" + sub->get_name() + ") words=\"" + trimmed(w.all) + "\" valued=\"" +
		         trimmed(w.valued) + "\" ;;\n";
	}
	const Words top = optionWords(app);

	std::string s;
	s += "# bash completion for " + program + ", written by `" + program +
	     " --bash-completion`\n";
	s += function + "()\n{\n";
	s += "\tlocal cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
	s += "\tlocal sub=\"\" w words valued\n";
	if (!subcommands.empty()) {
		s += "\tfor w in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n";
		s += "\t\tcase \" " + trimmed(names) + " \" in *\" $w \"*) sub=$w; break ;; esac\n";
		s += "\tdone\n";
	}
	s += "\tcase $sub in\n";
	s += "\t\"\") words=\"" + trimmed(top.all) + "\" valued=\"" + trimmed(top.valued) +
	     "\" ;;\n";
	s += cases;
	s += "\tesac\n";
	// After an option that takes a value, and for every operand, file names; before the
	// subcommand, the subcommands.
	s += "\tif [[ \" $valued \" == *\" $prev \"* ]]; then\n";
	s += "\t\tCOMPREPLY=($(compgen -f -- \"$cur\"))\n";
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
