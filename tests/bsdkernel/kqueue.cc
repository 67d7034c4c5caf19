// kqueue and kevent on a Linux epoll instance. The epoll fd is the kqueue's
// number, so the program sees one descriptor as on a BSD; the filters and
// their user data live here. EVFILT_READ/EVFILT_WRITE become EPOLLIN and
// EPOLLOUT of the descriptor (edge-triggered for EV_CLEAR, as Go asks);
// EVFILT_USER events share one eventfd, registered edge-triggered, so that
// every NOTE_TRIGGER's write wakes a waiter once.
//
// struct kevent: FreeBSD 12+ (kevent 560) ident 0, filter 8 (int16),
// flags 10 (uint16), fflags 12, data 16, udata 24, ext[4] 32: 64 bytes;
// FreeBSD 11's (363) the same without ext: 32 bytes; NetBSD (__kevent50
// 435) ident 0, filter 8 (uint32), flags 12 (uint32), fflags 16, data 24,
// udata 32: 40 bytes. Filters: FreeBSD READ -1, WRITE -2, USER -11; NetBSD
// 0, 1, 8. Flags EV_ADD 1, EV_DELETE 2, EV_ENABLE 4, EV_DISABLE 8,
// EV_ONESHOT 0x10, EV_CLEAR 0x20, EV_ERROR 0x4000, EV_EOF 0x8000; fflags
// NOTE_TRIGGER 0x1000000. (FreeBSD's kqueue(2), sys/event.h; Go's
// runtime/defs_*_amd64.go. The esbuild 0.14.54 run checks the FreeBSD 11
// form for real; the others rest on the headers.)
#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/syscall.h>

#include "tests/bsdkernel/calls.h"

