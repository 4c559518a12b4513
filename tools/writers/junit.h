#pragma once
// JUnit XML, as CI servers read test reports: one test suite of test cases, each passed,
// failed (with a message and a text) or in error (its input could not be used).

#include <string>
#include <vector>

namespace velqa::tools {

struct JunitCase {
	enum class Kind { Passed, Failed, Error };
	std::string name;
	std::string classname;
	double seconds = 0;
	Kind kind = Kind::Passed;
	std::string message; // one line, for a failure or an error
	std::string type;    // what kind of failure or error
	std::string text;    // the details, several lines
};

// The whole document: <testsuites> around one <testsuite> named `suite`. Text that is not
// UTF-8 or holds characters XML cannot carry comes out as U+00XX and \xNN.
std::string junitXml(const std::string &suite, const std::vector<JunitCase> &cases);

} // namespace velqa::tools
