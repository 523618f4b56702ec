#pragma once

#include "SimRandom.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace qx::sim {

// Thrown into an installer's thread when the schedule is given up (it waits
// for ever, or ran past every bound); the checks report why.
struct ScheduleAbandoned {};

// Several installers, each on its own thread, of which only the one holding
// the baton runs. At every call of its transport an installer hands the
// baton on, and the seed chooses who goes next; when every installer waits
// for the server, simulated time jumps to the next thing due. So threads
// interleave exactly as the seed says, and a wait of minutes takes none.
class Baton {
public:
    // now: simulated milliseconds; settle: runs the server up to now and
    // returns when it has something due next.
    Baton(Random& random, std::function<std::int64_t()> now,
          std::function<std::optional<std::int64_t>()> settle,
          std::function<void(std::int64_t)> advanceTo, std::int64_t giveUpAt);

    // Runs the runners until every one has finished; each gets its index.
    void run(const std::vector<std::function<void(int)>>& runners);

    // A point where another runner may go first.
    void pass(int runner);
    // Waits until ready() holds or the simulated deadline has come; returns
    // ready() at that point.
    bool waitFor(int runner, std::int64_t deadline, const std::function<bool()>& ready);

    bool abandoned() const { return abandoned_; }
    // Abandoned because time stood still with every runner waiting: the
    // simulated server said something was due and then did nothing.
    bool stalled() const { return stalled_; }

private:
    struct Runner {
        bool done = false;
        bool waiting = false;
        std::int64_t deadline = 0;
        std::function<bool()> ready;
    };
    void handOn(std::unique_lock<std::mutex>& lock, int runner);
    void chooseNext();
    void checkAbandoned() const;

    Random& random_;
    std::function<std::int64_t()> now_;
    std::function<std::optional<std::int64_t>()> settle_;
    std::function<void(std::int64_t)> advanceTo_;
    std::int64_t giveUpAt_;
    std::mutex mutex_;
    std::condition_variable turn_;
    std::vector<Runner> runners_;
    int running_ = -1; // -1: nobody yet; -2: all finished
    bool abandoned_ = false;
    bool stalled_ = false;
};

} // namespace qx::sim
