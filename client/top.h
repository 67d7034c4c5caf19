// dropmoat top: the daemon's and the sharing process's figures on one
// screen, read from their metrics files and refreshed every second, as
// top(1) does; a single plain snapshot when standard output is no terminal.
#ifndef DROPMOAT_CLIENT_TOP_H_
#define DROPMOAT_CLIENT_TOP_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nft/nft_answer.h"

// Where dropmoatd -m and dropmoat-share -o write, unless -m and -M say
// otherwise: node_exporter's textfile directory on Debian.
constexpr const char* kTopDaemonFile = "/var/lib/prometheus/node-exporter/dropmoatd.prom";
constexpr const char* kTopShareFile = "/var/lib/prometheus/node-exporter/dropmoat-share.prom";

// The series of a metrics file in the text format, by name with labels as
// written ("dropmoat_bans{family=\"ipv4\"}"); empty when it cannot be read.
using Series = std::map<std::string, double>;
Series ReadSeries(const std::string& text);

// A ban and what it dropped over an interval.
struct TopDrop {
  std::string addr;  // as dropmoat list writes it
  uint64_t packets;
  uint64_t bytes;
};

// The section of the bans that dropped the most: the rows, and what the
// screen says of them (the interval, or why there are none).
struct DropsView {
  std::string title;  // "last 5.0 s", "since banned"; empty: WHY is shown
  std::string why;
  std::vector<TopDrop> rows;
};

// The COUNT bans of NOW (a reading of the sets) that dropped the most
// packets since the reading PREV (by address; a ban that PREV lacks, or
// whose counter went back, as added again, counts from zero), most first,
// then most bytes, then by address; only those that dropped any, and only
// bans whose set counts.
std::vector<TopDrop> MostDropped(const std::vector<NftElement>& prev,
                                 const std::vector<NftElement>& now, size_t count);

// The screen's text for the files' current series NOW and those of the
// write before (PREV, empty when none was seen), and the most dropped
// bans DROPS.
std::string TopScreen(const Series& now, const Series& prev, const Series& share_now,
                      const Series& share_prev, const DropsView& drops = {});

// top [-m FILE] [-M FILE] [-n COUNT]: status 0, 64 on a usage error (the
// message written), 1 when a terminal cannot be set up.
int Top(int argc, char* const* argv);

#endif
