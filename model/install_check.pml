/*
 * The install check as a protocol: installers (one per workstation), the
 * server's sessions, the named lock, the cluster's lock row, the probe, the
 * unfinished-install marker, the script, the clean-ups and the KILL of
 * orphans, with faults at every step. README.md in this folder maps each
 * inline below to the function and statement of src/install/ it stands for.
 *
 * Abstractions (the bounds of the search):
 *   - the script is NSTMT statements; each is a DROP step and a CREATE-and-fill
 *     step the server applies one by one, and it may stop between any two;
 *   - at most QX_MAXF faults per run of the model (a lost connection with the
 *     server noticing or not, an installer killed, a server or node crash, a
 *     lock wait or answer limit running out, a statement refused);
 *   - time is not modelled: "idle longer than the answer limit" is "idle with
 *     its client gone", and a lease runs out only for a holder that no longer
 *     works;
 *   - every table, the marker and the lock row are in the default engine
 *     (InnoDB): a crash keeps them and ends every session and named lock.
 *
 * Reductions that leave no error out (README.md, "Bounds and abstractions"):
 * a value no later step reads is given back its first value; installers of
 * one node first connect in number order (IN_TURN).
 *
 * Settings, read from the environment by the verifier before the search
 * starts and fixed from then on (see "the settings" below): QX_NI
 * (installers), QX_MAXF (faults), QX_START (the database at the start: any,
 * or one of the four below), QX_SITE (what the site has: any, or one of
 * three), QX_CLUSTER (two nodes, installers on both), QX_FAULT (one planted
 * fault PLANT_*, or FOUND_*: the install check as src/install/ had it before
 * a fault found here was mended; see README.md), QX_LIVENESS (installers run
 * again after a failure until they succeed, for the LTL property).
 *
 * Besides the faults, the site may have (chosen at the start, not counted as
 * faults): a table of its own with a foreign key to the registry, so every
 * DROP of the registry is refused; another session holding a lock on the
 * script's last table for a while.
 */

#define RUNS 2   /* runs of each installer (the first, and one more after a failure) */
#define MAXNI 4  /* installers at most */
#define MAXF_LIMIT 3 /* faults per run of the model at most */
#define MAXNODES 2
#define ANY 255  /* QX_START, QX_SITE: any of the choices */

/* QX_FAULT: the fault put into the installer, or none. */
#define NO_FAULT 0
#define PLANT_CLEANUP_DROPS_MARKER 1
#define PLANT_NO_LOCK 2
#define PLANT_NO_PROBE_UNDER_LOCK 3
#define PLANT_EARLY_MARKER_DROP 4
#define PLANT_NO_KILL 5
#define PLANT_NO_WAIT 6
#define PLANT_NO_TAKEOVER 7
#define PLANT_NO_ROW_LOCK 8
#define FOUND_TWO_READS 9
#define FOUND_CLEANUP_UNLOCKED 10
#define FOUND_DROP_RETRY 11
#define FOUND_ROW_RELEASE 12

#define NS 6     /* session slots on the server(s) */
#define NONE 255
#define NSTMT 3  /* the script's statements */
#define REG 1    /* the registry, the probe's table, made by the second */

#define ABSENT 0
#define EMPTY 1
#define FULL 2

/* What a statement's answer was. */
#define OK 0
#define LOST 1   /* the connection broke; the client reopened it if it could */
#define ERR 2    /* the server refused it, or a wait ran out */
#define NOCONN 3 /* no session to send it on */

/* How a run ended. */
#define EXIT0 0
#define EXIT1 1
#define KILLED 2

/* ---- the settings ------------------------------------------------------ */

/* The verifier reads the settings from its environment once, before main()
 * and so before the search; a setting it does not know stops it (exit 2)
 * before a search starts. init copies them into the globals below in its first
 * atomic step, before it starts any process; nothing assigns them again (the
 * watcher Reported, active from the start, reads none of them and cannot move
 * before an installer has ended). Each value is a choice of its own in init,
 * guarded by the verifier's setting, so a trail records the values and
 * spin -t replays it without the environment. The guards are C (c_expr); any
 * C in a model turns off spin's dead-variable reduction, so the searches store
 * up to a sixth more states than the same model without C would. */
