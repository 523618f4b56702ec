#include "Simulation.h"

#include "Baton.h"
#include "Catalogue.h"
#include "InstallCheck.h"
#include "ProgressWatch.h"
#include "SetupScript.h"
#include "TMyConnection.h"
#include "TMyQuery.h"
#include "WindowClose.h"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

namespace qx::sim {
namespace {

using net::TransportError;
using text::Id;

constexpr std::uint8_t kComQuery = 0x03;
constexpr Millis kGiveUpAt = 6 * 3600 * 1000; // no schedule may need hours
// From the window's close to the end of the stopped run, whatever the
// network does: the watch's grace and one step of its waits.
constexpr Millis kStopEnds = 2000;
const char* const kScriptTables[] = {"qx_right", "qx_rolessubsys", "qx_subsystem",
                                     "qxlist",   "qxroles",        "roles"};

// Thrown into an installer's thread when the schedule stops it.
struct InstallerStopped {};

Millis toMillis(net::Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// The part of a catalogue text before its first placeholder: enough to find
// it in a message whatever was filled in.
std::string textStart(Id id) {
    const std::string whole = text::say(id, {"\x01", "\x01", "\x01", "\x01"});
    return whole.substr(0, whole.find('\x01'));
}

class World;

// An installer's connection to a simulated server: what it writes arrives at
// the server's session, what the session answers is what it reads, unless a
// fault broke or silenced the path.
class SimTransport final : public net::Transport {
public:
    SimTransport(World& world, int installer, std::shared_ptr<Session> session)
        : world_(world), installer_(installer), session_(std::move(session)) {}
    ~SimTransport() override;
    void writeAll(std::span<const std::uint8_t> bytes, net::Clock::time_point deadline) override;
    std::size_t readSome(std::span<std::uint8_t> buffer, net::Clock::time_point deadline) override;

private:
    World& world_;
    int installer_;
    std::shared_ptr<Session> session_;
    Bytes received_;
};

// What a schedule keeps about one installer and its current run.
struct Installer {
    bool stopped = false;
    int connects = 0;
    std::set<std::tuple<int, std::uint64_t, std::uint64_t>> runSessions; // node, id, serial
    // Sessions a run said it could not end (naming their number): a later
    // run of the same window may find them still there.
    std::set<std::uint64_t> toldNotEndedSerials;
    std::string refused; // the statement a fault refused in this run
    bool lostRead = false;
    int runFaults = 0;
    // Every session of the installer's process: what its runs changed, and
    // what they can know of (a stopped process's sessions are a new
    // process's strangers).
    std::set<std::uint64_t> processSessions;
    int changesAtStart = 0;
    Millis runStart = 0;
    Millis lockAsked = -1;
    std::shared_ptr<Session> current;
};

class World {
public:
    World(const Schedule& schedule, bool keepTrace)
        : schedule_(schedule), keepTrace_(keepTrace), random_(schedule.seed),
          server_(schedule.cluster, schedule.nodes, random_, setupScriptLines(),
                  [this](Harm harm) { record(std::move(harm)); }),
          baton_(
              random_, [this] { return server_.now; }, [this] { return server_.settle(); },
              [this](Millis time) { server_.advanceTo(time); }, kGiveUpAt),
          close_(WindowClose::fromSeed(schedule.seed, schedule.lockWait, schedule.readTimeout)) {
        for (Node& node : server_.nodes) {
            node.firstId = schedule.firstId;
            node.nextId = schedule.firstId;
            node.namedLocksRefused = schedule.namedLocksRefused;
            if (&node != &server_.nodes.front()) {
                node.clockAhead = schedule.secondClockAhead;
            }
            if (schedule.stepAt >= 0 && &node == &server_.nodes[schedule.stepNode]) {
                node.stepAt = schedule.stepAt;
                node.stepBy = schedule.stepBy;
            }
            if (schedule.clones) {
                // A cloned machine keeps its host name; clones started
                // together share the second they started too.
                node.name = "db:3306";
                node.startedSecond = server_.nodes.front().startedSecond;
            }
        }
        startTables(schedule.start);
        // Drawn apart, so the rest of the schedule is what the seed gave before.
        server_.autocommitOff = Random(schedule.seed ^ 0xAC0FFu).chance(30);
        installers_.resize(static_cast<std::size_t>(schedule.installers) + 1);
    }

    Outcome run() {
        std::vector<std::function<void(int)>> runners;
        for (int i = 0; i < schedule_.installers; ++i) {
            runners.emplace_back([this](int me) { installerRuns(me, schedule_.runs); });
        }
        baton_.run(runners);
        if (!baton_.abandoned()) {
            settlesAfterFaults();
        }
        if (baton_.stalled()) {
            record({"simulation-stalled", "time stood still with every installer waiting: the "
                                          "simulated server named something due and did nothing"});
        } else if (baton_.abandoned()) {
            record({"waits-for-ever", "the installers waited past every bound"});
        }
        outcome_.simulated = server_.now;
        return std::move(outcome_);
    }

    // Hooks of the transport.
    void point(int installer) {
        pathChanges();
        baton_.pass(runnerOf(installer));
        if (installers_[static_cast<std::size_t>(installer)].stopped) {
            throw InstallerStopped{};
        }
    }
    bool waitFor(int installer, Millis deadline, const std::function<bool()>& ready) {
        return baton_.waitFor(runnerOf(installer), deadline, ready);
    }
    void arrive(int installer, Session& session, const Bytes& payload);
    void clientClosed(Session& session) {
        if (session.dark) {
            session.darkClientGone = true; // the server learns of it once the path is back
        }
        if (session.alive && !session.silent) {
            session.clientGone = true;
            if (!session.busy) {
                server_.endSession(session);
            }
        }
    }

private:
    // The last run, on the quiet server, runs alone.
    int runnerOf(int installer) const { return installer == schedule_.installers ? 0 : installer; }

    void record(Harm harm) {
        trace("HARM " + harm.invariant + ": " + harm.detail);
        for (const Harm& known : outcome_.harms) {
            if (known.invariant == harm.invariant) {
                return;
            }
        }
        harm.detail += " (at " + seconds(server_.now) + ")";
        outcome_.harms.push_back(std::move(harm));
    }
    static std::string seconds(Millis time) {
        return std::to_string(time / 1000) + "." + std::to_string(time % 1000 / 100) + " s";
    }
    void trace(const std::string& line) {
        if (keepTrace_) {
            outcome_.trace.push_back(seconds(server_.now) + "  " + line);
        }
    }

    void startTables(int start) {
        Tables& tables = server_.tables;
        const std::string comment = "qxinstall: the permission tables are not complete";
        tables.registry = start == 1 || start == 2;
        tables.applied = start == 1 ? server_.scriptStatements() : start == 0 ? 0 : 20;
        if (start >= 2) {
            tables.marker = comment;
        }
    }

    net::TransportFactory factory(int installer) {
        return
            [this, installer](const std::string&, std::uint16_t,
                              net::Clock::time_point deadline) -> std::unique_ptr<net::Transport> {
                point(installer);
                if (dark(installer)) {
                    connectInTheDark(installer, deadline);
                }
                Installer& state = installers_[static_cast<std::size_t>(installer)];
                int node = installer % schedule_.nodes;
                if (schedule_.balancer && state.connects > 0) {
                    node = random_.below(schedule_.nodes);
                }
                ++state.connects;
                auto session = server_.connect(node, installer);
                if (!session) {
                    trace("i" + std::to_string(installer) + " cannot connect: node " +
                          std::to_string(node) + " is down");
                    throw TransportError(TransportError::Kind::ConnectFailed, 111);
                }
                trace("i" + std::to_string(installer) + " connects to node " +
                      std::to_string(node) + " as " + std::to_string(session->id));
                state.runSessions.insert({node, session->id, session->serial});
                state.processSessions.insert(session->serial);
                state.current = session;
                return std::make_unique<SimTransport>(*this, installer, session);
            };
    }

    void installerRuns(int me, int runs);
    void checkRun(int me, bool succeeded, bool stopped, int code, const std::string& message);
    // Changes to the tables made so far by the sessions of the installer's
    // process.
    int processChanges(const Installer& state) const {
        int sum = 0;
        for (const std::uint64_t serial : state.processSessions) {
            const auto found = server_.changes.find(serial);
            sum += found == server_.changes.end() ? 0 : found->second;
        }
        return sum;
    }
    void settlesAfterFaults();
    // A run once the faults are over; returns its failure. Unless checked, a
    // run that waited for the lock row in vain is no failure.
    std::string lastRun(bool checked);
    const Fault* faultAt(int query) const {
        if (!faultsOn_) {
            return nullptr;
        }
        for (const Fault& fault : schedule_.faults) {
            if (fault.atQuery == query) {
                return &fault;
            }
        }
        return nullptr;
    }
    void stopInstaller(int installer, bool noticed);

    // The window's close, and the dark path that may come with it.
    class WindowProgress final : public install::CheckProgress {
    public:
        explicit WindowProgress(const World& world) : world_(world) {}
        void report(const install::CheckStatus&) override {}
        bool stopRequested() const override { return world_.closed(); }

    private:
        const World& world_;
    };
    bool closed() const { return closeAt_ >= 0 && server_.now >= closeAt_; }
    bool dark(int installer) const { return installer == 0 && darkened_ && !darkOver_; }
    void pathChanges();
    void connectInTheDark(int installer, net::Clock::time_point deadline);
    void windowRun(int me, TMyConnection& connection, TMyQuery& probe, TMyQuery& script,
                   const InstallSettings& settings);
    void checkStoppedWindowAfterPathBack();

    const Schedule& schedule_;
    bool keepTrace_;
    Random random_;
    SimServer server_;
    Baton baton_;
    std::vector<Installer> installers_;
    Outcome outcome_;
    int queries_ = 0;
    bool faultsOn_ = true;
    WindowClose close_;
    Millis closeAt_ = -1;
    bool darkened_ = false;
    bool darkOver_ = false;
    install::ProgressWatch* watch_ = nullptr; // the closing window's, while its run lasts
    bool windowStopped_ = false;              // the close cut the run (exit 2, or its release)
};

SimTransport::~SimTransport() {
    world_.clientClosed(*session_);
}

void SimTransport::writeAll(std::span<const std::uint8_t> bytes, net::Clock::time_point) {
    world_.point(installer_);
    if (session_->silent && !session_->cut) {
        return; // lost on the way; a server gone without a word sends no reset either
    }
    if (session_->cut || !session_->alive) {
        throw TransportError(TransportError::Kind::Closed, 0);
    }
    received_.insert(received_.end(), bytes.begin(), bytes.end());
    while (received_.size() >= 4) {
        const std::size_t length = received_[0] | (received_[1] << 8) | (received_[2] << 16);
        if (received_.size() < 4 + length) {
            return;
        }
        const Bytes payload(received_.begin() + 4,
                            received_.begin() + static_cast<std::ptrdiff_t>(4 + length));
        received_.erase(received_.begin(),
                        received_.begin() + static_cast<std::ptrdiff_t>(4 + length));
        world_.arrive(installer_, *session_, payload);
    }
}

std::size_t SimTransport::readSome(std::span<std::uint8_t> buffer,
                                   net::Clock::time_point deadline) {
    world_.point(installer_);
    Session& s = *session_;
    const auto ready = [&s] { return s.cut || (!s.silent && (!s.alive || !s.out.empty())); };
    for (;;) {
        if (s.cut) {
            throw TransportError(TransportError::Kind::Closed, 0);
        }
        if (!s.silent && !s.out.empty()) {
            const std::size_t count = std::min(buffer.size(), s.out.size());
            std::copy_n(s.out.begin(), count, buffer.begin());
            s.out.erase(s.out.begin(), s.out.begin() + static_cast<std::ptrdiff_t>(count));
            return count;
        }
        if (!s.alive && !s.silent) {
            throw TransportError(TransportError::Kind::Closed, 0);
        }
        if (!world_.waitFor(installer_, toMillis(deadline), ready)) {
            throw TransportError(TransportError::Kind::TimedOut, 0);
        }
    }
}

void World::arrive(int installer, Session& session, const Bytes& payload) {
    if (!session.loggedIn || payload.empty() || payload[0] != kComQuery) {
        server_.receive(session, payload);
        return;
    }
    Installer& state = installers_[static_cast<std::size_t>(installer)];
    const std::string text(payload.begin() + 1, payload.end());
    const int query = ++queries_;
    trace("i" + std::to_string(installer) + " #" + std::to_string(query) + " node" +
          std::to_string(session.node) + "/" + std::to_string(session.id) + ": " +
          text.substr(0, 110));
    if (state.lockAsked < 0 && (text.find("GET_LOCK(") != std::string::npos ||
                                text.find("SELECT 1, CONNECTION_ID()") != std::string::npos)) {
        state.lockAsked = server_.now;
    }
    const Fault* fault = faultAt(query);
    if (!fault) {
        server_.receive(session, payload);
        return;
    }
    ++state.runFaults;
    trace("FAULT " + faultName(fault->kind) + (fault->afterApply ? " after" : " before") +
          (fault->noticed ? "" : " unnoticed"));
    const bool readBeforeLock =
        state.lockAsked < 0 && (text.find("FROM qx_subsystem WHERE 0 = 1") != std::string::npos ||
                                text.ends_with("select * from qx_subsystem"));
    switch (fault->kind) {
    case FaultKind::DropBefore:
        state.lostRead = state.lostRead || readBeforeLock;
        session.cut = true;
        clientClosed(session);
        throw TransportError(TransportError::Kind::Closed, 0);
    case FaultKind::DropAfter:
        state.lostRead = state.lostRead || readBeforeLock;
        server_.receive(session, payload);
        session.cut = true;
        if (fault->noticed) {
            clientClosed(session);
        } else {
            session.silent = true;
        }
        return;
    case FaultKind::Refuse: {
        static const std::pair<int, const char*> kRefusals[] = {
            {1290, "The MariaDB server is running with the --read-only option so it cannot "
                   "execute this statement"},
            {1105, "Unknown error"},
            {1142, "SELECT command denied to user 'root'@'10.0.0.10' for table 'x'"}};
        const auto& [code, message] = kRefusals[fault->choice % 3];
        state.refused = SimServer::statements(text).front();
        const Bytes packet =
            test::frame(1, test::errorPayload(static_cast<std::uint16_t>(code), message, "HY000"));
        session.out.insert(session.out.end(), packet.begin(), packet.end());
        return;
    }
    case FaultKind::Silence:
        if (fault->afterApply) {
            server_.receive(session, payload);
        }
        session.silent = true;
        return;
    case FaultKind::Malformed:
        server_.receive(session, payload, true);
        return;
    case FaultKind::Stop:
        if (fault->afterApply) {
            server_.receive(session, payload);
        }
        stopInstaller(installer, fault->noticed);
        throw InstallerStopped{};
    case FaultKind::Crash:
        if (fault->afterApply) {
            server_.receive(session, payload);
        }
        server_.crash(session.node, 1000 + fault->choice * 20, schedule_.crashNewsLate);
        return;
    case FaultKind::SiteLock: {
        const int which = fault->choice % 3;
        const std::string table = which == 0   ? "qx_subsystem"
                                  : which == 1 ? kScriptTables[fault->choice % 6]
                                               : "";
        const Millis hold = 1000 * (1 + fault->choice % (3 * schedule_.lockWait));
        server_.siteLock(session.node, table, hold);
        trace("site lock on " + (table.empty() ? std::string("everything (backup)") : table) +
              " for " + seconds(hold));
        server_.receive(session, payload);
        return;
    }
    }
}

void World::stopInstaller(int installer, bool noticed) {
    installers_[static_cast<std::size_t>(installer)].stopped = true;
    for (Session* session : server_.sessionsOf(installer)) {
        session->cut = true;
        if (noticed) {
            clientClosed(*session);
        } else {
            session->silent = true; // its workstation lost power: nothing says so
        }
    }
}

// The path goes dark at the close (when the schedule says so) and comes
// back later: nothing gets through meanwhile, and the server does not see
// a client close its end until the path is back.
void World::pathChanges() {
    if (!close_.dark || !closed()) {
        return;
    }
    if (!darkened_) {
        darkened_ = true;
        trace("the path of installer 0 goes dark");
        for (Session* session : server_.sessionsOf(0)) {
            if (!session->silent) {
                session->silent = true;
                session->dark = true;
            }
        }
    }
    if (!darkOver_ && server_.now >= closeAt_ + close_.darkFor) {
        darkOver_ = true;
        trace("the path of installer 0 is back");
        for (Session* session : server_.sessionsOf(0)) {
            if (!session->dark) {
                continue;
            }
            session->dark = false;
            session->silent = false;
            if (session->darkClientGone) {
                session->darkClientGone = false;
                clientClosed(*session);
            }
        }
    }
}

// A connect on a dark path hangs until the path is back or its deadline;
// the program asks its watch meanwhile, as it does on a real socket.
void World::connectInTheDark(int installer, net::Clock::time_point deadline) {
    while (dark(installer)) {
        const Millis now = server_.now;
        if (now >= toMillis(deadline)) {
            trace("i" + std::to_string(installer) + " cannot connect: the path is dark");
            throw TransportError(TransportError::Kind::ConnectFailed, 110);
        }
        if (watch_ != nullptr &&
            !watch_->keepWaiting(net::Clock::time_point(std::chrono::milliseconds(now)))) {
            throw TransportError(TransportError::Kind::Stopped, 0);
        }
        const Millis step =
            std::chrono::duration_cast<std::chrono::milliseconds>(WaitWatch::kStep).count();
        waitFor(installer, std::min(toMillis(deadline), now + step), [] { return false; });
        pathChanges();
    }
}

// The first run of installer 0 in a window that the person closes: the
// close ends the run within about two seconds whatever the network does,
// with exit 2 unless the install completed meanwhile; the program then ends.
void World::windowRun(int me, TMyConnection& connection, TMyQuery& probe, TMyQuery& script,
                      const InstallSettings& settings) {
    Installer& state = installers_[static_cast<std::size_t>(me)];
    closeAt_ = server_.now + close_.after;
    trace("the window of i0 closes at " + seconds(closeAt_) +
          (close_.dark ? ", the path dark for " + seconds(close_.darkFor) : ""));
    WindowProgress progress(*this);
    bool succeeded = false;
    std::string message;
    int code = 0;
    {
        install::ProgressWatch watch(connection, progress);
        struct Watching {
            install::ProgressWatch*& watch;
            ~Watching() { watch = nullptr; }
        } watching{watch_ = &watch};
        try {
            install::RunInstallCheck(connection, probe, script, settings, &watch);
            succeeded = true;
        } catch (const EMyError& error) {
            code = error.ErrorCode();
            message = error.what();
        }
    }
    if (state.stopped) {
        throw InstallerStopped{}; // killed by a fault before the close mattered
    }
    if (!closed()) {
        // Ended before the close, which comes while the window shows the
        // outcome (exit 0 or 1): as any run.
        closeAt_ = -1;
        checkRun(me, succeeded, false, code, message);
        return;
    }
    const int exitCode = succeeded ? 0 : 2;
    trace("i0 window closed: exit " + std::to_string(exitCode));
    if (server_.now > closeAt_ + kStopEnds) {
        record({"stop-slow", "the window's close at " + seconds(closeAt_) + " ended the run " +
                                 seconds(server_.now - closeAt_) + " later"});
    }
    // Stopped, or the close cut the release of a completed install: what the
    // process leaves is checked once the path is back (its client's end
    // reaches the server no sooner).
    checkRun(me, succeeded, true, code, message);
    windowStopped_ = true;
}

// Once the path is back and the server has done what it was doing, no
// session of the closed window may hold the installers' lock: its client
// has gone, and the next installer must not have to end it.
void World::checkStoppedWindowAfterPathBack() {
    if (!windowStopped_) {
        return;
    }
    for (Session* session : server_.sessionsOf(0)) {
        const Node& node = server_.nodes[static_cast<std::size_t>(session->node)];
        const auto& row = server_.tables.lockRow;
        const bool holds =
            node.namedLockHolder == session->id || (row && row->ownerSerial == session->serial);
        if (holds && !session->silent && session->endsAt < 0) {
            record({"stop-left-lock", "the closed window's connection " +
                                          std::to_string(session->id) +
                                          " still holds the installers' lock once the path is "
                                          "back"});
        }
    }
}

void World::installerRuns(int me, int runs) {
    Installer& state = installers_[static_cast<std::size_t>(me)];
    const InstallSettings settings{.LockWaitTimeout = schedule_.lockWait,
                                   .ReadTimeout = schedule_.readTimeout};
    std::optional<TMyConnection> connection;
    TMyQuery probe;
    TMyQuery script;
    probe.SQL = {"select * from qx_subsystem"};
    script.SQL = setupScriptLines();
    for (int run = 0; run < runs; ++run) {
        if (run > 0) {
            // The person reads the message, then presses the button again.
            const Millis pause =
                random_.between(0, 1000 * (schedule_.lockWait + schedule_.readTimeout));
            waitFor(me, server_.now + pause, [] { return false; });
        }
        if (!connection || state.stopped) {
            // A stopped installer is started again as a new process.
            state.stopped = false;
            connection.reset();
            // The old process's sessions are no longer this installer's runs'.
            state.current.reset();
            state.processSessions.clear();
            connection.emplace(factory(me), [this] {
                return net::Clock::time_point(std::chrono::milliseconds(server_.now));
            });
            ConnectionSettings connectionSettings;
            connectionSettings.Server = "db.example";
            connectionSettings.Port = 3306;
            connectionSettings.Username = "root";
            connectionSettings.Password = "4711";
            connectionSettings.Database = "velmora";
            connection->Configure(connectionSettings);
            probe.Connection = &*connection;
            script.Connection = &*connection;
        }
        state.runSessions.clear();
        if (state.current && state.current->alive) {
            state.runSessions.insert(
                {state.current->node, state.current->id, state.current->serial});
        }
        state.refused.clear();
        state.lostRead = false;
        state.runFaults = 0;
        state.changesAtStart = processChanges(state);
        state.runStart = server_.now;
        state.lockAsked = -1;
        trace("i" + std::to_string(me) + " run " + std::to_string(run + 1) + " starts");
        try {
            if (me == 0 && run == 0 && close_.closes) {
                windowRun(me, *connection, probe, script, settings);
                connection.reset(); // the program ends with its window
                state.current.reset();
                break;
            }
            install::RunInstallCheck(*connection, probe, script, settings);
            // A stop met in a statement whose errors the program ignores (the
            // release) unwinds no further; the process is gone all the same.
            if (state.stopped) {
                throw InstallerStopped{};
            }
            checkRun(me, true, false, 0, "");
            break; // the window closes
        } catch (const EMyError& error) {
            if (state.stopped) {
                checkRun(me, false, true, 0, "");
                continue;
            }
            checkRun(me, false, false, error.ErrorCode(), error.what());
        } catch (const InstallerStopped&) {
            checkRun(me, false, true, 0, "");
        }
    }
}

void World::checkRun(int me, bool succeeded, bool stopped, int code, const std::string& message) {
    Installer& state = installers_[static_cast<std::size_t>(me)];
    const std::string who = "installer " + std::to_string(me);
    trace("i" + std::to_string(me) + " ends: " +
          (succeeded ? std::string("exit 0")
           : stopped ? std::string("stopped")
                     : std::to_string(code) + " " + message.substr(0, message.find('\n'))));
    if (succeeded) {
        if (!server_.complete()) {
            record({"exit-0-incomplete", who + " returned over an incomplete install"});
        } else {
            server_.reportedComplete = true;
        }
    }
    const auto says = [&](Id id) { return message.find(textStart(id)) != std::string::npos; };
    const bool toldNotEnded = says(Id::LostInstallNotStopped) || says(Id::LostInstallNotFound) ||
                              says(Id::LostAskingForLock);
    if (toldNotEnded) {
        for (const auto& [node, id, serial] : state.runSessions) {
            state.toldNotEndedSerials.insert(serial);
        }
    }
    if (!stopped) {
        for (const auto& [node, id, serial] : state.runSessions) {
            const Session* found = server_.find(node, id);
            const Session* session = found && found->serial == serial ? found : nullptr;
            const Node& where = server_.nodes[static_cast<std::size_t>(node)];
            const auto& row = server_.tables.lockRow;
            const bool ownRow = row && row->ownerSerial == serial;
            // A session already killed is on its way out: its locks go with it.
            const bool ending = session && session->endsAt >= 0;
            // After a complete install, a session whose server went silent on
            // it (no reopened session reached its node: a balancer sent them
            // elsewhere) keeps a lock no later run needs: they all find the
            // install complete, and one that must install ends it once idle.
            const bool unreachableAfterInstall = succeeded && session && session->silent;
            if (session && !ending && !unreachableAfterInstall && session->installer == me &&
                (where.namedLockHolder == id || ownRow) && !toldNotEnded &&
                !state.toldNotEndedSerials.contains(serial)) {
                record({"lock-left", who + "'s connection " + std::to_string(id) +
                                         " still holds the installers' lock after its run: " +
                                         (succeeded ? "exit 0" : message)});
            }
            const bool reachesNode =
                state.current && state.current->alive && state.current->node == node;
            if (!session && ownRow && reachesNode && state.runFaults <= 1 &&
                !server_.lockRowOfNodeGone() && !says(Id::LostInstallRowLeft)) {
                record({"lock-row-left", who + "'s lost connection " + std::to_string(id) +
                                             " has gone, its lock row stays: other nodes wait "
                                             "for the lease"});
            }
        }
    }
    if (says(Id::InstallationRunning) && state.lockAsked >= 0 &&
        server_.now - state.lockAsked > 1000 * (schedule_.lockWait + 3)) {
        record({"busy-wait-too-long", who + " waited " + seconds(server_.now - state.lockAsked) +
                                          " for the lock, and said " +
                                          std::to_string(schedule_.lockWait) + " seconds"});
    }
    // The window waits now (after a failure, for the person): its session
    // must hold nothing that keeps another installer's script off.
    if (!succeeded && !stopped && state.current && state.current->alive &&
        !state.current->readMetadataLocks.empty()) {
        record({"window-holds-metadata-lock",
                who + "'s window waits after a failure with a read transaction open on " +
                    *state.current->readMetadataLocks.begin() + ": " +
                    message.substr(0, message.find('\n'))});
    }
    const Millis bound = 1000 * (12 * (schedule_.lockWait + schedule_.readTimeout) + 30);
    if (server_.now - state.runStart > bound) {
        record({"run-unbounded", who + "'s run took " + seconds(server_.now - state.runStart)});
    }
    if (says(Id::NothingChanged) && processChanges(state) != state.changesAtStart) {
        record({"nothing-changed-untrue",
                who + " said nothing was changed after changing the tables: " + message});
    }
    if (says(Id::MarkerRefused) &&
        !state.refused.starts_with("CREATE TABLE qx_install_unfinished")) {
        record(
            {"marker-refusal-misnamed",
             who + " blamed the marker table for a failure of '" +
                 (state.refused.empty() ? std::string("no refusal") : state.refused.substr(0, 60)) +
                 "': " + message.substr(0, message.find('\n'))});
    }
    if (schedule_.faults.size() == 1 && state.lostRead && !succeeded && !stopped &&
        errors::meansLostConnection(code)) {
        record({"lost-read-not-retried",
                who + " ended on a lost connection at a read before the lock: " +
                    message.substr(0, message.find('\n'))});
    }
}

// Once the faults are over and the server has done what it was still doing,
// a new run on a quiet server must install (or find the install complete).
void World::settlesAfterFaults() {
    if (darkened_ && !darkOver_) {
        server_.advanceTo(std::max(server_.now, closeAt_ + close_.darkFor));
        pathChanges();
    }
    for (int step = 0; step < 10000; ++step) {
        const auto next = server_.settle();
        if (!next) {
            break;
        }
        server_.advanceTo(*next);
    }
    checkStoppedWindowAfterPathBack();
    server_.advanceTo(server_.now + 1000 * (schedule_.readTimeout + 1));
    faultsOn_ = false;
    // A row whose session cannot be seen from the other node holds that node
    // off for the lease, which each node counts from when it first saw the
    // row: a run there may say so, and one after the lease installs.
    const bool rowMayHold = schedule_.cluster && server_.tables.lockRow.has_value();
    // A node's clock set back since it first saw the row starts the lease
    // again at its next sighting: one more lease.
    const int leases = !rowMayHold ? 0 : schedule_.stepAt >= 0 && schedule_.stepBy < 0 ? 2 : 1;
    for (int lease = 0; lease <= leases; ++lease) {
        if (lease > 0) {
            server_.advanceTo(server_.now + 1000 * (server_.longestLease + 1));
        }
        const std::string failure = lastRun(lease == leases);
        if (!failure.empty()) {
            record(
                {"never-settles",
                 "after the faults" + std::string(lease > 0 ? " and the lock row's lease" : "") +
                     ", a run on a quiet server failed: " + failure.substr(0, failure.find('\n'))});
            return;
        }
    }
}

std::string World::lastRun(bool checked) {
    const int last = schedule_.installers;
    installers_[static_cast<std::size_t>(last)] = {};
    std::string failure;
    baton_.run({[&](int) {
        installers_[static_cast<std::size_t>(last)].runStart = server_.now;
        const InstallSettings settings{.LockWaitTimeout = schedule_.lockWait,
                                       .ReadTimeout = schedule_.readTimeout};
        TMyConnection connection(factory(last), [this] {
            return net::Clock::time_point(std::chrono::milliseconds(server_.now));
        });
        ConnectionSettings connectionSettings;
        connectionSettings.Database = "velmora";
        connectionSettings.Username = "root";
        connection.Configure(connectionSettings);
        TMyQuery probe;
        TMyQuery script;
        probe.Connection = &connection;
        probe.SQL = {"select * from qx_subsystem"};
        script.Connection = &connection;
        script.SQL = setupScriptLines();
        trace("a last run on the quiet server");
        try {
            install::RunInstallCheck(connection, probe, script, settings);
            checkRun(last, true, false, 0, "");
        } catch (const EMyError& error) {
            failure = error.what();
            if (checked || failure.find(textStart(Id::InstallationRunning)) == std::string::npos) {
                checkRun(last, false, false, error.ErrorCode(), failure);
            } else {
                failure.clear();
            }
        }
    }});
    return failure;
}

} // namespace

Outcome simulate(const Schedule& schedule, bool keepTrace) {
    World world(schedule, keepTrace);
    return world.run();
}

} // namespace qx::sim
