// The sysctl names the programs ask for. Go's runtime asks FreeBSD for
// hw.pagesize, kern.smp.maxcpus (by name2oid first) and hw.ncpu, NetBSD
// for hw.ncpuonline and hw.pagesize; the esbuild runs check those. The C
// libraries' uname() of both asks kern.ostype, kern.hostname,
// kern.osrelease, kern.version and hw.machine (neither kernel has a
// uname call of the current ABI); the probe asks those. The numbers:
// CTL_KERN 1, CTL_HW 6; KERN_OSTYPE 1, KERN_OSRELEASE 2, KERN_VERSION 4,
// KERN_HOSTNAME 10, KERN_OSRELDATE 24 (FreeBSD); HW_MACHINE 1, HW_NCPU 3,
// HW_PAGESIZE 7, HW_NCPUONLINE 16 (NetBSD) (FreeBSD's sysctl(3) and
// sys/sysctl.h, which NetBSD shares for these). name2oid is {0, 3}: the
// name in the new value, the oid out.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/bsdkernel/calls.h"

namespace bsdk {
namespace {

// Names known by name2oid, with the oid they are given here (under an
// unused top number, so that they cannot meet a real one).
struct Named {
  const char *name;
  int oid[3];
};
const Named kNamed[] = {
    {"kern.smp.maxcpus", {1, 0x7f00, 1}},
    {"kern.smp.cpus", {1, 0x7f00, 2}},
    {"kern.osreldate", {1, 24, 0}},
    {"hw.pagesize", {6, 7, 0}},
    {"hw.ncpu", {6, 3, 0}},
    {"kern.ostype", {1, 1, 0}},
    {"kern.osrelease", {1, 2, 0}},
    {"kern.version", {1, 4, 0}},
    {"kern.hostname", {1, 10, 0}},
    {"hw.machine", {6, 1, 0}},
};

int Cpus() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// The value of an oid, or false for an unknown one.
bool ValueOf(Thread &t, const std::vector<int> &oid, std::vector<uint8_t> *out) {
  Personality p = t.proc->personality;
  auto Int = [out](int v) {
    out->resize(4);
    memcpy(out->data(), &v, 4);
  };
  auto Str = [out](const std::string &s) { out->assign(s.begin(), s.end()), out->push_back(0); };
  if (oid.size() == 2 && oid[0] == 6) {
    if (oid[1] == 1) return Str("amd64"), true;
    if (oid[1] == 7) return Int(4096), true;
    if (oid[1] == 3 || (p == Personality::kNetBsd && oid[1] == 16)) return Int(Cpus()), true;
  }
  if (oid.size() == 2 && oid[0] == 1) {
    if (oid[1] == 1) return Str(p == Personality::kNetBsd ? "NetBSD" : "FreeBSD"), true;
    if (oid[1] == 2) return Str(p == Personality::kNetBsd ? "10.0" : "12.3-RELEASE"), true;
    if (oid[1] == 4)
      return Str(p == Personality::kNetBsd ? "NetBSD 10.0 (GENERIC) #0: the BSD test kernel\n"
                                           : "FreeBSD 12.3-RELEASE #0: the BSD test kernel\n"),
             true;
    if (oid[1] == 24 && p == Personality::kFreeBsd) return Int(static_cast<int>(t.proc->os_version ? t.proc->os_version : 1203000)), true;
    if (oid[1] == 10) {
      char host[256] = {};
      gethostname(host, sizeof host - 1);
      return Str(host), true;
    }
  }
  if (oid.size() == 3 && oid[0] == 1 && oid[1] == 0x7f00) {
    if (oid[2] == 1) return Int(256), true;
    if (oid[2] == 2) return Int(Cpus()), true;
  }
  return false;
}

}  // namespace

// __sysctl(name, namelen, oldp, oldlenp, newp, newlen).
Call Sysctl(Thread &t, const Args &a) {
  uint64_t namelen = a[1];
  if (namelen < 1 || namelen > 24) return Error(EINVAL);
  std::vector<int> oid(namelen);
  if (!ReadMem(t.tid, a[0], oid.data(), namelen * 4)) return Error(EFAULT);
  std::vector<uint8_t> value;
  if (oid.size() == 2 && oid[0] == 0 && oid[1] == 3) {
    std::string name(a[5] < 256 ? a[5] : 256, '\0');
    if (!ReadMem(t.tid, a[4], name.data(), name.size())) return Error(EFAULT);
    name.resize(strnlen(name.c_str(), name.size()));
    const Named *hit = nullptr;
    for (const Named &n : kNamed)
      if (name == n.name) hit = &n;
    if (!hit) {
      if (g_verbose) Log("%d: sysctl name %s unknown", t.tid, name.c_str());
      return Error(ENOENT);
    }
    int len = hit->oid[2] ? 3 : 2;
    value.resize(static_cast<size_t>(len) * 4);
    memcpy(value.data(), hit->oid, value.size());
  } else if (!ValueOf(t, oid, &value)) {
    if (g_verbose) {
      std::string s;
      for (int x : oid) s += std::to_string(x) + ".";
      Log("%d: sysctl %s unknown", t.tid, s.c_str());
    }
    return Error(ENOENT);
  }
  if (!a[3]) return Value(0);
  uint64_t room;
  if (!Read(t.tid, a[3], &room)) return Error(EFAULT);
  if (a[2]) {
    if (room < value.size()) return Error(ENOMEM);
    if (!WriteMem(t.tid, a[2], value.data(), value.size())) return Error(EFAULT);
  }
  uint64_t got = value.size();
  if (!Write(t.tid, a[3], got)) return Error(EFAULT);
  return Value(0);
}

}  // namespace bsdk
