#pragma once
// Internal: happens-before edges that ThreadSanitizer cannot see because they pass through Qt,
// which is not built with it.

#if defined(PELINOR_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline void TsanRelease(const void* addr) { __tsan_release(const_cast<void*>(addr)); }
inline void TsanAcquire(const void* addr) { __tsan_acquire(const_cast<void*>(addr)); }
#else
inline void TsanRelease(const void*) {}
inline void TsanAcquire(const void*) {}
#endif