c_decl {
static int qx_ni = 3, qx_maxf = 1, qx_start = ANY, qx_site = ANY;
static int qx_nodes = 1, qx_fault = NO_FAULT, qx_rerun = 0;

static int qx_number(const char *name, int dflt, int lo, int hi, int any)
{
    const char *v = getenv(name);
    char *end;
    long x;
    if (v == 0 || *v == 0)
        return dflt;
    if (any && strcmp(v, "any") == 0)
        return ANY;
    x = strtol(v, &end, 10);
    if (*end != 0 || x < lo || x > hi) {
        fprintf(stderr, "install_check: %s=%s: not %d..%d%s\n", name, v, lo, hi,
                any ? " or any" : "");
        exit(2);
    }
    return (int) x;
}

static const struct { const char *name; int value; } qx_fault_names[] = {
    {"none", NO_FAULT},
    {"PLANT_CLEANUP_DROPS_MARKER", PLANT_CLEANUP_DROPS_MARKER},
    {"PLANT_NO_LOCK", PLANT_NO_LOCK},
    {"PLANT_NO_PROBE_UNDER_LOCK", PLANT_NO_PROBE_UNDER_LOCK},
    {"PLANT_EARLY_MARKER_DROP", PLANT_EARLY_MARKER_DROP},
    {"PLANT_NO_KILL", PLANT_NO_KILL},
    {"PLANT_NO_WAIT", PLANT_NO_WAIT},
    {"PLANT_NO_TAKEOVER", PLANT_NO_TAKEOVER},
    {"PLANT_NO_ROW_LOCK", PLANT_NO_ROW_LOCK},
    {"FOUND_TWO_READS", FOUND_TWO_READS},
    {"FOUND_CLEANUP_UNLOCKED", FOUND_CLEANUP_UNLOCKED},
    {"FOUND_DROP_RETRY", FOUND_DROP_RETRY},
    {"FOUND_ROW_RELEASE", FOUND_ROW_RELEASE},
};

__attribute__((constructor)) static void qx_read_settings(void)
{
    const char *f = getenv("QX_FAULT");
    int i;
    qx_ni = qx_number("QX_NI", qx_ni, 1, MAXNI, 0);
    qx_maxf = qx_number("QX_MAXF", qx_maxf, 0, MAXF_LIMIT, 0);
    qx_start = qx_number("QX_START", qx_start, 0, 3, 1);
    qx_site = qx_number("QX_SITE", qx_site, 0, 2, 1);
    qx_nodes = qx_number("QX_CLUSTER", 0, 0, 1, 0) ? 2 : 1;
    qx_rerun = qx_number("QX_LIVENESS", 0, 0, 1, 0);
    if (f != 0 && *f != 0) {
        for (i = 0; i < (int) (sizeof qx_fault_names / sizeof qx_fault_names[0]); i++)
            if (strcmp(f, qx_fault_names[i].name) == 0)
                break;
        if (i == (int) (sizeof qx_fault_names / sizeof qx_fault_names[0])) {
            fprintf(stderr, "install_check: QX_FAULT=%s: no such fault\n", f);
            exit(2);
        }
        qx_fault = qx_fault_names[i].value;
    }
    if (qx_rerun && qx_site != 0) {
        fprintf(stderr, "install_check: QX_LIVENESS=1 needs QX_SITE=0\n");
        exit(2);
    }
}
}

byte ni;      /* installers */
byte maxf;    /* faults per run of the model */
byte start;   /* the database at the start, or ANY */
byte site;    /* what the site has: 0 nothing, 1 a foreign key, 2 a table lock, or ANY */
byte nodes;   /* 1, or 2 for a cluster */
byte plant;   /* the fault put into the installer, or NO_FAULT */
bool rerun;   /* installers run again until they succeed (the liveness check) */

/* One value of a setting: taken when the verifier's setting has it. */
#define SETTING(v, c, k) :: c_expr { c == k } -> v = k

/* The database. */
byte tbl[NSTMT];
bool marker;
byte nlock[MAXNODES]; /* the session that holds the named lock on each node */
byte lockrow = NONE; /* the cluster's lock row: the session that wrote it */
byte lockrowBy = NONE; /* ... and the installer that session belonged to */
bool lockrowDead;     /* its session has ended */
/* With no row, who wrote the last one is read by no step. */
#define ROW_GONE lockrow = NONE; lockrowBy = NONE; lockrowDead = 0

/* The server's sessions. */
bool alive[NS];
bool closed[NS]; /* the client closed it: the server ends it once idle */
bool gaveUp[NS]; /* the client gave up on it; the server never notices */
bool killed[NS]; /* a KILL was sent for it */
byte step[NS];    /* the script's next step + 1, 0 when no script runs */
bool failed[NS]; /* its script stopped on an error */
byte nodeOf[NS];
byte owner[NS];  /* the installer whose session it is */

bool siteForeignKey; /* every DROP of the registry is refused */
bool siteTableLock;  /* another session locks the last table, until it lets go */

byte faults;
byte scripts;   /* scripts running on the server(s) */
bool reported;  /* a run has ended with exit 0 */
byte ended;     /* installers that ended with exit 0 */

#define FAULT (faults < maxf)
/* Installers of one node start alike and run the same steps, and their
 * numbers are only names (owner[], lockrowBy): a run in which they first
 * connect in some order has its twin, with the names swapped, in which they
 * connect in number order. Only those twins are searched: installer i
 * connects for the first time only after installer i - nodes, the one before
 * it on its node, has. README.md, "Bounds and abstractions", has why this
 * leaves no error out. started[i] is read only for installer i + nodes, so it
 * is set only when there is one. */
bool started[MAXNI];
#define IN_TURN(i) (i < nodes || started[i - nodes])
#define COMPLETE (tbl[0] == FULL && tbl[1] == FULL && tbl[2] == FULL && !marker)
#define FREE_SLOT (!alive[0] || !alive[1] || !alive[2] || !alive[3] || !alive[4] || !alive[5])
#define ORPHAN(h) (h != NONE && alive[h] && gaveUp[h] && step[h] == 0)
/* A session of this installer's that the server still has (slots are reused). */
#define MINE(s) (s != NONE && alive[s] && owner[s] == me)

