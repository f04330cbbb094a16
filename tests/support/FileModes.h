#pragma once
// File modes in tests run as root.

namespace pelinor::test {

// While it lives, the calling thread is held to file modes as any user is: a run as root
// leaves its right to override them (nothing changes for other users).
class WithoutFileOverride {
 public:
  WithoutFileOverride();
  ~WithoutFileOverride();
  WithoutFileOverride(const WithoutFileOverride&) = delete;
  WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

 private:
  unsigned m_effective[2] = {0, 0};
  bool m_dropped = false;
};

}  // namespace pelinor::test