namespace bsdk {
namespace {

constexpr uint64_t kUserKey = uint64_t{1} << 40;
constexpr uint32_t kEvAdd = 1, kEvDelete = 2, kEvEnable = 4, kEvDisable = 8, kEvOneshot = 0x10, kEvClear = 0x20,
                   kEvDispatch = 0x80, kEvEof = 0x8000;
constexpr uint32_t kNoteTrigger = 0x1000000;

struct Layout {
  size_t size;
  bool wide_filter;  // NetBSD: filter and flags are 32 bits
  int read, write, user;
};

Layout LayoutFor(Personality p, bool old) {
  if (p == Personality::kNetBsd) return {40, true, 0, 1, 8};
  return {old ? size_t{32} : size_t{64}, false, -1, -2, -11};
}

struct Kev {
  uint64_t ident = 0;
  int filter = 0;
  uint32_t flags = 0, fflags = 0;
  int64_t data = 0;
  uint64_t udata = 0;
};

Kev Decode(const Layout &l, const uint8_t *b) {
  Kev k;
  memcpy(&k.ident, b, 8);
  if (l.wide_filter) {
    uint32_t f;
    memcpy(&f, b + 8, 4);
    k.filter = static_cast<int>(f);
    memcpy(&k.flags, b + 12, 4);
    memcpy(&k.fflags, b + 16, 4);
    memcpy(&k.data, b + 24, 8);
    memcpy(&k.udata, b + 32, 8);
  } else {
    int16_t f;
    uint16_t fl;
    memcpy(&f, b + 8, 2);
    memcpy(&fl, b + 10, 2);
    k.filter = f;
    k.flags = fl;
    memcpy(&k.fflags, b + 12, 4);
    memcpy(&k.data, b + 16, 8);
    memcpy(&k.udata, b + 24, 8);
  }
  return k;
}

void Encode(const Layout &l, const Kev &k, uint8_t *b) {
  memset(b, 0, l.size);
  memcpy(b, &k.ident, 8);
  if (l.wide_filter) {
    uint32_t f = static_cast<uint32_t>(k.filter);
    memcpy(b + 8, &f, 4);
    memcpy(b + 12, &k.flags, 4);
    memcpy(b + 16, &k.fflags, 4);
    memcpy(b + 24, &k.data, 8);
    memcpy(b + 32, &k.udata, 8);
  } else {
    int16_t f = static_cast<int16_t>(k.filter);
    uint16_t fl = static_cast<uint16_t>(k.flags);
    memcpy(b + 8, &f, 2);
    memcpy(b + 10, &fl, 2);
    memcpy(b + 12, &k.fflags, 4);
    memcpy(b + 16, &k.data, 8);
    memcpy(b + 24, &k.udata, 8);
  }
}

// epoll_event is packed on x86-64: events 0, data 4; 12 bytes.
void PutEpollEvent(Thread &t, uint64_t at, uint32_t events, uint64_t data) {
  uint8_t b[12];
  memcpy(b, &events, 4);
  memcpy(b + 4, &data, 8);
  WriteMem(t.tid, at, b, sizeof b);
}

uint32_t EpollEvents(const KqFd &f) {
  uint32_t ev = 0;
  if (f.read) ev |= EPOLLIN | EPOLLRDHUP;
  if (f.write) ev |= EPOLLOUT;
  if (ev && ((f.read && (f.flags_read & kEvClear)) || (f.write && (f.flags_write & kEvClear)))) ev |= EPOLLET;
  // EV_ONESHOT and EV_DISPATCH: epoll disarms the descriptor after one
  // event (for both filters of it at once); the next change re-arms it.
  uint32_t once = kEvOneshot | kEvDispatch;
  if (ev && ((f.read && (f.flags_read & once)) || (f.write && (f.flags_write & once)))) ev |= EPOLLONESHOT;
  return ev;
}

// The epoll_ctl step that brings fd's registration in line with what the
// program asked for; its done handles a registration the translator did
// not know about (EEXIST, ENOENT) and files epoll refuses (EPERM).
Step CtlStep(int kq, int fd, int op, uint64_t event_at) {
  Step s;
  s.nr = SYS_epoll_ctl;
  s.a[0] = static_cast<uint64_t>(kq);
  s.a[1] = static_cast<uint64_t>(op);
  s.a[2] = static_cast<uint64_t>(fd);
  s.a[3] = event_at;
  s.done = [kq, fd, op, event_at](Thread &t, int64_t ret, Call &c) {
    auto it = t.proc->kqueues.find(kq);
    if (it == t.proc->kqueues.end()) return;
    KqFd &f = it->second.fds[fd];
    if (ret == 0) {
      f.in_epoll = op != EPOLL_CTL_DEL;
      return;
    }
    if (ret == -EEXIST && op == EPOLL_CTL_ADD) {
      f.in_epoll = true;
      c.steps.push_back(CtlStep(kq, fd, EPOLL_CTL_MOD, event_at));
    } else if (ret == -ENOENT && op == EPOLL_CTL_MOD) {
      f.in_epoll = false;
      c.steps.push_back(CtlStep(kq, fd, EPOLL_CTL_ADD, event_at));
    } else if (ret == -ENOENT && op == EPOLL_CTL_DEL) {
      f.in_epoll = false;
    } else if (ret == -EPERM) {
      f.always_ready = true;
    } else if (c.result == 0) {
      c.result = ret;  // the first failed change fails the call
      c.run_linux = false;
    }
  };
  return s;
}

// Where a kevent call keeps its Linux structures in the scratch buffer.
constexpr uint64_t kCtlEvents = 0, kZeroTime = 4096, kOne = 4112, kWaitEvents = 8192;
constexpr int kMaxChanges = 256, kMaxWait = 4000;

}  // namespace

Call KqueueCreate(Thread &t) {
  Call c = Value(0);
  Step create;
  create.nr = SYS_epoll_create1;
  create.a[0] = EPOLL_CLOEXEC;
  create.done = [](Thread &, int64_t ret, Call &call) {
    call.result = ret;
    if (ret < 0) call.steps.resize(1);
    else call.steps[2].a[0] = static_cast<uint64_t>(ret);
  };
  Step efd;
  efd.nr = SYS_eventfd2;
  efd.a[1] = 0x80800;  // EFD_NONBLOCK | EFD_CLOEXEC
  efd.done = [](Thread &th, int64_t ret, Call &call) {
    if (ret < 0) {
      call.result = ret;
      call.steps.resize(2);
      return;
    }
    Kqueue &k = th.proc->kqueues[static_cast<int>(call.result)];
    k = Kqueue{};
    k.eventfd = static_cast<int>(ret);
    call.steps[2].a[2] = static_cast<uint64_t>(ret);
  };
  Step add;
  add.nr = SYS_epoll_ctl;
  add.a[1] = EPOLL_CTL_ADD;
  add.a[3] = SlotBuffer(t);
  PutEpollEvent(t, add.a[3], EPOLLIN | EPOLLET, kUserKey);
  c.steps = {create, efd, add};
  return c;
}

Call Kevent(Thread &t, const Args &a, bool old) {
  int kq = a.Int(0);
  auto it = t.proc->kqueues.find(kq);
  if (it == t.proc->kqueues.end()) return Error(EBADF);
  Kqueue &k = it->second;
  Layout l = LayoutFor(t.proc->personality, old);
  int nchanges = a.Int(2), nevents = a.Int(4);
  if (nchanges < 0 || nevents < 0 || nchanges > kMaxChanges) return Error(EINVAL);
  std::vector<uint8_t> changes(static_cast<size_t>(nchanges) * l.size);
  if (!ReadMem(t.tid, a[1], changes.data(), changes.size())) return Error(EFAULT);
  uint64_t buf = SlotBuffer(t);
  Call c = Value(0);
  std::vector<int> dirty;
  bool trigger = false;
  for (int i = 0; i < nchanges; i++) {
    Kev e = Decode(l, &changes[static_cast<size_t>(i) * l.size]);
    if (e.filter == l.read || e.filter == l.write) {
      int fd = static_cast<int>(e.ident);
      KqFd &f = k.fds[fd];
      bool rd = e.filter == l.read;
      bool &on = rd ? f.read : f.write;
      if (e.flags & kEvAdd) {
        on = true;
        (rd ? f.udata_read : f.udata_write) = e.udata;
        (rd ? f.flags_read : f.flags_write) = e.flags & ~(kEvAdd | kEvEnable);
      }
      if (e.flags & kEvEnable) on = true;
      if (e.flags & (kEvDelete | kEvDisable)) on = false;
      bool seen = false;
      for (int d : dirty) seen = seen || d == fd;
      if (!seen) dirty.push_back(fd);
    } else if (e.filter == l.user) {
      if (e.flags & kEvAdd) {
        KqUser &u = k.users[e.ident];
        u.udata = e.udata;
        u.flags = e.flags & ~kEvAdd;
        u.fflags = e.fflags & 0xffffff;
      }
      auto u = k.users.find(e.ident);
      if (u == k.users.end()) return Error(ENOENT);
      if (e.fflags & kNoteTrigger) {
        u->second.triggered = true;
        trigger = true;
      }
      if (e.flags & kEvDelete) k.users.erase(u);
    } else {
      return Error(EINVAL);
    }
  }
  int n = 0;
  for (int fd : dirty) {
    KqFd &f = k.fds[fd];
    uint32_t ev = EpollEvents(f);
    uint64_t at = buf + kCtlEvents + 12 * static_cast<uint64_t>(n++);
    if (!ev) {
      f.always_ready = false;
      if (f.in_epoll) c.steps.push_back(CtlStep(kq, fd, EPOLL_CTL_DEL, at));
      continue;
    }
    if (f.always_ready) continue;
    PutEpollEvent(t, at, ev, static_cast<uint64_t>(fd));
    c.steps.push_back(CtlStep(kq, fd, f.in_epoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, at));
  }
  if (trigger) {
    Write(t.tid, buf + kOne, uint64_t{1});
    Step w;
    w.nr = SYS_write;
    w.a[0] = static_cast<uint64_t>(k.eventfd);
    w.a[1] = buf + kOne;
    w.a[2] = 8;
    c.steps.push_back(w);
  }
  if (nevents == 0) return c;
  bool ready = false;
  for (auto &[fd, f] : k.fds) ready = ready || (f.always_ready && (f.read || f.write));
  for (auto &[id, u] : k.users) ready = ready || u.triggered;
  uint64_t timeout = a[5];
  if (ready) {
    uint64_t zero[2] = {0, 0};
    WriteMem(t.tid, buf + kZeroTime, zero, sizeof zero);
    timeout = buf + kZeroTime;
  }
  int most = nevents / 2 > 0 ? nevents / 2 : 1;
  if (most > kMaxWait) most = kMaxWait;
  c.run_linux = true;
  c.nr = SYS_epoll_pwait2;
  c.a[0] = static_cast<uint64_t>(kq);
  c.a[1] = buf + kWaitEvents;
  c.a[2] = static_cast<uint64_t>(most);
  c.a[3] = timeout;
  c.a[4] = 0;
  c.a[5] = 8;
  uint64_t user_events = a[3];
  c.post = [kq, l, user_events, nevents, buf](Thread &th, int64_t ret) -> int64_t {
    if (ret < 0) return ret;
    auto kit = th.proc->kqueues.find(kq);
    if (kit == th.proc->kqueues.end()) return -EBADF;
    Kqueue &q = kit->second;
    std::vector<uint8_t> got(static_cast<size_t>(ret) * 12);
    if (!ReadMem(th.tid, buf + kWaitEvents, got.data(), got.size())) return -EFAULT;
    std::vector<Kev> out;
    auto Fd = [&](int fd, KqFd &f, uint32_t events) {
      uint32_t eof = (events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) ? kEvEof : 0;
      if (f.read && (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP | EPOLLERR))) {
        out.push_back({static_cast<uint64_t>(fd), l.read, f.flags_read | eof, 0, 0, f.udata_read});
        if (f.flags_read & kEvOneshot) f.read = false;
      }
      if (f.write && (events & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
        out.push_back({static_cast<uint64_t>(fd), l.write, f.flags_write | eof, 0, 0, f.udata_write});
        if (f.flags_write & kEvOneshot) f.write = false;
      }
    };
    for (int64_t i = 0; i < ret; i++) {
      uint32_t events;
      uint64_t data;
      memcpy(&events, &got[static_cast<size_t>(i) * 12], 4);
      memcpy(&data, &got[static_cast<size_t>(i) * 12 + 4], 8);
      if (data == kUserKey) continue;
      auto f = q.fds.find(static_cast<int>(data));
      if (f != q.fds.end()) Fd(f->first, f->second, events);
    }
    for (auto &[fd, f] : q.fds)
      if (f.always_ready) Fd(fd, f, EPOLLIN | EPOLLOUT);
    for (auto &[id, u] : q.users) {
      if (!u.triggered) continue;
      out.push_back({id, l.user, u.flags, u.fflags, 0, u.udata});
      if (u.flags & kEvClear) u.triggered = false;
    }
    if (out.size() > static_cast<size_t>(nevents)) out.resize(static_cast<size_t>(nevents));
    std::vector<uint8_t> b(out.size() * l.size);
    for (size_t i = 0; i < out.size(); i++) Encode(l, out[i], &b[i * l.size]);
    if (!WriteMem(th.tid, user_events, b.data(), b.size())) return -EFAULT;
    return static_cast<int64_t>(out.size());
  };
  return c;
}

Call CloseFd(Thread &t, uint64_t fd) {
  Call c = Linux(SYS_close, fd);
  t.proc->route_sockets.erase(static_cast<int>(fd));
  auto it = t.proc->kqueues.find(static_cast<int>(fd));
  if (it == t.proc->kqueues.end()) return c;
  Step s;
  s.nr = SYS_close;
  s.a[0] = static_cast<uint64_t>(it->second.eventfd);
  c.steps.push_back(s);
  t.proc->kqueues.erase(it);
  return c;
}

}  // namespace bsdk