/* ---- sessions ---------------------------------------------------------- */

inline takeSlot(s, n) {
    s = 0;
    do
    :: s < NS && (alive[s] || s == ls) -> s++
    :: else -> break
    od;
    if
    :: s < NS ->
        alive[s] = 1; closed[s] = 0; gaveUp[s] = 0; killed[s] = 0;
        step[s] = 0; failed[s] = 0; nodeOf[s] = n; owner[s] = me
    :: else -> s = NONE
    fi
}

/* TMyConnection::SetConnected(true): the login. Waits for a free slot. */
inline connect(s, n) {
    atomic { FREE_SLOT -> takeSlot(s, n) }
}

/* The connection broke; the server notices (its socket closed) or not (a
 * silent path, or the answer limit ran out on the client). */
inline breakOff(s) {
    if
    :: closed[s] = 1
    :: gaveUp[s] = 1
    fi
}

/* A statement's wait for a lock: it ran out, or it may go on. */
#define WAIT_RAN_OUT (FAULT || siteTableLock)

/* TMyConnection::reopenAfterLoss: the session is reopened once, silently,
 * before the error is raised. (A reopen that fails leaves the installer
 * without a session: it sends nothing more, as a killed one.) */
inline reopen(s, n) {
    takeSlot(s, n)
}

/* The server ends a session: its named lock goes, its script stops. */
inline endSession(h) {
    alive[h] = 0;
    if
    :: step[h] > 0 -> step[h] = 0; failed[h] = 1; scripts--
    :: else -> skip
    fi;
    if
    :: nlock[nodeOf[h]] == h -> nlock[nodeOf[h]] = NONE
    :: else -> skip
    fi;
    if
    :: lockrow == h -> lockrowDead = 1
    :: else -> skip
    fi;
    /* a free slot keeps nothing of its last session (its node stays: a
     * release compares it with the lost session's, nodeOf[ls]) */
    closed[h] = 0; gaveUp[h] = 0; killed[h] = 0; failed[h] = 0; owner[h] = 0
}

/* One statement of an installer. EFFECT is what the server does; a broken
 * connection may come before or after the server applied it. */
#define STATEMENT(s, n, r, EFFECT) \
    atomic { \
        if \
        :: s == NONE -> r = NOCONN \
        :: s != NONE && !MINE(s) -> r = LOST; reopen(s, n) \
        :: MINE(s) -> EFFECT; r = OK \
        :: MINE(s) && FAULT -> faults++; breakOff(s); r = LOST; reopen(s, n) \
        :: MINE(s) && FAULT -> faults++; EFFECT; breakOff(s); r = LOST; reopen(s, n) \
        fi \
    }

/* A read the server may refuse (its lock wait ran out). */
#define READ(s, n, r, EFFECT) \
    atomic { \
        if \
        :: s == NONE -> r = NOCONN \
        :: s != NONE && !MINE(s) -> r = LOST; reopen(s, n) \
        :: MINE(s) -> EFFECT; r = OK \
        :: MINE(s) && FAULT -> faults++; r = ERR \
        :: MINE(s) && FAULT -> faults++; breakOff(s); r = LOST; reopen(s, n) \
        fi \
    }

/* As STATEMENT, for a statement the server may also refuse (a lock wait
 * that ran out, a table it may not drop). */
#define REFUSABLE(s, n, r, EFFECT) \
    atomic { \
        if \
        :: s == NONE -> r = NOCONN \
        :: s != NONE && !MINE(s) -> r = LOST; reopen(s, n) \
        :: MINE(s) -> EFFECT; r = OK \
        :: MINE(s) && FAULT -> faults++; r = ERR \
        :: MINE(s) && FAULT -> faults++; breakOff(s); r = LOST; reopen(s, n) \
        :: MINE(s) && FAULT -> faults++; EFFECT; breakOff(s); r = LOST; reopen(s, n) \
        fi \
    }

/* ---- the statements the installer sends -------------------------------- */

/* InstallCheck::registryPresent: the probe (probe_ on qx_subsystem, its wait
 * bounded by lock_wait_timeout in the same round trip). */
inline probeOpen(s, n, r, reg) {
    READ(s, n, r, reg = (tbl[REG] != ABSENT))
}

/* InstallCheck::markerState: markerQuery(false) (kMarkerComments), which reads
 * the marker table itself. */
inline inspectMarker(s, n, r, mk) {
    READ(s, n, r, mk = marker)
}

/* Every table of the install is there (InstalledTables: installedTablesCheck). */
#define ALL_THERE (tbl[0] != ABSENT && tbl[1] != ABSENT && tbl[2] != ABSENT)

/* InstallCheck::probeWithMarker: the probe, installedTablesCheck() and
 * markerQuery(true) in one query; the registry, the other tables and the
 * marker seen by one statement at one moment. The server stops at the check
 * when a table is missing: the marker is then not read (mk stays 0). */
inline probeWithMarker(s, n, r, reg, mk, all) {
    READ(s, n, r, reg = (tbl[REG] != ABSENT); all = ALL_THERE; mk = (reg && all && marker))
}

/* InstalledTables::tablesFound: what of the install is there, the marker's
 * name among the tables it looks for, once the check failed and no marker
 * was found. */
