#include "client/sender.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client/status.h"

int OpenSender(const char* path, RequestSender* s) {
  s->path = path;
  s->fd = -1;
  s->addr = {};
  s->addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof(s->addr.sun_path)) {
    fprintf(stderr, "dropmoat: socket path \"%s\" is longer than %zu bytes\n", path,
            sizeof(s->addr.sun_path) - 1);
    return kUsage;
  }
  memcpy(s->addr.sun_path, path, strlen(path));
  s->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s->fd == -1) {
    fprintf(stderr, "dropmoat: socket(AF_UNIX) failed: %s\n", strerror(errno));
    return kSendFailed;
  }
  struct timeval timeout = {kSendTimeoutSeconds, 0};
  if (setsockopt(s->fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0) {
    fprintf(stderr, "dropmoat: setsockopt(SO_SNDTIMEO) failed: %s\n", strerror(errno));
    return kSendFailed;
  }
  return kSent;
}

namespace {

// MSG_NOSIGNAL: a socket shut for reading is an error to report, never a
// reason to die.
ssize_t SendOnce(RequestSender* s, const unsigned char* bytes, size_t len) {
  return sendto(s->fd, bytes, len, MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&s->addr),
                sizeof(s->addr));
}

}  // namespace

bool SendDatagram(RequestSender* s, const unsigned char* bytes, size_t len) {
  ssize_t rc = SendOnce(s, bytes, len);
  // The socket this send reached went away under it: an old instance that
  // a new one replaced at the path (EPIPE, ECONNREFUSED), or the path was
  // between two instances' files (ENOENT). Each send looks the path up
  // anew, so one more reaches whatever socket is there now.
  if (rc == -1 && (errno == EPIPE || errno == ECONNREFUSED || errno == ENOENT)) {
    rc = SendOnce(s, bytes, len);
  }
  if (rc == static_cast<ssize_t>(len)) return true;
  if (rc != -1) errno = EMSGSIZE;
  return false;
}

int SendFailure(const char* path, int err, size_t sent, size_t total) {
  switch (err) {
    case EAGAIN:
      fprintf(stderr,
              "dropmoat: dropmoatd is not reading its socket \"%s\": no room for a request "
              "after %d seconds (%zu of %zu sent)\n",
              path, kSendTimeoutSeconds, sent, total);
      return kNotReading;
    case ENOENT:
    case ENOTDIR:  // a directory of the path is a file
    case ELOOP:    // the path's links run in a circle
      fprintf(stderr, "dropmoat: no socket at \"%s\" (is dropmoatd running?)\n", path);
      return kNoDaemon;
    case EPROTOTYPE:  // a stream socket: no daemon of ours binds one
      fprintf(stderr, "dropmoat: \"%s\" is not a datagram socket (see -S)\n", path);
      return kNoDaemon;
    case ECONNREFUSED: {
      // Also what sending to a directory or an ordinary file gives.
      struct stat st;
      if (stat(path, &st) == 0 && !S_ISSOCK(st.st_mode)) {
        fprintf(stderr, "dropmoat: \"%s\" is not a socket (see -S)\n", path);
      } else {
        fprintf(stderr, "dropmoat: nothing listens on \"%s\" (is dropmoatd running?)\n", path);
      }
      return kNoDaemon;
    }
    case EACCES:
    case EPERM:
      fprintf(stderr,
              "dropmoat: you may not write to \"%s\": %s (the daemon's -M and -G "
              "decide who may)\n",
              path, strerror(err));
      return kNotAllowed;
    default:
      fprintf(stderr, "dropmoat: sending to \"%s\" failed: %s\n", path, strerror(err));
      return kSendFailed;
  }
}

void CloseSender(RequestSender* s) {
  if (s->fd != -1) close(s->fd);
  s->fd = -1;
}
