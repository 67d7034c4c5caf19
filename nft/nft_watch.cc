/*
 * Listens on a netfilter netlink socket and boils the kernel's notifications down to an NftDamage.
 * NftWatchOpen sets up the socket, NftWatchRead drains it, and AddDamage walks the messages of
 * each datagram. Chain and rule losses are first tallied per change and reach the flags through
 * EndOfChange, at the NFT_MSG_NEWGEN or when the queue runs empty. The tallies live in NftDamage,
 * so a change may span several datagrams.
 */
#include "nft/nft_watch.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "nft/nft_answer.h"
#include "nft/nft_messages.h"

namespace {

// Keeps a datagram unless its first message came through the port OWN.
// The kernel puts the notifications of one change, and only those, in a
// datagram, so the first message's port is that of all of them. (A
// socket filter loads a word as big-endian, hence ntohl.)
bool LeaveOutOwn(int fd, uint32_t own) {
  // A match falls through to the return of 0, which drops the datagram; otherwise that return is
  // skipped and the whole datagram is kept. On a little-endian machine port 0x1092 lies in memory
  // as 92 10 00 00 and loads as 0x92100000, which is ntohl(0x1092).
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 12),  // nlmsghdr.nlmsg_pid
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(own), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
  };
  struct sock_fprog prog = {sizeof(code) / sizeof(code[0]), code};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof(prog)) == 0;
}

}  // namespace

uint32_t NftPortId(int fd) {
  struct sockaddr_nl self = {};
  socklen_t len = sizeof(self);
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&self), &len) != 0) return 0;
  return self.nl_pid;
}

int NftWatchOpen(uint32_t own) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_NETFILTER);
  if (fd == -1) return -1;
  struct sockaddr_nl self = {};
  self.nl_family = AF_NETLINK;
  int group = NFNLGRP_NFTABLES;
  // Room for what another program's large change tells (a ruleset loaded
  // whole); beyond it the kernel drops, and the reader learns so.
  int size = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  // The filter is attached before the group is joined, so no notification can be queued
  // unfiltered.
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&self), sizeof(self)) != 0 ||
      !LeaveOutOwn(fd, own) ||
      setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof(group)) != 0) {
    // close may overwrite errno, which the caller is promised.
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

void EndOfChange(NftDamage* d) {
  // Only a net loss counts: three rules deleted and three added leave 0, three deleted and two
  // added leave 1 and raise the flag. A raised flag stays up, while the tallies restart for the
  // next change.
  d->rules = d->rules || d->rules_gone > 0;
  d->chain = d->chain || d->chain_gone;
  d->rules_gone = 0;
  d->chain_gone = false;
}

void AddDamage(const uint8_t* buf, size_t n, uint32_t own, NftDamage* d, NftComplaint complain) {
  size_t off = 0;
  NlAnswer a;
  const char* why = "";
  NlRead r;
  while ((r = NextAnswer(buf, n, &off, &a, &why)) == kNlAnswer) {
    if (a.pid == own && own != 0) continue;
    NftNotice notice;
    if (!ReadNotice(a, &notice, &why)) {
      complain(why, a.seq);
      continue;
    }
    if (notice.msg == NFT_MSG_NEWGEN) {
      if (d->change_start < d->elements.size()) {
        // Who made the change is learnt only from its closing message, so the elements gathered
        // since change_start get their pid here.
        for (size_t i = d->change_start; i < d->elements.size(); ++i) {
          d->elements[i].pid = notice.proc_pid;
        }
        if (!*d->NameOf(notice.proc_pid)) d->procs.emplace_back(notice.proc_pid, notice.proc_name);
        d->change_start = d->elements.size();
      }
      EndOfChange(d);
      // This has to follow EndOfChange, because Any does not look at the tallies. The first
      // nonzero pid is kept.
      if (d->Any() && d->pid == 0) {
        d->pid = notice.proc_pid;
        d->proc = notice.proc_name;
      }
      continue;
    }
    if (notice.family != NFPROTO_INET || notice.table != kNftTable) continue;
    bool ours = notice.name == kNftChain;
    switch (notice.msg) {
      case NFT_MSG_DELTABLE: d->table = true; break;
      case NFT_MSG_DELCHAIN: d->chain_gone = d->chain_gone || ours; break;
      // Our chain made again within the same change cancels its deletion.
      case NFT_MSG_NEWCHAIN: d->chain_gone = d->chain_gone && !ours; break;
      case NFT_MSG_DELRULE: d->rules_gone += ours; break;
      case NFT_MSG_NEWRULE: d->rules_gone -= ours; break;
      case NFT_MSG_DELSET:
        d->set4 = d->set4 || notice.name == kNftSet4 || notice.name == kNftNets4;
        d->set6 = d->set6 || notice.name == kNftSet6 || notice.name == kNftNets6;
        break;
      case NFT_MSG_NEWSETELEM:
      case NFT_MSG_DELSETELEM:
        if (notice.name == kNftSet4 || notice.name == kNftSet6) {
          std::vector<NftElement> els;
          // A complaint does not stop the loop below: whatever els holds by then is still
          // recorded.
          if (!ReadElements(a, &els, &why)) complain(why, a.seq);
          for (const NftElement& e : els) {
            d->elements.push_back({notice.msg == NFT_MSG_NEWSETELEM, e});
          }
        }
        break;
      default: break;
    }
  }
  if (r == kNlBad) complain(why, 0);
}

bool NftWatchRead(int fd, uint32_t own, std::vector<uint8_t>* buf, NftDamage* d,
                  NftComplaint complain) {
  if (buf->size() < 65536) buf->resize(65536);
  for (;;) {
    struct sockaddr_nl from = {};
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(fd, buf->data(), buf->size(), MSG_DONTWAIT,
                         reinterpret_cast<struct sockaddr*>(&from), &len);
    if (n == -1 && errno == EINTR) continue;
    if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A change whose end is not queued yet counts as far as it went.
      EndOfChange(d);
      return true;
    }
    // The loss is noted and reading goes on, since notifications may still be queued.
    if (n == -1 && errno == ENOBUFS) {
      d->lost = true;
      continue;
    }
    if (n == -1) return false;
    if (from.nl_pid != 0) continue;  // only the kernel tells
    AddDamage(buf->data(), static_cast<size_t>(n), own, d, complain);
  }
}
