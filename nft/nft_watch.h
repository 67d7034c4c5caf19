// Watching our own table: the kernel tells every change to nf_tables to
// the netlink sockets subscribed to its group, each change with the port
// of the socket that asked for it. What other programs removed from our
// table (a chain deleted, its rules flushed, a set or the whole table
// deleted) is what the set back-end has to put back; its own changes, which
// also flush and replace the chain's rules, are left out by the kernel
// before they are ever queued, so a repair never answers itself.
#ifndef DROPMOAT_NFT_NFT_WATCH_H_
#define DROPMOAT_NFT_NFT_WATCH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nft/nft_messages.h"
#include "nft/nft_socket.h"

struct NftDamage {
  bool table = false;  // the table was deleted
  bool chain = false;  // our chain was deleted
  bool rules = false;  // a rule of our chain was deleted
  bool set4 = false;   // a set was deleted (its elements with it)
  bool set6 = false;
  bool lost = false;   // notifications were dropped: anything may be missing
  // Elements that others added to our sets (another instance during a
  // takeover, nft add element) or deleted from them (an unban, nft delete
  // element, nft flush set), in the order told: no damage, but the record
  // of bans keeps them.
  struct Element {
    bool added;
    NftElement e;
    uint32_t pid = 0;  // who did it, when the kernel said (NameOf has the name)
  };
  std::vector<Element> elements;
  // The name of each process that changed elements, by pid; and where the
  // elements of the change being read begin.
  std::vector<std::pair<uint32_t, std::string>> procs;
  size_t change_start = 0;
  const char* NameOf(uint32_t who) const {
    for (const auto& p : procs) {
      if (p.first == who) return p.second.c_str();
    }
    return "";
  }
  uint32_t pid = 0;    // who did it, when the kernel said
  std::string proc;
  // Within the change being read (up to its NFT_MSG_NEWGEN): the rules our
  // chain lost less those it got, and whether the chain is gone. A change
  // that puts back what it took (another instance's set-up, which flushes
  // and fills the chain, as during a takeover) takes nothing.
  int rules_gone = 0;
  bool chain_gone = false;

  bool Any() const { return table || chain || rules || set4 || set6 || lost; }
};

// The port the kernel gave the bound netlink socket FD, 0 when unknown.
uint32_t NftPortId(int fd);

// Opens a non-blocking socket subscribed to nf_tables' notifications,
// without those of the changes made through the port OWN (the daemon's
// request socket). -1 with errno when it cannot.
int NftWatchOpen(uint32_t own);

// Reads every queued notification into BUF and adds to *D what they say
// was removed from our table. False with errno when a read failed for
// another reason than lost notifications (ENOBUFS, which sets d->lost).
bool NftWatchRead(int fd, uint32_t own, std::vector<uint8_t>* buf, NftDamage* d,
                  NftComplaint complain);

// The reading of one datagram BUF[0..N) of notifications. A change is
// summed up when its NFT_MSG_NEWGEN comes, or by EndOfChange.
void AddDamage(const uint8_t* buf, size_t n, uint32_t own, NftDamage* d, NftComplaint complain);
// Sums up the change read so far into D's flags.
void EndOfChange(NftDamage* d);

#endif
