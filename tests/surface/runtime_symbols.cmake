# What a plug-in must not need from outside: the allocator, the C++ runtime and its exception
# support, threads. __cxa_finalize, which the C library gives every shared object, is allowed.
set(VELQA_RUNTIME_SYMBOLS
  "^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|memalign|_Zn[wa]|_Zd[la]|__cxa_|_Unwind_|__gxx_personality|__aeabi_unwind|_ZS|_ZNS|pthread_)")
set(VELQA_RUNTIME_SYMBOLS_ALLOWED __cxa_finalize)
