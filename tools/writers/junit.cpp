#include "tools/writers/junit.h"

#include "tools/common/html_text.h"
#include "tools/common/json_text.h"
#include "tools/common/text_format.h"

namespace velqa::tools {

namespace {

// Text for an attribute or an element: markup characters as entities, control characters
// that XML 1.0 refuses as \xNN, and in an attribute line breaks and tabs as references (a
// reader would turn them into spaces).
std::string escaped(const std::string &raw, bool attribute)
{
	std::string out, run;
	const auto flush = [&] {
		out += htmlEscape(run);
		run.clear();
	};
	for (const char c : utf8Text(raw)) {
		const auto u = static_cast<unsigned char>(c);
		if ((c == '\n' || c == '\t') && attribute) {
			flush();
			out += c == '\n' ? "&#10;" : "&#9;";
		} else if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f) {
			run += formatText("\\x%02x", unsigned{ u });
		} else {
			run += c;
		}
	}
	flush();
	return out;
}

std::string seconds(double s)
{
	return formatText("%.3f", s);
}

} // namespace

std::string junitXml(const std::string &suite, const std::vector<JunitCase> &cases)
{
	std::size_t failures = 0, errors = 0;
	double total = 0;
	for (const JunitCase &c : cases) {
		failures += c.kind == JunitCase::Kind::Failed;
		errors += c.kind == JunitCase::Kind::Error;
		total += c.seconds;
	}
	const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
	                           std::to_string(failures) + "\" errors=\"" +
	                           std::to_string(errors) + "\" time=\"" + seconds(total) + "\"";
	std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
	out += "<testsuites name=\"" + escaped(suite, true) + "\"" + counts + ">\n";
	out += "  <testsuite name=\"" + escaped(suite, true) + "\"" + counts + ">\n";
	for (const JunitCase &c : cases) {
		out += "    <testcase name=\"" + escaped(c.name, true) + "\" classname=\"" +
		       escaped(c.classname, true) + "\" time=\"" + seconds(c.seconds) + "\"";
		if (c.kind == JunitCase::Kind::Passed) {
			out += "/>\n";
			continue;
		}
		const char *element = c.kind == JunitCase::Kind::Failed ? "failure" : "error";
		out += ">\n      <" + std::string(element) + " message=\"" +
		       escaped(c.message, true) + "\" type=\"" + escaped(c.type, true) + "\">" +
		       escaped(c.text, false) + "</" + element + ">\n    </testcase>\n";
	}
	out += "  </testsuite>\n</testsuites>\n";
	return out;
}

} // namespace velqa::tools
