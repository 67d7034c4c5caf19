// Structure conversions between the contract's layouts (Linux x86-64, as
// the system headers give them) and a host's, driven by the host's table.
// Byte buffers in and out, no allocation, so the unit tests can hold every
// offset, and the calls can keep the host's copy on their stack.
#ifndef DROPMOAT_SYS_CONVERT_H_
#define DROPMOAT_SYS_CONVERT_H_

#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "sys/table.h"

// Room for any host's sockaddr (sockaddr_storage is 128 everywhere).
constexpr int kSysAddrRoom = 128;

// The host's struct stat at host, t.stat.size bytes, into *out.
void StatToContract(const SysTable& t, const unsigned char* host, struct stat* out);

// struct flock both ways (l_type's F_RDLCK, F_WRLCK, F_UNLCK mapped).
void FlockToHost(const SysTable& t, const void* contract, unsigned char* host);
void FlockToContract(const SysTable& t, const unsigned char* host, void* contract);

// A contract sockaddr of len bytes into the host's form (sa_len first and
// a one-byte family on the sa_len hosts; AF_UNIX cut to the host's
// sockaddr_un). Returns the host length, or -errno (EAFNOSUPPORT for a
// family the host has not, EINVAL for a path that does not fit).
int SockaddrToHost(const SysTable& t, const void* contract, int len, unsigned char* host);
// A host sockaddr of len bytes into the contract's form, at most room
// bytes written; returns the contract length (which may exceed room, as
// the kernels report it).
int SockaddrToContract(const SysTable& t, const unsigned char* host, int len, void* out,
                       int room);

// sigset_t: the contract's (signal n is bit n-1 of the first 64) into the
// host's t.sigset_bytes bytes, and back.
void SigsetToHost(const SysTable& t, const sigset_t* contract, unsigned char* host);
void SigsetToContract(const SysTable& t, const unsigned char* host, sigset_t* out);

// A wait status with the host's signal numbers in the contract's.
int WaitStatusToContract(const SysTable& t, int status);

// Control messages of recvmsg: the host's buffer of n bytes into the
// contract's room bytes at out. SCM_RIGHTS as it is; the host's sender
// credentials (FreeBSD and NetBSD struct sockcred, FreeBSD's sockcred2)
// as SCM_CREDENTIALS with a struct ucred (pid 0 where the host gives
// none). Returns the bytes written; *truncated is set when a message did
// not fit. The descriptors of an SCM_RIGHTS that does not fit are handed
// to drop (the caller closes them: the kernel has installed them).
int ControlToContract(const SysTable& t, const unsigned char* host, int n, void* out, int room,
                      bool* truncated, void (*drop)(int fd));
// sendmsg's: SCM_RIGHTS only, the one the daemon sends; others -EINVAL.
int ControlToHost(const SysTable& t, const void* contract, int n, unsigned char* out, int room);

#endif
