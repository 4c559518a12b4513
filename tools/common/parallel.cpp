#include "tools/common/parallel.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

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
		while (threads_ < helpers) {
			try {
				// (it waits for a round after the last, this one)
				std::thread(&KeptThreads::wait, this, threads_, round_).detach();
			} catch (const std::system_error &) {
				break; // none more to be had: the ones there are do the work
			}
			++threads_;
		}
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
