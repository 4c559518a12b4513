#pragma once
// Names a signal handler reads: what a program must remove when a signal ends it on the way. A
// handler may take no lock and allocate nothing, so the names are kept in a fixed array of
// atomic pointers; a name added when the array is full is not kept.

#include <atomic>
#include <cstddef>

namespace velqa::tools {

template <std::size_t N> class SignalSafeNames {
public:
	void add(const char *name)
	{
		for (auto &slot : slots_) {
			const char *none = nullptr;
			if (slot.compare_exchange_strong(none, name))
				return;
		}
	}

	void remove(const char *name)
	{
		for (auto &slot : slots_) {
			const char *mine = name;
			if (slot.compare_exchange_strong(mine, nullptr))
				return;
		}
	}

	// Calls `f` with each name kept; safe in a signal handler when `f` is.
	template <typename F> void forEach(F f) const
	{
		for (const auto &slot : slots_)
			if (const char *name = slot.load())
				f(name);
	}

private:
	std::atomic<const char *> slots_[N] = {};
};

} // namespace velqa::tools
