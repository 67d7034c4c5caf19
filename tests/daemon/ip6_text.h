// IPv6 test values from their text, through the C library's inet_pton.
#ifndef DROPMOAT_TESTS_DAEMON_IP6_TEXT_H_
#define DROPMOAT_TESTS_DAEMON_IP6_TEXT_H_

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "daemon/ip6.h"

inline Ip6 Ip6Of(const char* text) {
  unsigned char b[16];
  EXPECT_EQ(inet_pton(AF_INET6, text, b), 1) << text;
  return Ip6FromBytes(b);
}

#endif
