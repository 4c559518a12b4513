// Reads "key value" lines on standard input and prints the capability of the values against
// the limits given as arguments ("-" for none), for capability_numpy.py to check.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/common/capability.h"

namespace {

std::optional<double> limit(const char *arg)
{
	if (std::strcmp(arg, "-") == 0)
		return std::nullopt;
	return std::strtod(arg, nullptr);
}

void print(const char *name, const std::optional<velqa::tools::CapabilityIndex> &c)
{
	if (!c) {
		std::printf("\"%s\": null", name);
		return;
	}
	std::printf("\"%s\": {\"index\": %.17g, \"low\": %.17g, \"high\": %.17g, \"n\": %llu, "
	            "\"sigma\": %.17g, \"dof\": %.17g}",
	            name, c->index, c->low, c->high, static_cast<unsigned long long>(c->n),
	            c->sigma, c->dof);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: capability_probe LOWER|- UPPER|- < values\n");
		return 2;
	}
	velqa::tools::Subgroups s;
	unsigned long long key;
	double x;
	while (std::scanf("%llu %lf", &key, &x) == 2)
		s.add(key, x);
	const auto lower = limit(argv[1]), upper = limit(argv[2]);
	std::printf("{");
	print("ppk", s.ppk(lower, upper));
	std::printf(", ");
	print("cpk", s.cpk(lower, upper));
	std::printf("}\n");
	return 0;
}