inline findTables(s, n, r, reg, mk, all) {
    READ(s, n, r, reg = (tbl[REG] != ABSENT); all = ALL_THERE; mk = marker)
}

/* The marker goes only once no script runs and the script's end is known:
 * every table complete, or the registry dropped by the clean-up. */
#define DROP_MARKER_EFFECT \
    assert(scripts == 0); \
    assert(!marker || tbl[REG] == ABSENT || (tbl[0] == FULL && tbl[1] == FULL && tbl[2] == FULL)); \
    marker = 0

/* kDropMarker: DROP TABLE IF EXISTS qx_install_unfinished */
inline dropMarkerStatement(s, n, r) {
    REFUSABLE(s, n, r, DROP_MARKER_EFFECT)
}

/* install(): the statement that prepares the session (scriptSessionSettings)
 * and, without a marker, createMarkerStatement. */
inline prepareSession(s, n, r, mk) {
    atomic {
        if
        :: s == NONE -> r = NOCONN
        :: s != NONE && !MINE(s) -> r = LOST; reopen(s, n)
        :: MINE(s) && mk -> r = OK
        :: MINE(s) && !mk && !marker -> marker = 1; r = OK
        :: MINE(s) && !mk && marker -> r = ERR /* CREATE TABLE: it exists */
        :: MINE(s) && FAULT -> faults++; r = ERR
        :: MINE(s) && FAULT -> faults++; breakOff(s); r = LOST; reopen(s, n)
        :: MINE(s) && FAULT && !mk && !marker ->
            faults++; marker = 1; breakOff(s); r = LOST; reopen(s, n)
        fi
    }
}

/* script_.Execute(): the script, one statement; the server runs it
 * (ServerSession). No other script may be running. */
inline scriptExecute(s, n, r) {
    STATEMENT(s, n, r, assert(scripts == 0); scripts++; step[s] = 1; failed[s] = 0)
}

/* cleanUpFailedScript: UNLOCK TABLES */
inline unlockTables(s, n, r) {
    STATEMENT(s, n, r, skip)
}

/* cleanUpFailedScript: DROP TABLE IF EXISTS qx_subsystem. Never while a
 * script runs, never over an install that is not marked. */
#define DROP_REGISTRY_EFFECT assert(marker && scripts == 0); tbl[REG] = ABSENT
inline dropRegistry(s, n, r) {
    atomic {
        if
        :: s == NONE -> r = NOCONN
        :: s != NONE && !MINE(s) -> r = LOST; reopen(s, n)
        :: MINE(s) && !siteForeignKey -> DROP_REGISTRY_EFFECT; r = OK
        :: MINE(s) && siteForeignKey -> r = ERR
        :: MINE(s) && FAULT -> faults++; r = ERR
        :: MINE(s) && FAULT -> faults++; breakOff(s); r = LOST; reopen(s, n)
        :: MINE(s) && FAULT && !siteForeignKey ->
            faults++; DROP_REGISTRY_EFFECT; breakOff(s); r = LOST; reopen(s, n)
        fi
    }
}

/* endLostSession (LostSession.cpp): standingHere, then endConnection. The
 * standing check and KILL <id> are one step here: the lost session does
 * nothing of its own accord, so what the check saw still holds when the KILL
 * arrives. Only a session seen holding its node's named lock is ended; one
 * there without it is left alone (r = ERR); one gone counts as ended. Then
 * the processlist read (and DO SLEEP) until the connection has gone, up to
 * the lock wait. r: OK once it has gone. */
#define HOLDS_LOCK(h) (MINE(h) && nlock[nodeOf[h]] == h)
inline endConnection(s, n, r, h) {
    REFUSABLE(s, n, r, if :: HOLDS_LOCK(h) -> killed[h] = 1 :: else -> skip fi);
    if
    :: r == OK ->
        atomic {
            if
            :: !MINE(h) -> skip
            :: MINE(h) && !killed[h] -> r = ERR /* not holding the lock: not ours to end */
            :: MINE(h) && killed[h] && planted == PLANT_NO_WAIT -> skip /* planted: no wait */
            :: MINE(h) && killed[h] && FAULT -> faults++; r = ERR /* it did not go within the wait */
            :: !MINE(s) -> r = LOST
            fi
        }
    :: else -> skip
    fi
}

/* InstallLock::takeNamedLock: SELECT GET_LOCK(...) a few seconds at a time,
 * and between the waits lookAtHolder: an idle holder whose client is gone
 * is ended (KILL, waited for). The whole wait is bounded. r: OK once the
 * lock is granted (LockSession::granted); a session lost before that is
 * left alone (see the installer). */
