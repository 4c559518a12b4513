#include "tools/model/verdict.h"

#include "tools/common/text_format.h"

namespace velqa::tools {

std::string verdictWords(const BlockResult &b)
{
	const VerdictInfo &v = verdictInfo(b.verdict);
	switch (b.verdict) {
	case Verdict::Valid:
		return v.title;
	case Verdict::BadFlag:
		return std::string(v.title) + " " + hexText(b.flag, 2);
	case Verdict::BadChecksum:
	case Verdict::SwappedChecksum:
		return std::string(v.title) + ": stored " + hexText(b.stored, 4) + ", computed " +
		       hexText(b.computed, 4);
	case Verdict::Short:
		break;
	}
	return std::string(v.title) + ": " + v.describe;
}

} // namespace velqa::tools
