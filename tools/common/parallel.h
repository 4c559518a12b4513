#pragma once
// Work split into numbered parts, run on a few threads.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace velqa::tools {

// Runs `run` on `helpers` threads besides the caller, and on the caller, and returns once every
// one has; false, with nothing run, where the threads cannot be had (another call has them, or
// none could be started). The threads are kept for the next call, waiting: a run of short steps
// one after another (a file read, parsed and indexed in turn) starts them once, not once a step.
// `run` must not throw.
bool runOnKeptThreads(std::size_t helpers, const std::function<void()> &run);

// Runs work(k) for every part k below `parts` on up to `jobs` threads, this one among them
// (fewer where no more can be started; kept for the next call where they can be), each taking
// the next part not yet taken. Where parts throw, the work of the parts after the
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
	const std::size_t helpers = std::min<std::size_t>(std::max(jobs, 1u), parts);
	if (helpers <= 1 || !runOnKeptThreads(helpers - 1, run)) {
		std::vector<std::jthread> threads;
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

// An allocator that leaves the elements a vector grows by default-initialised: unwritten, for
// a trivial type. A large buffer that threads fill in parts is then first touched, and its pages
// faulted in, by the threads that fill it, side by side, rather than zeroed by one beforehand.
template <class T> struct DefaultInitAllocator : std::allocator<T> {
	using value_type = T;
	DefaultInitAllocator() = default;
	template <class U> DefaultInitAllocator(const DefaultInitAllocator<U> &) noexcept {}
	template <class U> struct rebind {
		using other = DefaultInitAllocator<U>;
	};
	template <class U> void construct(U *p) noexcept(std::is_nothrow_default_constructible_v<U>)
	{
		::new (static_cast<void *>(p)) U;
	}
	template <class U, class... Args> void construct(U *p, Args &&...args)
	{
		::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
	}
};

template <class T> using PartsVector = std::vector<T, DefaultInitAllocator<T>>;

// Sets every element of `v` to `value`, in parts of 128 KB on up to `jobs` threads: the first
// touch of each page (a fault) costs more than its filling, and a table of a megabyte or two
// is faulted in on several threads.
template <class T> void fillInParts(PartsVector<T> &v, const T &value, unsigned jobs)
{
	constexpr std::size_t kPart =
	        std::max<std::size_t>(1, (std::size_t{ 128 } << 10) / sizeof(T));
	forEachPart((v.size() + kPart - 1) / kPart, jobs, [&](std::size_t k) {
		const auto first = v.begin() + std::ptrdiff_t(k * kPart);
		std::fill(first, v.begin() + std::ptrdiff_t(std::min(v.size(), (k + 1) * kPart)),
		          value);
	});
}

} // namespace velqa::tools
