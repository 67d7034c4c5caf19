// Sending ban requests to the daemon's socket: one datagram each, blocking
// while the daemon's queue is full (so that nothing is lost), at most
// kSendTimeoutSeconds for one request.
#ifndef DROPMOAT_CLIENT_SENDER_H_
#define DROPMOAT_CLIENT_SENDER_H_

#include <sys/un.h>

#include <cstddef>

// How long one request may wait for room in the daemon's queue. A daemon
// that is stopped or stuck never makes room, and the client would block
// for ever.
constexpr int kSendTimeoutSeconds = 5;

struct RequestSender {
  const char* path;
  struct sockaddr_un addr;
  int fd;
};

// Makes the socket that sends to PATH: kSent, or the status to end with
// after a line on standard error.
int OpenSender(const char* path, RequestSender* s);

// Sends one datagram, once more when the socket it reached went away (a
// takeover); false with errno set when it did not go out whole (EMSGSIZE
// for a cut one).
bool SendDatagram(RequestSender* s, const unsigned char* bytes, size_t len);

// The line and the status for a send that failed with ERR after SENT of
// TOTAL requests went out.
int SendFailure(const char* path, int err, size_t sent, size_t total);

void CloseSender(RequestSender* s);

#endif
