// The nf_tables requests of the set back-end, written as the kernel's batch
// messages. Everything lives in one table of ours, family inet: a set of
// IPv4 and a set of IPv6 addresses whose elements may carry a timeout, and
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

// The sequence numbers one batch takes.
constexpr uint32_t kSeqsPerBatch = 3;

// An element: an address of 4 (IPv4) or 16 (IPv6) bytes, network order.
// The writers below take no other length.
struct NftAddr {
  uint8_t len;
  uint8_t bytes[16];
};

// The set an address of this length goes into, or nullptr for no length
// but 4 and 16.
const char* NftSetFor(size_t len);

// Creates what is missing of the table, both sets and the chain, and puts
// the chain's two drop rules in place of whatever rules it holds, all in
// one transaction: nothing outside our table is touched, the elements of
// an existing set stay, and a restart never leaves the chain without its
// rules or with them twice. Its seven requests ask for acknowledgements;
// returns the sequence number after the last one it used.
uint32_t WriteSetUp(NetlinkWriter* w, uint32_t seq);
// Adds ADDR exclusively (EEXIST when it is there), with TIMEOUT_MS as its
// timeout, 0 for none.
void WriteAddElement(NetlinkWriter* w, uint32_t seq, const NftAddr& addr, uint64_t timeout_ms);
// One batch of COUNT exclusive adds of ADDRS[i] with the timeout
// TIMEOUTS_MS[i] (0: none), one message per element so that each gets an
// answer of its own: the adds take the sequence numbers SEQ + 1 to
// SEQ + COUNT in order. The kernel commits the batch only when every add
// succeeded: one refused add rolls back the others, though each of them was
// acknowledged. Returns the sequence number after the batch.
uint32_t WriteAddElements(NetlinkWriter* w, uint32_t seq, const NftAddr* addrs,
                          const uint64_t* timeouts_ms, size_t count);
// One batch of one message that adds the COUNT elements ADDRS[i], all of
// one length, to their set with the timeouts TIMEOUTS_MS[i] (0: none), not
// exclusively: bans put back in bulk, where an element that is there is no
// refusal. The message's one answer (sequence number SEQ + 1) is that of
// every element; the batch takes kSeqsPerBatch numbers.
void WriteAddElementList(NetlinkWriter* w, uint32_t seq, const NftAddr* addrs,
                         const uint64_t* timeouts_ms, size_t count);
void WriteDeleteElement(NetlinkWriter* w, uint32_t seq, const NftAddr& addr);
// Not batches: a query for one element (ENOENT when it is not there, or
// when its timeout ran out), a request for our table (ENOENT when it is
// missing) and a dump of every element of SET.
void WriteGetElement(NetlinkWriter* w, uint32_t seq, const NftAddr& addr);
void WriteGetTable(NetlinkWriter* w, uint32_t seq);
void WriteDumpElements(NetlinkWriter* w, uint32_t seq, const char* set);

#endif
