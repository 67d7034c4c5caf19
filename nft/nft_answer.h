// Reading the kernel's netlink answers: one datagram holds a run of
// messages, each checked against what is left of the datagram before any
// field is used. Nothing is overlaid on the bytes: fields are copied out.
#ifndef DROPMOAT_NFT_NFT_ANSWER_H_
#define DROPMOAT_NFT_NFT_ANSWER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nft/nft_messages.h"

struct NlAnswer {
  uint32_t seq;
  uint32_t pid;            // the port of the socket that asked: a notification's origin
  uint16_t type;           // NLMSG_ERROR, NLMSG_DONE or an nf_tables message type
  uint16_t flags;          // the header's: NLM_F_DUMP_INTR marks a dump the set changed under
  int error;               // NLMSG_ERROR: 0 for an acknowledgement, else the errno
  const uint8_t* payload;  // what follows the netlink header
  size_t payload_len;
};

enum NlRead {
  kNlAnswer,  // *A holds the next answer
  kNlEnd,     // the datagram is used up
  kNlBad,     // the rest of the datagram cannot be read; *WHY says why
};

// Takes the answer at *OFF of the datagram BUF[0..N) and moves *OFF past it.
NlRead NextAnswer(const uint8_t* buf, size_t n, size_t* off, NlAnswer* a, const char** why);

// One element of a set as a dump gives it.
struct NftElement {
  NftAddr addr;
  uint64_t timeout_ms;  // 0: none
  uint64_t expires_ms;  // what is left of the timeout
  bool interval_end;    // NFT_SET_ELEM_INTERVAL_END: the address after a network
  // The element's own counter, where its set keeps them: what the drop
  // rule dropped for it since it was added.
  bool counted;
  uint64_t packets;
  uint64_t bytes;
};

// Appends the elements of one dumped NEWSETELEM message to OUT. False, with
// *WHY, when the message is malformed; the elements before the fault stay.
bool ReadElements(const NlAnswer& a, std::vector<NftElement>* out, const char** why);

// The networks that the dumped elements ELS of one set hold, in address
// order. In an interval set (INTERVAL) each first element is paired with
// the end element after it, or reaches the top without one, and becomes
// the first element with its prefix_len (NftAddr); an interval that is no
// single network (one added by hand) gives the networks it is made of,
// each with the first element's times; an end element without a first one
// is passed over. The elements of a set that is no interval set are single
// addresses and stay as they are.
std::vector<NftElement> NftNetworks(std::vector<NftElement> els, bool interval);

// What one nf_tables notification names: the family and table of the
// object, and its name (a rule's: its chain's; an element's: its set's);
// NFT_MSG_NEWGEN, which ends
// the notifications of one change, names the process that made it.
struct NftNotice {
  int msg;          // NFT_MSG_*
  uint8_t family;   // NFPROTO_*
  std::string table;
  std::string name;
  uint32_t proc_pid;  // NFT_MSG_NEWGEN: 0 when not told
  std::string proc_name;
};

// Reads the notification A. False, with *WHY, when it is no nf_tables
// message or is malformed.
bool ReadNotice(const NlAnswer& a, NftNotice* n, const char** why);

#endif
