// An atexit handler and a static object's destructor that both print, in
// the order the C++ runtime runs them, after main returned.
#include <cstdio>
#include <cstdlib>

namespace {

struct Noisy {
  Noisy() { std::printf("constructed\n"); }
  ~Noisy() { std::printf("static destructor\n"); }
};

Noisy g_noisy;

void Handler() { std::printf("atexit handler\n"); }

}  // namespace

int main() {
  std::atexit(Handler);
  std::printf("main returns\n");
  return 0;
}
