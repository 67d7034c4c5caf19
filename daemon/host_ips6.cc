#include "daemon/host_ips6.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "daemon/addr_list.h"
#include "daemon/host_ips_ifconf.h"
#include "daemon/log.h"
#include "sys/host.h"

Ip6* g_myips6;
bool g_myips6_owned;

namespace {

constexpr size_t kHexDigits = 32;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole file into a heap buffer; /proc files have no size to ask for.
char* ReadWholeFile(const char* path, size_t* len) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd == -1) return nullptr;
  size_t cap = 4096;
  size_t n = 0;
  char* buf = static_cast<char*>(malloc(cap));
  while (buf) {
    if (n == cap) {
      char* bigger = static_cast<char*>(realloc(buf, cap * 2));
      if (!bigger) {
        free(buf);
        buf = nullptr;
        break;
      }
      buf = bigger;
      cap *= 2;
    }
    ssize_t rc = read(fd, buf + n, cap - n);
    if (rc == 0) break;
    if (rc == -1) {
      if (errno == EINTR) continue;
      free(buf);
      buf = nullptr;
      break;
    }
    n += static_cast<size_t>(rc);
  }
  SavedErrno saved;
  close(fd);
  *len = n;
  return buf;
}

// The BSDs and macOS list IPv6 addresses with the others in SIOCGIFCONF.
Ip6* GetBsdIps6() {
  size_t len = 0;
  unsigned char* buf = ReadHostIfconf(&len);
  if (!buf) return nullptr;
  auto* ips = static_cast<Ip6*>(malloc((len / kMinIfconfRecord + 1) * sizeof(Ip6)));
  if (ips) ips[WalkHostIfconf(CurrentHost(), buf, len, nullptr, ips).n6] = 0;
  SavedErrno saved;
  free(buf);
  return ips;
}

}  // namespace

size_t ParseIfInet6(const char* text, size_t len, Ip6* out) {
  size_t count = 0;
  size_t line = 0;
  while (line < len) {
    const char* nl = static_cast<const char*>(memchr(text + line, '\n', len - line));
    size_t end = nl ? static_cast<size_t>(nl - text) : len;
    if (end - line > kHexDigits && text[line + kHexDigits] == ' ') {
      Ip6 ip = 0;
      size_t i = 0;
      for (; i < kHexDigits; ++i) {
        int v = HexValue(text[line + i]);
        if (v < 0) break;
        ip = ip << 4 | static_cast<unsigned>(v);
      }
      if (i == kHexDigits && ip != 0) out[count++] = ip;
    }
    line = end + 1;
  }
  return count;
}

Ip6* GetHostIps6() {
  if (HostIsBsd(CurrentHost())) return GetBsdIps6();
  size_t len = 0;
  char* text = ReadWholeFile("/proc/net/if_inet6", &len);
  if (!text) {
    if (errno != ENOENT) return nullptr;
    errno = 0;
    return static_cast<Ip6*>(calloc(1, sizeof(Ip6)));
  }
  size_t lines = 1;
  for (size_t i = 0; i < len; ++i) lines += text[i] == '\n';
  auto* ips = static_cast<Ip6*>(malloc((lines + 1) * sizeof(Ip6)));
  if (ips) ips[ParseIfInet6(text, len, ips)] = 0;
  SavedErrno saved;
  free(text);
  return ips;
}

bool IsMyIp6(Ip6 ip) {
  for (const Ip6* p = g_myips6; p && *p; ++p) {
    if (*p == ip) return true;
  }
  return false;
}

void ListHostIps6Again() {
  Ip6* fresh = GetHostIps6();
  if (fresh) fresh = KeepOldAddrs(fresh, g_myips6);
  if (!fresh) {
    LOG("failed to get host IPv6 interface addresses: %s\n", strerror(errno));
    return;
  }
  // Only lists of GetHostIps6 are freed: the start-up's fallback is static.
  if (g_myips6_owned) free(g_myips6);
  g_myips6 = fresh;
  g_myips6_owned = true;
}
