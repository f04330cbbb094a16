#pragma once
// The benchmarks' view of a run's memory: the peak of the process's resident set, and what the
// heap held at that peak, in use and free but kept by the allocator (sampled every 200 ms while
// a PeakMemorySampler lives), so that memory the program uses is told apart from memory the
// allocator holds on to.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

struct PeakMemory {
  double rssMb = 0;       // resident set at its highest sample
  double heapInUseMb = 0;  // the heap's blocks in use then (mapped ones included)
  double heapFreeMb = 0;   // free blocks the heap kept then
  double fileMb = 0;       // pages of mapped files then (a source PST read in place among them)
};

inline double ResidentMb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The resident pages of mapped files (RssFile), in MB.
inline double ResidentFileMb() {
  double kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "RssFile: %lf", &kb) == 1) break;
    std::fclose(f);
  }
  return kb / 1024.0;
}

class PeakMemorySampler {
 public:
  PeakMemorySampler() : m_thread([this] { Run(); }) {}
  ~PeakMemorySampler() { Stop(); }
  // Stops sampling and gives the peak seen (with a last sample).
  PeakMemory Stop() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    return m_peak;
  }

 private:
  void Sample() {
    const double rss = ResidentMb();
    if (rss <= m_peak.rssMb) return;
    const struct mallinfo2 heap = mallinfo2();
    m_peak = {rss, (heap.uordblks + heap.hblkhd) / 1048576.0, heap.fordblks / 1048576.0, ResidentFileMb()};
  }
  void Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      Sample();
      if (m_stop) return;
      m_wake.wait_for(lock, std::chrono::milliseconds(200));
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  PeakMemory m_peak;
  std::thread m_thread;
};
