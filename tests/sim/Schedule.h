#pragma once

#include "SimRandom.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qx::sim {

// What can go wrong at a statement.
enum class FaultKind {
    DropBefore, // the connection breaks before the statement arrives (the server notices)
    DropAfter,  // the server applies it, then the connection breaks
    Refuse,     // the server refuses the statement
    Silence,    // the path goes silent: no answer ever arrives, the server does not notice
    Malformed,  // the answer arrives broken
    Stop,       // the installer is stopped: killed, or its workstation loses power
    Crash,      // the server (a node) crashes and restarts
    SiteLock,   // another session of the site takes a table lock or a backup lock
};

struct Fault {
    int atQuery = 0; // the n-th query any installer sends, from 1
    FaultKind kind{};
    bool afterApply = false; // Silence, Stop, Crash: after the server applied the statement
    bool noticed = true;     // DropAfter, Stop: the server sees the socket close
    int choice = 0;          // which error, table, node, or how long
};

// Everything a seed decides before the schedule starts.
struct Schedule {
    std::uint64_t seed = 0;
    bool cluster = false;
    int nodes = 1;         // a cluster has two or three
    bool balancer = false; // cluster: a reconnect may reach another node
    bool namedLocksRefused = false;
    int installers = 1;
    int runs = 1;         // runs per installer: later ones after a failure, as the retry button
    int start = 0;        // 0 empty, 1 installed, 2 interrupted, 3 left by a failed clean-up
    int lockWait = 60;    // seconds
    int readTimeout = 30; // seconds
    std::uint64_t firstId = 1; // connection numbers; near 2^32 on a server that ran for years
    std::vector<Fault> faults;
    // The world's awkward parts, drawn from a random of their own so the
    // choices above stay what they were for every seed.
    bool clones = false; // cluster: the nodes are clones, with one host name and port
    // Each node's clock: how far the second node's is ahead of the first's
    // (another time zone, or a clock that drifted), and a step of one node's
    // clock at some moment (a correction, a suspended machine woken up).
    std::int64_t secondClockAhead = 0; // ms
    int stepNode = 0;
    std::int64_t stepAt = -1; // ms of the schedule; -1: no step
    std::int64_t stepBy = 0;  // ms
    // A crash's clients hear of it only when their wait for an answer runs
    // out, after the server is back (a power loss: no reset reaches them).
    bool crashNewsLate = false;

    static Schedule fromSeed(std::uint64_t seed);
    std::string describe() const;
};

std::string faultName(FaultKind kind);

} // namespace qx::sim
