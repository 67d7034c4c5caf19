// How long a ban the daemon took from its ban socket may wait before the
// set back-end's record (-R) holds it on disk: its batch is appended at
// once, and that write reaches the disk (fdatasync) at most this long
// after it was made. The daemon keeps to it; dropmoat-share writes its
// position file past a ban only once the daemon has taken the ban and this
// window (and a margin) has passed, so that a host that loses its power
// has on disk every fleet ban its position says it read.
#ifndef DROPMOAT_DATAGRAM_RECORD_WINDOW_H_
#define DROPMOAT_DATAGRAM_RECORD_WINDOW_H_

constexpr int kRecordSyncWindowMs = 100;

#endif