inline takeNamedLock(s, n, r) {
    do
    :: atomic { s == NONE -> r = NOCONN; break }
    :: atomic { s != NONE && !MINE(s) -> r = LOST; reopen(s, n); break }
    :: atomic { MINE(s) && (nlock[n] == NONE || nlock[n] == s) -> nlock[n] = s; r = OK; break }
    :: atomic { MINE(s) && nlock[n] != NONE && nlock[n] != s && FAULT ->
                faults++; r = ERR; break } /* raiseBusy: the wait ran out */
    :: atomic { planted != PLANT_NO_TAKEOVER &&
                MINE(s) && ORPHAN(nlock[n]) && !killed[nlock[n]] -> killed[nlock[n]] = 1 }
    :: atomic { MINE(s) && FAULT -> faults++; breakOff(s); r = LOST; reopen(s, n); break }
    /* granted, and the answer lost: the lost session holds the lock idle
     * until the server ends it or another installer takes it over as an
     * orphan's */
    :: atomic { MINE(s) && nlock[n] == NONE && FAULT ->
                faults++; nlock[n] = s; breakOff(s); r = LOST; reopen(s, n); break }
    od
}

/* takeLockRow (LockRow.cpp), within what is left of the named lock's wait:
 * kInsertRow, and while another row is there, deleteStaleRow. A live row's
 * session holds its node's named lock (it takes it first and frees it last),
 * so once this session holds that lock every row of this node is stale; a
 * row of another node is stale after its lease, which runs out only for a
 * holder that no longer works, or is gone. The model's nodes all grant named
 * locks, and this session holds its node's here: a node that refuses them
 * (where a row of this node is stale once its session is gone, or bears this
 * session's own number after a restart) is not modelled. */
#define ROW_STALE(n) (lockrow != NONE && (lockrowDead || nodeOf[lockrow] == n || \
    (alive[lockrow] && step[lockrow] == 0 && (gaveUp[lockrow] || closed[lockrow]))))

inline takeRowLock(s, n, r) {
    do
    :: atomic { s == NONE -> r = NOCONN; break }
    :: atomic { s != NONE && !MINE(s) -> r = LOST; reopen(s, n); break }
    :: atomic { MINE(s) && lockrow == NONE ->
                lockrow = s; lockrowBy = me; lockrowDead = 0; r = OK; break }
    :: atomic { MINE(s) && ROW_STALE(n) -> ROW_GONE }
    :: atomic { MINE(s) && lockrow != NONE && FAULT -> faults++; r = ERR; break }
    :: atomic { MINE(s) && FAULT -> faults++; breakOff(s); r = LOST; reopen(s, n); break }
    /* the row inserted, and the answer lost */
    :: atomic { MINE(s) && lockrow == NONE && FAULT ->
                faults++; lockrow = s; lockrowBy = me; lockrowDead = 0;
                breakOff(s); r = LOST; reopen(s, n); break }
    od
}

/* releaseLockRow (LockRow.cpp): DELETE FROM qx_install_lock WHERE
 * connection_id = <h> AND node = this node, bounded by its own
 * lock-wait-timeout; the server may refuse it (a backup's lock outlasting
 * the wait). A slot is a session's number: the row goes when that number's
 * row is this installer's. */
inline releaseLockRow(s, n, r, h) {
    REFUSABLE(s, n, r,
        if
        :: lockrow == h && lockrowBy == me && nodeOf[s] == nodeOf[h] -> ROW_GONE
        :: else -> skip
        fi)
}

/* endLostSession: from the reopened session, end the lost session h and
 * wait until it has gone, then delete its lock row (its named lock went
 * with it). On a single server the delete finds no row and changes nothing,
 * so it is sent only on a cluster. */
inline endLostSession(s, n, r, h) {
    if
    :: s != NONE && s != h ->
        if
        :: planted == PLANT_NO_KILL -> r = OK /* planted: taken as ended without a KILL */
        :: else -> endConnection(s, n, r, h)
        fi;
        if
        :: r == OK && clustered -> releaseLockRow(s, n, r, h)
        :: else -> skip
        fi
    :: else -> skip
    fi
}

/* releaseNamedLockStatement: DO RELEASE_LOCK(...) */
inline releaseNamedLock(s, n, r) {
    REFUSABLE(s, n, r,
        if
        :: nlock[n] == s -> nlock[n] = NONE
        :: else -> skip
        fi)
}

/* TMyConnection::SetConnected(false): the client closes the session; the
 * server ends it once idle, and with it what it holds. */
inline closeSession(s) {
    atomic {
        if
        :: MINE(s) -> closed[s] = 1
        :: else -> skip
        fi
    }
}

/* InstallLock::release (also from its destructor as an error unwinds), on
 * the lock's own session only: a reopened one holds nothing (onLockSession).
 * releaseLockRow, then releaseNamedLock; refused, the session is closed
 * instead: that frees its named lock, and its row is stale once it has gone.
 * Lost on the way, the lost session may hold both parts still, and is ended
 * as any session lost under the lock (endLostSession). Errors are not
 * reported. FOUND_ROW_RELEASE deletes the lost session's row from the
 * reopened session whatever became of that session. */
inline releaseLock(s, n, ls, r) {
    if
    :: held && s == ls ->
        held = 0;
        if
        :: rowLock -> rowLock = 0; releaseLockRow(s, n, r, ls)
        :: else -> r = OK
        fi;
        if
        :: r == OK -> releaseNamedLock(s, n, r)
        :: else -> skip
        fi;
        if
        :: r == ERR -> closeSession(s)
        :: r == LOST -> endLostSession(s, n, r, ls)
        :: else -> skip
        fi
    :: held && s != ls && rowLock && planted == FOUND_ROW_RELEASE ->
        held = 0; rowLock = 0;
        releaseLockRow(s, n, r, ls)
    :: else -> skip
    fi
}

