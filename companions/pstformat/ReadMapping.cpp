#include "companions/pstformat/ReadMapping.h"

#include <array>
#include <atomic>
#include <csignal>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace pstformat {

namespace {

// The mappings the bus-error handler answers for; it reads them without a lock.
struct Slot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> failed{false};
};
constexpr size_t kSlots = 256;
std::array<Slot, kSlots> g_slots;
std::mutex g_slotsMutex;  // taking and giving back slots
uintptr_t g_pageSize = 4096;
struct sigaction g_previous = {};

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Slot& slot : g_slots) {
    const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (!begin || at < begin || at >= slot.end.load(std::memory_order_acquire)) continue;
    // A page of ours past the file's end: zeros take its place, and the read goes on.
    void* page = reinterpret_cast<void*>(at & ~(g_pageSize - 1));
    if (mmap(page, g_pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
    slot.failed.store(true, std::memory_order_release);
    return;
  }
  // Not ours: as it would have been without this handler.
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) return g_previous.sa_sigaction(signal, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    return g_previous.sa_handler(signal);
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);  // the faulting read runs again and ends the program
}

void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_pageSize = uintptr_t(sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
  });
}

}  // namespace

std::shared_ptr<ReadMapping> ReadMapping::Map(int fd, uint64_t size) {
  if (size == 0) return nullptr;
  InstallHandler();
  int slot = -1;
  {
    std::lock_guard lock(g_slotsMutex);
    for (size_t i = 0; i < kSlots && slot < 0; ++i)
      if (!g_slots[i].begin.load(std::memory_order_relaxed)) slot = int(i);
    if (slot < 0) return nullptr;
    void* mapped = mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return nullptr;
    Slot& s = g_slots[size_t(slot)];
    s.failed.store(false, std::memory_order_relaxed);
    s.end.store(reinterpret_cast<uintptr_t>(mapped) + size, std::memory_order_release);
    s.begin.store(reinterpret_cast<uintptr_t>(mapped), std::memory_order_release);
    std::shared_ptr<ReadMapping> mapping(new ReadMapping);
    mapping->m_bytes = static_cast<const uchar*>(mapped);
    mapping->m_size = size;
    mapping->m_slot = slot;
    return mapping;
  }
}

ReadMapping::~ReadMapping() {
  std::lock_guard lock(g_slotsMutex);
  Slot& s = g_slots[size_t(m_slot)];
  s.begin.store(0, std::memory_order_release);
  s.end.store(0, std::memory_order_release);
  munmap(const_cast<uchar*>(m_bytes), size_t(m_size));
}

bool ReadMapping::Failed() const { return g_slots[size_t(m_slot)].failed.load(std::memory_order_acquire); }

}  // namespace pstformat
