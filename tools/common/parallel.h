#pragma once
// Work split into numbered parts, run on a few threads.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace velqa::tools {

// Runs work(k) for every part k below `parts` on up to `jobs` threads, this one among them
// (fewer where no more can be started), each taking the next part not yet taken. Where parts throw, the work of the parts after the
// first to throw may be left undone, and that part's exception is rethrown here once every
// thread has ended: the one a single thread doing the parts in order would have met first.
template <class Work> void forEachPart(std::size_t parts, unsigned jobs, const Work &work)
{
	std::atomic<std::size_t> next{ 0 };
	std::atomic<std::size_t> firstFailed{ parts };
	std::vector<std::exception_ptr> failures(parts);
	auto run = [&] {
		for (std::size_t k; (k = next++) < parts;) {
			if (k > firstFailed.load(std::memory_order_relaxed))
				continue;
			try {
				work(k);
			} catch (...) {
				failures[k] = std::current_exception();
				for (std::size_t f = firstFailed; k < f;)
					if (firstFailed.compare_exchange_weak(f, k))
						break;
			}
		}
	};
	{
		std::vector<std::jthread> threads;
		const std::size_t helpers = std::min<std::size_t>(std::max(jobs, 1u), parts);
		try {
			for (std::size_t j = 1; j < helpers; ++j)
				threads.emplace_back(run);
		} catch (const std::system_error &) {
			// No more threads to be had (a limit on them or on the address space): the
			// ones there are do the work.
		}
		run();
	}
	if (firstFailed < parts)
		std::rethrow_exception(failures[firstFailed]);
}

} // namespace velqa::tools
