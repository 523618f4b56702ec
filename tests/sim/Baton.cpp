#include "Baton.h"

#include <thread>

namespace qx::sim {

Baton::Baton(Random& random, std::function<std::int64_t()> now,
             std::function<std::optional<std::int64_t>()> settle,
             std::function<void(std::int64_t)> advanceTo, std::int64_t giveUpAt)
    : random_(random), now_(std::move(now)), settle_(std::move(settle)),
      advanceTo_(std::move(advanceTo)), giveUpAt_(giveUpAt) {}

void Baton::run(const std::vector<std::function<void(int)>>& runners) {
    runners_.assign(runners.size(), {});
    running_ = -1;
    std::vector<std::jthread> threads;
    threads.reserve(runners.size());
    for (std::size_t index = 0; index < runners.size(); ++index) {
        threads.emplace_back([this, &runners, index] {
            const int me = static_cast<int>(index);
            {
                std::unique_lock lock(mutex_);
                turn_.wait(lock, [&] { return running_ == me; });
            }
            try {
                runners[index](me);
            } catch (const ScheduleAbandoned&) {
            }
            std::unique_lock lock(mutex_);
            runners_[index].done = true;
            chooseNext();
        });
    }
    std::unique_lock lock(mutex_);
    chooseNext();
    turn_.wait(lock, [&] { return running_ == -2; });
}

void Baton::checkAbandoned() const {
    if (abandoned_) {
        throw ScheduleAbandoned{};
    }
}

void Baton::handOn(std::unique_lock<std::mutex>& lock, int runner) {
    chooseNext();
    turn_.wait(lock, [&] { return running_ == runner; });
}

void Baton::pass(int runner) {
    std::unique_lock lock(mutex_);
    checkAbandoned();
    handOn(lock, runner);
    checkAbandoned();
}

bool Baton::waitFor(int runner, std::int64_t deadline, const std::function<bool()>& ready) {
    std::unique_lock lock(mutex_);
    Runner& me = runners_[static_cast<std::size_t>(runner)];
    while (!ready() && now_() < deadline) {
        checkAbandoned();
        me.waiting = true;
        me.deadline = deadline;
        me.ready = ready;
        handOn(lock, runner);
        me.waiting = false;
        me.ready = nullptr;
    }
    checkAbandoned();
    return ready();
}

// Called with the mutex held: picks the next runner by the seed, among those
// that can go on, letting simulated time pass while none can.
void Baton::chooseNext() {
    // Rounds in a row in which time did not move although nobody could go on.
    constexpr int kMostStillRounds = 1000;
    int stillRounds = 0;
    for (;;) {
        // What the server did up to now may have answered a waiting runner.
        std::optional<std::int64_t> next = settle_();
        std::vector<int> able;
        bool anyLeft = false;
        for (std::size_t index = 0; index < runners_.size(); ++index) {
            Runner& runner = runners_[index];
            if (runner.done) {
                continue;
            }
            anyLeft = true;
            if (abandoned_ || !runner.waiting || runner.ready() || now_() >= runner.deadline) {
                able.push_back(static_cast<int>(index));
            }
        }
        if (!anyLeft) {
            running_ = -2;
            turn_.notify_all();
            return;
        }
        if (!able.empty()) {
            running_ = able[static_cast<std::size_t>(random_.below(static_cast<int>(able.size())))];
            turn_.notify_all();
            return;
        }
        for (const Runner& runner : runners_) {
            if (!runner.done && runner.waiting && (!next || runner.deadline < *next)) {
                next = runner.deadline;
            }
        }
        if (!next || *next > giveUpAt_) {
            abandoned_ = true; // every runner waits for ever, or past every bound
            continue;
        }
        // Nobody can go on now: time moves.
        if (*next <= now_() && ++stillRounds > kMostStillRounds) {
            abandoned_ = true;
            stalled_ = true;
            continue;
        }
        advanceTo_(*next);
    }
}

} // namespace qx::sim