/* ---- the server ---------------------------------------------------------- */

/* One session's work on the server, going on whether its client is there or
 * not: the script's steps, a KILL, the end of a session whose client closed.
 * A step on the last table waits while the site's lock is held, and that
 * wait may run out. */
proctype ServerSession(byte h) {
end:
    do
    :: atomic {
        alive[h] && step[h] > 0 && !killed[h] &&
        !(siteTableLock && (step[h] - 1) / 2 == NSTMT - 1) &&
        !(siteForeignKey && step[h] == 2 * REG + 1) ->
            assert(marker); /* a script never runs over an install that is not marked */
            if
            :: (step[h] % 2) == 1 -> tbl[(step[h] - 1) / 2] = ABSENT /* DROP TABLE IF EXISTS */
            :: else -> tbl[(step[h] - 1) / 2] = FULL /* CREATE TABLE, LOCK, INSERT, UNLOCK */
            fi;
            if
            :: step[h] == 2 * NSTMT -> step[h] = 0; scripts--
            :: else -> step[h]++
            fi
       }
    :: atomic { /* a statement refused, or its lock wait ran out */
        alive[h] && step[h] > 0 && !killed[h] &&
        (FAULT || (siteTableLock && (step[h] - 1) / 2 == NSTMT - 1) ||
         (siteForeignKey && step[h] == 2 * REG + 1)) ->
            if
            :: !(siteTableLock && (step[h] - 1) / 2 == NSTMT - 1) &&
               !(siteForeignKey && step[h] == 2 * REG + 1) -> faults++
            :: else -> skip
            fi;
            step[h] = 0; failed[h] = 1; scripts--
       }
    :: atomic { alive[h] && (killed[h] || closed[h]) -> endSession(h) }
    od
}

/* The site's session with a lock on the script's last table lets it go. */
proctype SiteSession() {
end:
    atomic { siteTableLock -> siteTableLock = 0 }
}

/* A server (or one cluster node) crashes and starts again: every session on
 * it ends; the tables, the marker and the lock row (InnoDB) stay. */
proctype ServerCrash(byte n) {
    byte h;
end:
    do
    :: atomic {
        FAULT -> faults++;
        h = 0;
        do
        :: h < NS ->
            if
            :: alive[h] && nodeOf[h] == n -> endSession(h)
            :: else -> skip
            fi;
            h++
        :: else -> h = 0; break
        od
       }
    od
}

/* ---- an installer ------------------------------------------------------ */

