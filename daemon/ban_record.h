// The set back-end's record of bans on disk (-R, record_entry.h for the
// file's form), for the one case the kernel's set cannot cover: a daemon
// that starts and finds no table of its own (a reboot, the table deleted,
// another tool's flush of the whole ruleset) puts back every ban that has
// not run out, with the time it has left. While the table is there the set
// stays the truth: at start-up the record is written afresh from the set,
// and the record is never replayed over it.
//
// Each batch's new bans are appended in one write before their "blocked"
// lines, so a daemon that crashes loses none of them; the write reaches the
// disk (fdatasync) at most 100 ms later, on a timer when nothing follows,
// so a power cut loses at most that window. Lifted bans (dropmoat unban, nft
// delete element, nft flush set) are learnt from the set back-end's watch on
// the kernel's nf_tables notifications (nft/nft_watch.h) and recorded as
// unbans. Once the file holds many times more
// entries than live bans, a forked child writes the live bans to
// PATH.PID.new while the loop goes on; the entries appended meanwhile
// follow them there, and that file is renamed over PATH (unless a
// successor has put its own record there meanwhile).
//
// Every call is made by the set back-end on the main flow, with every
// signal blocked; none changes errno. With no -R path they do nothing.
#ifndef DROPMOAT_DAEMON_BAN_RECORD_H_
#define DROPMOAT_DAEMON_BAN_RECORD_H_

#include <cstdint>

#include "nft/nft_messages.h"
#include "nft/nft_socket.h"

// NFT, given first, is the back-end's own netlink socket, whose changes its
// watch leaves out, so the bans put back tell the watch nothing.
//
// Before the back-end makes its table: whether the table is there decides
// what RecordSetUp does.
void RecordBeforeSetUp(NftSocket* nft);
// After the table was made: puts back the record's bans when the table was
// missing, else takes the set's elements as the record; writes the record
// afresh and opens it for appending. Ends the process when the record
// cannot be written.
void RecordSetUp();
// The table or a set was made again while the daemon runs (deleted by
// another program): the live bans go back into it.
void RecordPutBack();

// Notifications were lost, so lifted bans may be missing from the record:
// the sets' elements become the record. False when a set is missing (it
// was deleted: the record stays, for RecordPutBack once it is made again).
bool RecordResync();

// A ban the kernel now holds (by our add, or by another program's), lasting
// LIFETIME_MS (0: for ever), and an element that another program deleted,
// in the order they happened.
// Appended at the next RecordCommit.
void RecordBan(const NftAddr& addr, uint64_t lifetime_ms);
void RecordUnban(const NftAddr& addr);
// Writes what was appended since the last call in one write, and has it
// reach the disk when the window is over; may start a compaction.
void RecordCommit();

// The descriptor the loop polls for the back-end: FD itself when there is
// no record, else one that is readable when FD is or when the record has
// work (its timer, the compaction's end): RecordCollect does it.
int RecordPollFd(int fd);
// Where no such descriptor can be made (no epoll, timerfd or pidfd: the
// BSDs and macOS) each commit reaches the disk at once, and the compaction
// child's SIGCHLD wakes the record: then true while its end waits for
// RecordCollect. The back-end's Pending.
bool RecordPending();
void RecordCollect();
// At shutdown: everything to the disk.
void RecordFinish();

#endif
