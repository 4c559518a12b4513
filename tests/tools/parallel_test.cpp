// Work in parts on threads kept from one call to the next: every part done once, the first
// failure in part order rethrown, by calls in turn, at once from two threads, and in a child
// of fork(), which has none of the threads.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/common/parallel.h"
#include "tools/common/thread_scratch.h"

namespace velqa::test {
namespace {

// Each part's number, once, in its own place; the count of parts done twice or never.
std::size_t misdone(std::size_t parts, unsigned jobs)
{
	std::vector<std::atomic<int>> done(parts);
	tools::forEachPart(parts, jobs, [&](std::size_t k) { done[k]++; });
	std::size_t wrong = 0;
	for (const std::atomic<int> &d : done)
		wrong += d != 1;
	return wrong;
}

TEST(Parallel, DoesEveryPartOnceCallAfterCall)
{
	for (int round = 0; round < 200; ++round)
		for (const unsigned jobs : { 1u, 2u, 7u, 3u, 16u })
			for (const std::size_t parts : { 0u, 1u, 5u, 64u, 1000u })
				ASSERT_EQ(misdone(parts, jobs), 0u)
				        << "round " << round << ", " << jobs << " jobs, " << parts
				        << " parts";
}

TEST(Parallel, RethrowsTheFirstFailureInPartOrder)
{
	for (int round = 0; round < 50; ++round) {
		try {
			tools::forEachPart(500, 8, [](std::size_t k) {
				if (k % 97 == 13)
					throw std::runtime_error("part " + std::to_string(k));
			});
			FAIL() << "no failure";
		} catch (const std::runtime_error &e) {
			EXPECT_STREQ(e.what(), "part 13");
		}
	}
	EXPECT_EQ(misdone(100, 8), 0u); // and the threads work on
}

TEST(Parallel, CallsFromTwoThreadsAtOnceEachDoTheirOwn)
{
	std::atomic<std::size_t> wrong{ 0 };
	std::vector<std::thread> callers;
	for (int t = 0; t < 2; ++t)
		callers.emplace_back([&] {
			for (int round = 0; round < 300; ++round)
				wrong += misdone(200, 6);
		});
	for (std::thread &t : callers)
		t.join();
	EXPECT_EQ(wrong, 0u);
}

TEST(Parallel, AChildOfForkDoesItsPartsWithoutItsParentsThreads)
{
	if (std::string_view(VELQA_EMULATOR) != "")
		GTEST_SKIP()
		        << "an emulator in user mode cannot start threads in a child of fork() "
		           "whose parent has threads";
	ASSERT_EQ(misdone(64, 8), 0u); // the parent's threads are kept by now
	const pid_t child = ::fork();
	ASSERT_GE(child, 0);
	if (child == 0)
		::_exit(misdone(64, 8) == 0 ? 0 : 1);
	int status = 0;
	// A child that waited for threads it does not have would never end: give up on it.
	for (int i = 0; i < 100 && ::waitpid(child, &status, WNOHANG) == 0; ++i)
		::usleep(100'000);
	if (::waitpid(child, &status, WNOHANG) == 0) {
		::kill(child, SIGKILL);
		::waitpid(child, &status, 0);
		FAIL() << "the child hung";
	}
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A thread's scratch is its own, the same from call to call, and goes when the thread ends.
struct Counted {
	static inline std::atomic<int> alive{ 0 };
	int uses = 0;
	Counted() { ++alive; }
	~Counted() { --alive; }
};

TEST(ThreadScratch, IsEachThreadsOwnAndGoesWithIt)
{
	Counted &mine = tools::threadScratch<Counted>();
	++mine.uses;
	EXPECT_EQ(&tools::threadScratch<Counted>(), &mine);
	const int before = Counted::alive;
	std::vector<std::thread> threads;
	std::atomic<int> wrong{ 0 };
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&] {
			Counted &theirs = tools::threadScratch<Counted>();
			wrong += &theirs == &mine || theirs.uses != 0;
			for (int i = 0; i < 100; ++i)
				wrong += &tools::threadScratch<Counted>() != &theirs;
		});
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(wrong, 0);
	EXPECT_EQ(Counted::alive, before) << "every thread's scratch destroyed as it ended";
	EXPECT_EQ(tools::threadScratch<Counted>().uses, 1);
}

} // namespace
} // namespace velqa::test
