#include "platform/Library.h"

#include "platform/Folders.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace {

// The loaders look a function up by name for every call, from many threads at once: the loader's
// lookup takes a process-wide lock. Each thread keeps what it looked up until a library is let go.
std::atomic<std::uint64_t> g_librariesFreed{0};

struct FunctionCache {
  std::uint64_t freed = 0;  // g_librariesFreed when filled
  std::unordered_map<std::string, void*> functions;  // by library address and name
};

std::string CacheKey(LibraryHandle library, const char* name) {
  std::string key(reinterpret_cast<const char*>(&library), sizeof library);
  key += name;
  return key;
}

}  // namespace

LibraryHandle LoadNamedLibrary(const QString& path, QString* error) {
  const QString full = path.contains(QLatin1Char('/')) ? path : ProgramFolder() + QLatin1Char('/') + path;
  dlerror();
  void* handle = dlopen(full.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle && error) {
    const char* text = dlerror();
    *error = text ? QString::fromLocal8Bit(text) : QStringLiteral("%1: cannot be loaded").arg(full);
  }
  return handle;
}

void* GetLibraryFunction(LibraryHandle library, const char* name) {
  if (!library || !name) return nullptr;
  thread_local FunctionCache cache;
  const std::uint64_t freed = g_librariesFreed.load(std::memory_order_acquire);
  if (cache.freed != freed) {
    cache.functions.clear();
    cache.freed = freed;
  }
  std::string key = CacheKey(library, name);
  const auto it = cache.functions.find(key);
  if (it != cache.functions.end()) return it->second;
  void* function = dlsym(library, name);
  cache.functions.emplace(std::move(key), function);
  return function;
}

void FreeNamedLibrary(LibraryHandle library) {
  if (!library) return;
  dlclose(library);
  // A library loaded later may take the same address with other functions.
  g_librariesFreed.fetch_add(1, std::memory_order_release);
}
