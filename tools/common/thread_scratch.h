#pragma once
// Memory a thread keeps from one call to the next (a buffer, the texts it made last), held by a
// POSIX key rather than thread_local. A thread_local object with a destructor is registered on
// its thread's first use with an allocation that, when memory has run out, ends the process;
// here the registration fails with std::bad_alloc, which the tools report as any other.

#include <memory>
#include <new>

#include <pthread.h>

namespace velqa::tools {

// The calling thread's T, made on its first call there and destroyed when the thread ends.
template <class T> T &threadScratch()
{
	static const pthread_key_t key = [] {
		pthread_key_t k;
		if (pthread_key_create(&k, [](void *p) { delete static_cast<T *>(p); }) != 0)
			throw std::bad_alloc(); // (made again at the next call)
		return k;
	}();
	if (void *held = pthread_getspecific(key))
		return *static_cast<T *>(held);
	auto made = std::make_unique<T>();
	if (pthread_setspecific(key, made.get()) != 0)
		throw std::bad_alloc();
	return *made.release();
}

} // namespace velqa::tools
