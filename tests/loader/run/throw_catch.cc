// Throws through two frames with a destructor in between and catches: the
// unwinder finds its tables only through the program headers that the
// loader hands over.
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

int g_unwound = 0;

struct Guard {
  ~Guard() { ++g_unwound; }
};

[[gnu::noinline]] void Inner(int depth) {
  Guard g;
  if (depth == 0) throw std::runtime_error("thrown through the loader");
  Inner(depth - 1);
}

}  // namespace

int main() {
  try {
    Inner(2);
  } catch (const std::exception& e) {
    std::printf("caught %s after %d destructors\n", e.what(), g_unwound);
    return 0;
  }
  return 1;
}
