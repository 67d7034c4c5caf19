// Thread-local storage with initialised and zero-filled parts, in the main
// thread and in a second one: the C library sets it up from PT_TLS, which it
// finds through the program headers that the loader hands over.
#include <cstdio>
#include <thread>

namespace {

thread_local int t_init = 42;
thread_local long t_zero[64];

int Sum() {
  long s = 0;
  for (long v : t_zero) s += v;
  return static_cast<int>(s);
}

}  // namespace

int main() {
  int main_init = t_init, main_zero = Sum();
  t_init = 7;
  t_zero[5] = 9;
  int other_init = -1, other_zero = -1;
  std::thread th([&] {
    other_init = t_init;
    other_zero = Sum();
  });
  th.join();
  std::printf("tls main %d %d other %d %d after %d %d\n", main_init, main_zero, other_init,
              other_zero, t_init, Sum());
  return 0;
}
