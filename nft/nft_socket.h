// The netlink socket to nf_tables and the exchange of one batch.
//
// The kernel handles a batch inside our sendmsg and queues its answers on
// the socket before the call returns, so every answer to a batch can be
// read without blocking right after it was sent: what is not there then is
// not coming (a full receive queue drops answers, and the next read then
// says ENOBUFS). Answers that belong to nothing we wait for are reported
// and dropped; they never shift the answers that follow.
#ifndef DROPMOAT_NFT_NFT_SOCKET_H_
#define DROPMOAT_NFT_NFT_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nft/nft_answer.h"
#include "nft/netlink_writer.h"

struct NftSocket {
  int fd = -1;
  uint32_t seq = 0;  // the next sequence number to use
  NetlinkWriter out;
  std::vector<uint8_t> in;
};

// Told about an answer that fits nothing sent, or a datagram that cannot
// be read; SEQ is the answer's number, when it has one.
using NftComplaint = void (*)(const char* what, uint32_t seq);

// Opens the socket, non-blocking. False with errno on failure.
bool NftOpen(NftSocket* s);

// Reserves COUNT sequence numbers and returns the first.
uint32_t NftTakeSeqs(NftSocket* s, uint32_t count);

// What a message that the kernel did not answer gets in place of an errno.
constexpr int kNftNoAnswer = -1;

// Sends s->out (a batch that begins at sequence number BEGIN, whose COUNT
// messages after it ask for an acknowledgement) and reads the answers until
// each message has one or none is queued: ERRORS[i] becomes 0, the errno,
// or kNftNoAnswer. What comes after is left for the next read. An error
// answer to the batch's own begin or end message applies to every message
// it left unanswered. False with errno when sending failed (ERRORS
// untouched).
bool NftExchange(NftSocket* s, uint32_t begin, uint32_t count, int* errors,
                 NftComplaint complain);

// The same for s->out holding one request numbered SEQ that is no batch
// (a query): *ERROR as one ERRORS entry above.
bool NftAsk(NftSocket* s, uint32_t seq, int* error, NftComplaint complain);

// The same for a query of one element (WriteGetElement) numbered SEQ,
// keeping in *FOUND the element the kernel answers with (for an address
// inside a network of an interval set, the network's first element).
// Returns 0 when it answered with one, else the errno or kNftNoAnswer; -1
// with errno when sending failed.
int NftGetElement(NftSocket* s, uint32_t seq, NftElement* found, NftComplaint complain);

// The matching of NftExchange for one datagram BUF[0..N): answers to the
// batch's messages fill ERRORS, the rest are complained about.
void TakeAnswers(const uint8_t* buf, size_t n, uint32_t begin, uint32_t count, int* errors,
                 NftComplaint complain);

// What NftDumpElements returns for a dump that the set changed under (the
// kernel marks its parts NLM_F_DUMP_INTR): elements may be missing or
// listed twice, so the elements it gave are no listing of the set.
constexpr int kNftDumpInterrupted = -2;

// Sends s->out, a dump request numbered SEQ, and collects the elements it
// yields, blocking for at most TIMEOUT_MS between datagrams. Returns 0, or
// the errno the kernel answered (ENOENT: no such table or set), or
// kNftDumpInterrupted (after reading the dump to its end), or -1 with
// errno for a failed send or receive.
int NftDumpElements(NftSocket* s, uint32_t seq, int timeout_ms, std::vector<NftElement>* out,
                    NftComplaint complain);

#endif
