#include "platform/Library.h"

#include "platform/Folders.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// The loaders look a function up by name for every call, from many threads at once: the loader's
// lookup takes a process-wide lock. Each thread keeps what it looked up until a library is let go.
std::atomic<std::uint64_t> g_librariesFreed{0};

// A function's library and name; looked up by a view of the name, so that a lookup copies nothing.
template <typename Name>
struct FunctionKey {
  LibraryHandle library;
  Name name;
};
struct FunctionKeyHash {
  using is_transparent = void;
  template <typename Name>
  std::size_t operator()(const FunctionKey<Name>& key) const {
    return std::hash<std::string_view>{}(key.name) * 31 + std::hash<LibraryHandle>{}(key.library);
  }
};
struct FunctionKeyEqual {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const FunctionKey<A>& a, const FunctionKey<B>& b) const {
    return a.library == b.library && std::string_view(a.name) == std::string_view(b.name);
  }
};

struct FunctionCache {
  std::uint64_t freed = 0;  // g_librariesFreed when filled
  std::unordered_map<FunctionKey<std::string>, void*, FunctionKeyHash, FunctionKeyEqual> functions;
};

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
  const auto it = cache.functions.find(FunctionKey<std::string_view>{library, name});
  if (it != cache.functions.end()) return it->second;
  void* function = dlsym(library, name);
  cache.functions.emplace(FunctionKey<std::string>{library, name}, function);
  return function;
}

void FreeNamedLibrary(LibraryHandle library) {
  if (!library) return;
  dlclose(library);
  // A library loaded later may take the same address with other functions.
  g_librariesFreed.fetch_add(1, std::memory_order_release);
}