proctype Installer(byte me) {
    /* The settings this installer goes by, copied as it starts. Each choice
     * on one is made together with the step it leads to (in the same guard or
     * atomic step), so that it adds no state of its own to the search. */
    byte planted = plant;
    bool clustered = (nodes == 2);
    bool forever = rerun;
    byte n = me % nodes;
    /* What a run keeps. Each is given back its first value as soon as it is
     * dead (no later step reads it before writing it), so that runs which
     * differ only in what they no longer use leave equal states. */
    byte s = NONE;  /* the session in use */
    byte ls = NONE; /* the session that took this run's lock */
    byte r;
    byte how = EXIT1;
    bool reg;
    bool mk;
    bool all;       /* every table of the install there, as the check saw it */
    bool held;      /* the named lock was granted: release() has it to free */
    bool rowLock;   /* ... and the lock row was taken */
    byte runs = 1;  /* runs started, up to RUNS (with forever it stays there) */

    /* the first run waits for its turn to connect (IN_TURN) */
    atomic {
        IN_TURN(me) -> connect(s, n);
        if
        :: me + nodes < ni -> started[me] = 1
        :: else -> skip
        fi;
        goto probe
    }
again:
    connect(s, n);
probe:

    /* InstallCheck::run: the check without the lock */
    if
    :: atomic { planted == FOUND_TWO_READS -> probeOpen(s, n, r, reg) };
        /* FOUND_TWO_READS: registryPresent(true), then markerState(): two
         * statements, so a clean-up may drop the registry and then the
         * marker between them */
        if
        :: r == LOST -> probeOpen(s, n, r, reg) /* once more on the reopened session */
        :: else -> skip
        fi;
        if
        :: r != OK -> goto fail
        :: else -> skip
        fi;
        if
        :: reg ->
            inspectMarker(s, n, r, mk);
            if
            :: r != OK -> goto fail
            :: r == OK && !mk -> how = EXIT0; goto finish
            :: else -> skip
            fi
        :: else -> skip
        fi
    :: atomic { planted != FOUND_TWO_READS -> probeWithMarker(s, n, r, reg, mk, all) };
        if
        :: r == LOST -> probeWithMarker(s, n, r, reg, mk, all) /* once more, reopened */
        :: else -> skip
        fi;
        if
        :: r != OK -> goto fail
        :: r == OK && reg && all && !mk -> how = EXIT0; goto finish
        :: r == OK && reg && !all ->
            /* tablesChecked: the marker, then what is there. A loss on
             * the way ends the run here (the code sends the probe once
             * more, a read the first attempt already covers). */
            inspectMarker(s, n, r, mk);
            if
            :: r != OK -> goto fail
            :: r == OK && !mk ->
                findTables(s, n, r, reg, mk, all);
                if
                :: r != OK -> goto fail
                :: r == OK && mk -> skip                     /* an install started since */
                :: r == OK && !mk && reg && all -> how = EXIT0; goto finish
                :: r == OK && !mk && reg && !all -> goto fail /* not this program's install */
                :: r == OK && !mk && !reg -> skip             /* a clean-up dropped it */
                fi
            :: else -> skip
            fi
        :: else -> skip
        fi;
        if
        :: planted == PLANT_NO_LOCK -> held = 1; ls = s; goto unlocked /* planted: no lock taken */
        :: else -> skip
        fi
    fi;
    /* what the probe saw is read again under the lock (not so with that
     * planted fault, which goes on with it) */
    if
    :: planted != PLANT_NO_PROBE_UNDER_LOCK -> reg = 0; mk = 0; all = 0
    :: else -> skip
    fi;

    /* installUnderLock: InstallLock::take. A session lost before the lock
     * was granted to it is neither looked for nor ended (afterLostSession:
     * LostAskingForLock): its number and server are not known yet, and it
     * has changed nothing. One granted after all holds the lock idle, and
     * is taken over as any orphan. From the grant on, a lost session is
     * ended (lostSession). */
    ls = s;
    takeNamedLock(s, n, r);
    if
    :: r != OK -> goto fail
    :: else -> held = 1
    fi;
    if
    :: clustered && planted != PLANT_NO_ROW_LOCK ->
        takeRowLock(s, n, r);
        if
        :: r == LOST -> goto lostSession
        :: r != OK -> goto fail
        :: else -> rowLock = 1
        fi
    :: else -> skip
    fi;

unlocked:
    /* Another copy may have installed while this one waited. */
    if
    :: atomic { planted != PLANT_NO_PROBE_UNDER_LOCK -> probeOpen(s, n, r, reg) };
        if
        :: r == LOST -> goto lostSession
        :: r != OK -> goto fail
        :: else -> skip
        fi;
        inspectMarker(s, n, r, mk);
        if
        :: r == LOST -> goto lostSession
        :: r != OK -> goto fail
        :: r == OK && reg && !mk -> how = EXIT0; goto release
        :: else -> reg = 0
        fi
    :: atomic { planted == PLANT_NO_PROBE_UNDER_LOCK -> prepareSession(s, n, r, mk) };
        goto prepared /* planted: no probe under the lock */
    fi;

    /* install() */
    prepareSession(s, n, r, mk);
prepared:
    if
    :: r == LOST -> goto lostSession
    :: r != OK -> goto fail
    :: else -> mk = 0
    fi;
    scriptExecute(s, n, r);
    if
    :: r == OK ->
        /* the script's answers, up to its last statement or its error */
        if
        :: atomic {
            (!MINE(ls) || step[ls] == 0) ->
            if
            :: MINE(ls) && !failed[ls] -> r = OK
            :: MINE(ls) && failed[ls] -> r = ERR
            :: !MINE(ls) -> r = LOST; reopen(s, n)
            fi
           }
        :: atomic { MINE(ls) && FAULT -> faults++; breakOff(ls); r = LOST; reopen(s, n) }
        :: atomic { MINE(ls) && FAULT -> faults++; goto processKilled } /* the server goes on */
        fi
    :: else -> skip
    fi;
    if
    :: r == OK -> skip
    :: r == LOST -> goto lostSession
    :: else ->
        /* cleanUpFailedScript: a session lost on the way sends nothing more
         * of the clean-up (the reopened session holds no lock) and is ended
         * as any lost under the lock: it may still be running the drop,
         * holding the lock. FOUND_CLEANUP_UNLOCKED goes on after a lost
         * UNLOCK TABLES, on the reopened session. */
        unlockTables(s, n, r);
        if
        :: r == LOST && planted != FOUND_CLEANUP_UNLOCKED -> goto lostSession
        :: else -> skip
        fi;
        dropRegistry(s, n, r);
        if
        :: r == LOST && planted != FOUND_CLEANUP_UNLOCKED -> goto lostSession
        :: r == OK || planted == PLANT_CLEANUP_DROPS_MARKER ->
            dropMarkerStatement(s, n, r);
            if
            :: r == LOST && planted != FOUND_CLEANUP_UNLOCKED -> goto lostSession
            :: else -> skip
            fi
        :: else -> skip
        fi;
        goto fail
    fi;

    /* dropMarker: once quietly, and once more after a refusal. A drop lost
     * with the connection is not sent again on the reopened session, which
     * holds no lock (FOUND_DROP_RETRY sends it again there). */
    dropMarkerStatement(s, n, r);
    if
    :: r == OK -> skip
    :: r == LOST && planted != FOUND_DROP_RETRY -> goto lostSession
    :: else ->
        dropMarkerStatement(s, n, r);
        if
        :: r == LOST -> goto lostSession
        :: r != OK -> goto fail
        :: else -> skip
        fi
    fi;
    how = EXIT0;
    goto release;

lostSession:
    /* afterLostSession (LostSession.cpp), for a session the lock was granted
     * to: endLostSession; the marker stays (how far the script got is not
     * known). Nothing of the install is sent again. */
    endLostSession(s, n, r, ls);
    if
    :: planted == PLANT_EARLY_MARKER_DROP ->
        dropMarkerStatement(s, n, r) /* planted: before the script's end is known */
    :: else -> skip
    fi;
fail:
    /* the exception unwinds (how stays EXIT1): InstallLock's destructor.
     * With EXIT0, installUnderLock's lock.release(). One place, so that the
     * release's steps are written out once in the verifier. */
release:
    releaseLock(s, n, ls, r);
    goto finish;
processKilled:
    how = KILLED;
finish:
    /* The program ends; its system closes the socket. Nothing of the run is
     * kept: the next run (or none) starts from the first values. */
    atomic {
        if
        :: MINE(s) -> closed[s] = 1
        :: else -> skip
        fi;
        if
        :: how == EXIT0 ->
            assert(COMPLETE); /* exit 0 only on the complete install */
            reported = 1;
            ended++
        :: else -> skip
        fi;
        s = NONE; ls = NONE; r = 0; reg = 0; mk = 0; all = 0; held = 0; rowLock = 0;
        if
        :: how != EXIT0 && (forever || runs < RUNS) ->
            /* the user runs it again (with forever: until it has worked) */
            how = EXIT1;
            if
            :: runs < RUNS -> runs++
            :: else -> skip
            fi;
            goto again
        :: else -> how = EXIT1; runs = 1
        fi
    }
}

