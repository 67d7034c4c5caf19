// The nf_tables requests of the set back-end, written as the kernel's batch
// messages. Everything lives in one table of ours, family inet: a set of
// IPv4 and a set of IPv6 addresses, and one of IPv4 and one of IPv6
// networks (interval sets), whose elements may carry a timeout, and
// one base chain at prerouting with the raw priority, so a banned peer's
// packets are dropped before connection tracking sees them.
//
// A batch is begin, the request, end, with sequence numbers seq, seq + 1
// and seq + 2; the kernel answers with the number of the message it
// answers, so each answer names its batch.
#ifndef DROPMOAT_NFT_NFT_MESSAGES_H_
#define DROPMOAT_NFT_NFT_MESSAGES_H_

#include <cstddef>
#include <cstdint>

#include "nft/netlink_writer.h"

extern const char kNftTable[];    // "dropmoat"
extern const char kNftChain[];    // "prerouting"
extern const char kNftSet4[];     // "banned4"
extern const char kNftSet6[];     // "banned6"
extern const char kNftNets4[];    // "banned4net"
extern const char kNftNets6[];    // "banned6net"

// The sequence numbers one batch takes.
constexpr uint32_t kSeqsPerBatch = 3;

// An element: an address of 4 (IPv4) or 16 (IPv6) bytes, network order,
// and the prefix length of the network it begins, the bits below it clear.
// A prefix_len past the address's width (the default) is the address
// alone. The writers below take no other length.
//
// A single address is one element of the address set of its family. In
// the kernel's interval set of networks a network is two elements: its
// first address, which carries the timeout, and the address after its
// last, flagged NFT_SET_ELEM_INTERVAL_END; a network that reaches the top
// of the address space has no end element. (The address sets stay hash
// sets: an interval set's every transaction costs time in proportion to
// its size, which a burst of single addresses cannot afford.)
struct NftAddr {
  uint8_t len;
  uint8_t bytes[16];
  uint8_t prefix_len = 0xFF;
};

// The prefix length of A, at most its width in bits.
unsigned NftPrefixLen(const NftAddr& a);
// The interval end of A: the address after its last one; false when A
// reaches the top of the address space (no end element).
bool NftIntervalEnd(const NftAddr& a, NftAddr* end);

// The set an address of this length goes into, or nullptr for no length
// but 4 and 16; the set of networks of that length.
const char* NftSetFor(size_t len);
const char* NftNetsFor(size_t len);
// The set A goes into: its network set for a network, else its address set.
const char* NftSetOf(const NftAddr& a);

// The sets in the order the set-up makes them, and a bit of each for the
// sets made with counters (kNftCountAll: all four).
extern const char* const kNftSets[4];
constexpr unsigned kNftCountAll = 0xF;

// Creates what is missing of the table, the four sets and the chain, and
// puts the chain's four drop rules in place of whatever rules it holds,
// all in one transaction: nothing outside our table is touched, the
// elements of an existing set stay, and a restart never leaves the chain
// without its rules or with them twice. Its eleven requests, in this
// order, ask for acknowledgements: the table, the sets banned4, banned6,
// banned4net and banned6net, the chain, the old rules' removal, and the
// rules for each set in that order. Returns the sequence number after the
// last one it used.
//
// A set whose bit (1 << its index in kNftSets) is in COUNTED is declared
// with a counter: the kernel gives each element added to it a counter of
// its own, of the packets and bytes that the drop rule dropped for it. The
// kernel refuses (EEXIST) the declaration of a set that exists with
// another one, so an older set without counters is declared as it is.
uint32_t WriteSetUp(NetlinkWriter* w, uint32_t seq, unsigned counted = kNftCountAll);
constexpr uint32_t kSetUpRequests = 11;
// The index in the set-up's requests of the set kNftSets[I].
constexpr uint32_t SetUpStepOfSet(unsigned i) { return 1 + i; }
// Adds ADDR exclusively (EEXIST when it is there), with TIMEOUT_MS as its
// timeout, 0 for none.
void WriteAddElement(NetlinkWriter* w, uint32_t seq, const NftAddr& addr, uint64_t timeout_ms);
// One batch of COUNT exclusive adds of ADDRS[i] with the timeout
// TIMEOUTS_MS[i] (0: none), one message per element so that a refusal
// names its element: the adds take the sequence numbers SEQ + 1 to
// SEQ + COUNT in order. Only the last asks for an acknowledgement: the
// kernel answers the others only when it refuses them, and every answer
// before the last one's (NftExchangeQuiet). The kernel commits the batch
// only when every add succeeded: one refused add rolls back the others.
// Returns the sequence number after the batch.
uint32_t WriteAddElements(NetlinkWriter* w, uint32_t seq, const NftAddr* addrs,
                          const uint64_t* timeouts_ms, size_t count);
// One batch of one message that adds the COUNT elements ADDRS[i], all of
// one set (NftSetOf: one length, all addresses or all networks), to it with the timeouts TIMEOUTS_MS[i] (0: none), not
// exclusively: bans put back in bulk, where an element that is there is no
// refusal. The message's one answer (sequence number SEQ + 1) is that of
// every element; the batch takes kSeqsPerBatch numbers.
void WriteAddElementList(NetlinkWriter* w, uint32_t seq, const NftAddr* addrs,
                         const uint64_t* timeouts_ms, size_t count);
void WriteDeleteElement(NetlinkWriter* w, uint32_t seq, const NftAddr& addr);
// One batch that deletes the networks INSIDE[0..COUNT) and adds NET, which
// holds them, exclusively with TIMEOUT_MS: COUNT + 1 requests from SEQ + 1
// on, the add last. Returns the sequence number after the batch.
uint32_t WriteReplaceElements(NetlinkWriter* w, uint32_t seq, const NftAddr* inside, size_t count,
                              const NftAddr& net, uint64_t timeout_ms);
// Not batches: a query for one element (ENOENT when it is not there, or
// when its timeout ran out; for an address inside a network the kernel
// answers with the network's first element), a request for our table
// (ENOENT when it is missing) and a dump of every element of SET.
// SET: the set asked, by default NftSetOf(ADDR).
void WriteGetElement(NetlinkWriter* w, uint32_t seq, const NftAddr& addr,
                     const char* set = nullptr);
void WriteGetTable(NetlinkWriter* w, uint32_t seq);
void WriteDumpElements(NetlinkWriter* w, uint32_t seq, const char* set);

#endif
