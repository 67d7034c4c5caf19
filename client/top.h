// dropmoat top: the daemon's and the sharing process's figures on one
// screen, read from their metrics files and refreshed every second, as
// top(1) does; a single plain snapshot when standard output is no terminal.
#ifndef DROPMOAT_CLIENT_TOP_H_
#define DROPMOAT_CLIENT_TOP_H_

#include <map>
#include <string>

// Where dropmoatd -m and dropmoat-share -o write, unless -m and -M say
// otherwise: node_exporter's textfile directory on Debian.
constexpr const char* kTopDaemonFile = "/var/lib/prometheus/node-exporter/dropmoatd.prom";
constexpr const char* kTopShareFile = "/var/lib/prometheus/node-exporter/dropmoat-share.prom";

// The series of a metrics file in the text format, by name with labels as
// written ("dropmoat_bans{family=\"ipv4\"}"); empty when it cannot be read.
using Series = std::map<std::string, double>;
Series ReadSeries(const std::string& text);

// The screen's text for the files' current series NOW and those of the
// write before (PREV, empty when none was seen), for a screen COLUMNS wide.
std::string TopScreen(const Series& now, const Series& prev, const Series& share_now,
                      const Series& share_prev);

// top [-m FILE] [-M FILE] [-n COUNT]: status 0, 64 on a usage error (the
// message written), 1 when a terminal cannot be set up.
int Top(int argc, char* const* argv);

#endif