/* A complete install, once reported, is never dropped or changed. */
active proctype Reported() {
end:
    atomic { reported && !COMPLETE -> assert(false) }
}

init {
    byte i;
    atomic {
        /* The settings, as the verifier read them. */
        if SETTING(ni, qx_ni, 1) SETTING(ni, qx_ni, 2) SETTING(ni, qx_ni, 3)
           SETTING(ni, qx_ni, 4) fi;
        if SETTING(maxf, qx_maxf, 0) SETTING(maxf, qx_maxf, 1) SETTING(maxf, qx_maxf, 2)
           SETTING(maxf, qx_maxf, 3) fi;
        if SETTING(start, qx_start, 0) SETTING(start, qx_start, 1)
           SETTING(start, qx_start, 2) SETTING(start, qx_start, 3)
           SETTING(start, qx_start, ANY) fi;
        if SETTING(site, qx_site, 0) SETTING(site, qx_site, 1) SETTING(site, qx_site, 2)
           SETTING(site, qx_site, ANY) fi;
        if SETTING(nodes, qx_nodes, 1) SETTING(nodes, qx_nodes, 2) fi;
        if SETTING(rerun, qx_rerun, 0) SETTING(rerun, qx_rerun, 1) fi;
        if SETTING(plant, qx_fault, NO_FAULT)
           SETTING(plant, qx_fault, PLANT_CLEANUP_DROPS_MARKER)
           SETTING(plant, qx_fault, PLANT_NO_LOCK)
           SETTING(plant, qx_fault, PLANT_NO_PROBE_UNDER_LOCK)
           SETTING(plant, qx_fault, PLANT_EARLY_MARKER_DROP)
           SETTING(plant, qx_fault, PLANT_NO_KILL)
           SETTING(plant, qx_fault, PLANT_NO_WAIT)
           SETTING(plant, qx_fault, PLANT_NO_TAKEOVER)
           SETTING(plant, qx_fault, PLANT_NO_ROW_LOCK)
           SETTING(plant, qx_fault, FOUND_TWO_READS)
           SETTING(plant, qx_fault, FOUND_CLEANUP_UNLOCKED)
           SETTING(plant, qx_fault, FOUND_DROP_RETRY)
           SETTING(plant, qx_fault, FOUND_ROW_RELEASE) fi;

        i = 0;
        do
        :: i < MAXNODES -> nlock[i] = NONE; i++
        :: else -> break
        od;
        /* The database as an earlier run may have left it. */
        if
        :: start == ANY || start == 0 -> skip /* empty */
        :: start == ANY || start == 1 -> tbl[0] = FULL; tbl[1] = FULL; tbl[2] = FULL /* installed */
        :: start == ANY || start == 2 ->
            tbl[0] = FULL; tbl[1] = FULL; tbl[2] = EMPTY; marker = 1 /* interrupted */
        :: start == ANY || start == 3 ->
            tbl[0] = FULL; tbl[2] = FULL /* a failed script's clean-up */
        fi;
        /* What the site has: nothing, its own foreign key to the registry, or
         * a session locking the last table for a while. */
        if
        :: site == ANY || site == 0 -> skip
        :: site == ANY || site == 1 -> siteForeignKey = 1
        :: site == ANY || site == 2 -> siteTableLock = 1
        fi;
        i = 0;
        do
        :: i < NS -> run ServerSession(i); i++
        :: else -> break
        od;
        i = 0;
        do
        :: i < nodes -> run ServerCrash(i); i++
        :: else -> break
        od;
        run SiteSession();
        i = 0;
        do
        :: i < ni -> run Installer(i); i++
        :: else -> i = 0; break
        od
    }
}

/* Once faults stop, every run ends, with the complete install. */
ltl settles { <> [] (ended == ni && COMPLETE) }
