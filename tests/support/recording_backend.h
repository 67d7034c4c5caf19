// Test helper: a ban back-end that runs no firewall. It records every ban
// it is asked for and reports each outcome at once, by address, so that a
// test sees what the receive loop asked and can steer what it hears back:
// bans of 198.18.0.0/24 fail with "no such chain", those of
// 2001:db8:bad::/48 with "no ip6tables", 198.19.0.0/24 is already present,
// and every other ban starts.
#ifndef DROPMOAT_TESTS_SUPPORT_RECORDING_BACKEND_H_
#define DROPMOAT_TESTS_SUPPORT_RECORDING_BACKEND_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "daemon/backend.h"
#include "daemon/ip6.h"

struct RecordedBan {
  BanRequest request;
  uint64_t lifetime_ms;  // what the daemon gave the ban (BanLifetimeMs)
};

// Every ban asked for since UseRecordingBackend, in order.
extern std::vector<RecordedBan> g_recorded;

// Makes the recorder the daemon's back-end, with nothing recorded yet.
// KEEPS_RECORD: the back-end, not the loop, is the record of what is
// banned; EXPIRES: its bans may carry a lifetime.
void UseRecordingBackend(bool keeps_record = false, bool expires = false);

// The addresses of the IPv4 bans recorded, and of the IPv6 ones.
std::vector<uint32_t> RecordedIps();
std::vector<Ip6> RecordedIp6s();

// Puts every global the receive loop decides with back as a daemon starts
// them (nothing blocked, whitelisted or owned, no signal, no -U, -T or -F,
// no address watch), with the recorder as the back-end.
void ResetDecisionGlobals();

// A fixture for tests of the daemon's decisions: each starts from
// ResetDecisionGlobals, whatever ran before it.
class RecordingBackendTest : public testing::Test {
 protected:
  void SetUp() override { ResetDecisionGlobals(); }
  void TearDown() override { ResetDecisionGlobals(); }
};

#endif
