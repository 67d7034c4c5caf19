#include "nft/nft_socket.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Room for the largest datagram the kernel sends us: a dump part is at most
// a page or so, acknowledgements are capped to their header.
constexpr size_t kReceiveSize = 65536;

struct sockaddr_nl KernelAddress() {
  struct sockaddr_nl a = {};
  a.nl_family = AF_NETLINK;
  return a;
}

// One datagram from the kernel into s->in. Returns its length, 0 when none
// is queued (or, when WAIT_MS >= 0, none came within it), -1 with errno.
// Datagrams from anyone but the kernel are dropped.
ssize_t Receive(NftSocket* s, int wait_ms, NftComplaint complain) {
  for (;;) {
    if (wait_ms >= 0) {
      struct pollfd pfd = {s->fd, POLLIN, 0};
      int rc = poll(&pfd, 1, wait_ms);
      if (rc == -1 && errno == EINTR) continue;
      if (rc <= 0) return rc;
    }
    struct sockaddr_nl from = {};
    struct iovec iov = {s->in.data(), s->in.size()};
    struct msghdr m = {};
    m.msg_name = &from;
    m.msg_namelen = sizeof(from);
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    ssize_t n = recvmsg(s->fd, &m, MSG_DONTWAIT);
    if (n == -1 && errno == EINTR) continue;
    if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n == -1) return -1;
    if (from.nl_pid != 0) {
      complain("a datagram from a process, not the kernel", 0);
      continue;
    }
    if (m.msg_flags & MSG_TRUNC) complain("a datagram cut short", 0);
    return n;
  }
}

bool Send(NftSocket* s) {
  struct sockaddr_nl to = KernelAddress();
  for (;;) {
    ssize_t n = sendto(s->fd, s->out.data(), s->out.size(), 0,
                       reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
    if (n == -1 && errno == EINTR) continue;
    if (n == -1) return false;
    if (static_cast<size_t>(n) != s->out.size()) {
      errno = EMSGSIZE;
      return false;
    }
    return true;
  }
}

}  // namespace

bool NftOpen(NftSocket* s) {
  s->fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_NETFILTER);
  if (s->fd == -1) return false;
  // Error answers carry only the header of the message they answer, not
  // the whole request again.
  int one = 1;
  setsockopt(s->fd, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof(one));
  struct sockaddr_nl self = KernelAddress();
  if (bind(s->fd, reinterpret_cast<struct sockaddr*>(&self), sizeof(self)) != 0) {
    int err = errno;
    close(s->fd);
    s->fd = -1;
    errno = err;
    return false;
  }
  s->in.resize(kReceiveSize);
  return true;
}

uint32_t NftTakeSeqs(NftSocket* s, uint32_t count) {
  uint32_t first = s->seq;
  s->seq += count;
  return first;
}

void TakeAnswers(const uint8_t* buf, size_t n, uint32_t begin, uint32_t count, int* errors,
                 NftComplaint complain) {
  const uint32_t first = begin + 1, end = begin + count + 1;
  size_t off = 0;
  NlAnswer a;
  const char* why = "";
  NlRead r;
  while ((r = NextAnswer(buf, n, &off, &a, &why)) == kNlAnswer) {
    bool ours = a.seq - first < count;  // unsigned: also right across a wrap
    if (a.type != NLMSG_ERROR) {
      // What a request for an object sends before its acknowledgement.
      if (!ours) complain("an answer to a message never sent", a.seq);
    } else if (ours) {
      int* slot = &errors[a.seq - first];
      if (*slot != kNftNoAnswer) {
        complain("a second answer to one message", a.seq);
      } else {
        *slot = a.error;
      }
    } else if ((a.seq == begin || a.seq == end) && a.error && count) {
      for (uint32_t i = 0; i < count; ++i) {
        if (errors[i] == kNftNoAnswer) errors[i] = a.error;
      }
    } else {
      complain("an answer to a message never sent", a.seq);
    }
  }
  if (r == kNlBad) complain(why, 0);
}

bool NftExchange(NftSocket* s, uint32_t begin, uint32_t count, int* errors,
                 NftComplaint complain) {
  if (!Send(s)) return false;
  for (uint32_t i = 0; i < count; ++i) errors[i] = kNftNoAnswer;
  uint32_t answered = 0;
  bool overrun = false;
  while (answered < count) {
    ssize_t n = Receive(s, -1, complain);
    if (n == 0) return true;
    if (n == -1 && errno == ENOBUFS && !overrun) {
      // Answers were dropped for want of room; those queued before the
      // overflow are still there, behind the error. What was dropped stays
      // unanswered.
      overrun = true;
      complain("answers lost: the receive queue was full", 0);
      continue;
    }
    if (n == -1) {
      complain(errno == ENOBUFS ? "answers lost: the receive queue was full"
                                : "a failed receive", 0);
      return true;
    }
    TakeAnswers(s->in.data(), static_cast<size_t>(n), begin, count, errors, complain);
    answered = 0;
    for (uint32_t i = 0; i < count; ++i) answered += errors[i] != kNftNoAnswer;
  }
  return true;
}

bool NftAsk(NftSocket* s, uint32_t seq, int* error, NftComplaint complain) {
  // The numbers of a batch around it: the one before stands for its begin.
  return NftExchange(s, seq - 1, 1, error, complain);
}

int NftDumpElements(NftSocket* s, uint32_t seq, int timeout_ms, std::vector<NftElement>* out,
                    NftComplaint complain) {
  if (!Send(s)) return -1;
  bool interrupted = false;
  for (;;) {
    ssize_t n = Receive(s, timeout_ms, complain);
    if (n == -1) return -1;
    if (n == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    size_t off = 0;
    NlAnswer a;
    const char* why = "";
    NlRead r;
    while ((r = NextAnswer(s->in.data(), static_cast<size_t>(n), &off, &a, &why)) == kNlAnswer) {
      if (a.seq != seq) {
        complain("an answer to a message never sent", a.seq);
        continue;
      }
      if (a.flags & NLM_F_DUMP_INTR) interrupted = true;
      if (a.type == NLMSG_DONE) {
        // A dump that failed part way says so in its end message.
        if (a.payload_len >= 4) {
          int32_t code;
          memcpy(&code, a.payload, sizeof(code));
          if (code < 0 && code >= -4095) return -code;
        }
        return interrupted ? kNftDumpInterrupted : 0;
      } else if (a.type == NLMSG_ERROR) {
        if (a.error) return a.error;
      } else if (!ReadElements(a, out, &why)) {
        complain(why, a.seq);
      }
    }
    if (r == kNlBad) {
      complain(why, 0);
      errno = EPROTO;
      return -1;
    }
  }
}

int NftGetElement(NftSocket* s, uint32_t seq, NftElement* found, NftComplaint complain) {
  if (!Send(s)) return -1;
  std::vector<NftElement> els;
  for (;;) {
    ssize_t n = Receive(s, -1, complain);
    if (n <= 0) return kNftNoAnswer;
    size_t off = 0;
    NlAnswer a;
    const char* why = "";
    NlRead r;
    while ((r = NextAnswer(s->in.data(), static_cast<size_t>(n), &off, &a, &why)) == kNlAnswer) {
      if (a.seq != seq) {
        complain("an answer to a message never sent", a.seq);
      } else if (a.type == NLMSG_ERROR) {
        if (a.error) return a.error;
        if (els.empty()) return kNftNoAnswer;
        *found = els[0];
        return 0;
      } else if (!ReadElements(a, &els, &why)) {
        complain(why, a.seq);
      }
    }
    if (r == kNlBad) complain(why, 0);
  }
}
