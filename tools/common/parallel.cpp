#include "tools/common/parallel.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include <pthread.h>
#include <unistd.h>

namespace velqa::tools {

namespace {

// The threads of runOnKeptThreads. Made on first use and never destroyed: its threads wait on
// it until the process ends, and no static's destruction can pull it from under them.
class KeptThreads {
public:
	bool run(std::size_t helpers, const std::function<void()> &work)
	{
		// A child of fork() has none of its parent's threads, and may hold the lock a
		// parent's thread held: the threads are its parent's only.
		if (::getpid() != owner_)
			return false;
		std::unique_lock lock(m_, std::try_to_lock);
		if (!lock.owns_lock() || busy_)
			return false;
		while (threads_ < helpers && start(threads_))
			++threads_; // (where none more are to be had, the ones there are do the work)
		if (threads_ == 0)
			return false;
		busy_ = true;
		work_ = &work;
		wanted_ = std::min(helpers, threads_);
		done_ = 0;
		++round_;
		lock.unlock();
		started_.notify_all();
		work();
		lock.lock();
		ended_.wait(lock, [&] { return done_ == wanted_; });
		work_ = nullptr;
		busy_ = false;
		return true;
	}

private:
	// The work in parts is loops over buffers, with little on the stack: the kept threads'
	// stacks are small, so that they take little of an address space that may be bounded.
	static constexpr std::size_t kStackBytes = 512 << 10;

	struct Start {
		KeptThreads *threads;
		std::size_t index;
		std::uint64_t seen; // it waits for a round after this one
	};

	// With the lock held: starts thread `index`, which waits for the next round.
	bool start(std::size_t index)
	{
		auto *s = new (std::nothrow) Start{ this, index, round_ };
		if (!s)
			return false;
		pthread_attr_t attr;
		pthread_attr_init(&attr);
		pthread_attr_setstacksize(&attr, kStackBytes);
		pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
		pthread_t id;
		const bool started = pthread_create(&id, &attr, &KeptThreads::main, s) == 0;
		pthread_attr_destroy(&attr);
		if (!started)
			delete s;
		return started;
	}

	static void *main(void *start)
	{
		const Start s = *static_cast<Start *>(start);
		delete static_cast<Start *>(start);
		s.threads->wait(s.index, s.seen);
		return nullptr;
	}

	void wait(std::size_t index, std::uint64_t seen)
	{
		std::unique_lock lock(m_);
		for (;;) {
			started_.wait(lock, [&] { return round_ != seen && index < wanted_; });
			seen = round_;
			const std::function<void()> &work = *work_;
			lock.unlock();
			work();
			lock.lock();
			if (++done_ == wanted_)
				ended_.notify_one();
		}
	}

	const pid_t owner_ = ::getpid();
	std::mutex m_;
	std::condition_variable started_, ended_;
	const std::function<void()> *work_ = nullptr;
	std::size_t threads_ = 0, wanted_ = 0, done_ = 0;
	std::uint64_t round_ = 0;
	bool busy_ = false;
};

} // namespace

bool runOnKeptThreads(std::size_t helpers, const std::function<void()> &run)
{
	static KeptThreads *const threads = new KeptThreads;
	return threads->run(helpers, run);
}

} // namespace velqa::tools
