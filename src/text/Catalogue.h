#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The program's own texts, each in English and Simplified Chinese, in one
// place. Texts that are MySQL's standard client texts (2003, 2013, ...) are not
// here: they stay as every MySQL client writes them.
namespace qx::text {

enum class Language { English, Chinese };

// The language of the person at the machine: on Windows the user's UI
// language; elsewhere the first of LC_ALL, LC_MESSAGES and LANG that is set, as
// gettext reads them. Chinese when that is Chinese, English otherwise.
Language userLanguage();

// The language a POSIX locale name stands for ("zh_CN.UTF-8" is Chinese; "C",
// "POSIX", "en_US" and anything else are English).
Language languageOfLocale(std::string_view locale);

enum class Id {
    // Settings file
    BadSettingsLine,
    BadSettingsLineKey,
    NotUtf16,
    NotUtf8,
    NulByte,
    LineTooLong,
    GroupNotClosed,
    OptionBeforeGroup,
    IncludeNamesNothing,
    IncludeTooDeep,
    IncludedFileMissing,
    IncludedFolderUnreadable,
    AmbiguousOption,
    OwnGroupOptions,
    UnknownClientOption,
    DisabledOption,
    SwitchOnlyPrefix,
    OptionTakesNoValue,
    OptionNeedsValue,
    PasswordWithoutValue,
    ExpectedSwitch,
    ExpectedNumber,
    NameNotStorable,
    CannotReadSettings,
    SettingsWorldWritable,
    PipeOrSharedMemory,
    UnknownProtocol,
    // Where a failed connection went
    TriedHostPort,
    TriedHostPortAddress,
    SettingsFileRead,
    NoSettingsFile,
    NearMissSettingsFile,
    DefaultsMean,
    NotMysqlService,
    NotMysqlServiceBytes,
    ServiceSsh,
    ServiceHttp,
    ServiceOther,
    ListenerSilent,
    // The server behind the socket
    OtherServerThanSocket,
    ReachedServerIs,
    ReachedServerHasNoSocket,
    // Files the session reads
    CannotReadPublicKey,
    // The session
    ServerStoppedAnswering,
    TlsMayBeRequired,
    LocalFileRefused,
    // The Linux error box's button (Windows labels its own)
    OkButton,
    TlsNotOffered,
    NoLoginDataSent,
    // The install check
    Seconds,
    OneSecond,
    NothingChanged,
    PartlyMadeTablesRemoved,
    TablesStayUnfinished,
    TheRegistryTable,
    TheMarkerTable,
    ThePermissionTables,
    LockHeldByAnotherSession,
    ServerStatementLimit,
    LockTablesRightNeeded,
    MarkNotRemoved,
    LostInstallNotStopped,
    LostInstallNotFound,
    LostInstallRowLeft,
    LockRowHeld,
    LostAskingForLock,
    MarkerGrant,
    CannotTellUnfinished,
    CannotTellInstalled,
    MarkerCommentHidden,
    ForeignMarker,
    MarkerNeedsGrant,
    MarkerRefused,
    ScriptSettingsRefused,
    LockHolderGone,
    InstallationRunning,
    HolderHidden,
    HolderSeen,
    HolderIdleMayNotEnd,
    HolderIdle,
    HolderBusy,
    ScriptTooLarge,
    // What the install check is doing, on the window's status line
    StatusConnecting,
    StatusWaitingForInstaller,
    StatusWaitingForUnseenInstaller,
    StatusWaitingForLock,
    StatusServerSilent,
    StatusRunningScript,
    BuiltInPort,
    NameHasAddresses,
    SocketOnlyServer,
    SocketOnlyAccount,
    AccountLimitReached,
    AccountLimitNamed,
    NoRowAnswered,
    // The read-only verify mode (--verify)
    VerifyUsage,
    VerifyBadOption,
    VerifyHeading,
    VerifyStateIncomplete,
    VerifyStateInProgress,
    VerifyStateUnfinished,
    VerifyStateMissing,
    VerifyStateOtherColumns,
    VerifyStateChanged,
    VerifyStateAsShipped,
    VerifyLockHolder,
    VerifyLockHolderHidden,
    VerifyLockRow,
    VerifyMarkerLeft,
    VerifyForeignMarker,
    VerifyMarkerHidden,
    VerifyNeedsSelect,
    VerifyTableLine,
    VerifyTableAbsentLine,
    VerifyTableMissing,
    VerifyTableRefused,
    VerifyTableOtherColumns,
    VerifyTableAsShipped,
    VerifyTableChanged,
    VerifyColumnAdded,
    VerifyColumnMissing,
    VerifyColumnType,
    VerifyRowsHeading,
    VerifyRowAdded,
    VerifyRowMissing,
    VerifyRowChanged,
    VerifyShippedPresent,
    VerifyMoreRows,
    VerifyCannotWrite,
    // What sites put between the program and its tables
    TablesNotInstalled,
    TablesMissing,
    TablesAreViews,
    TablesNotInstalledAdvice,
    ViewInTheWay,
    ReadOnlyServer,
    ReadOnlyAdvice,
    SimultaneousLimit,
    EngineMissing,
    IdleCut,
    OldServerLockWait,
    ClientCertificateMayBeRequired,
    Count // the number of texts; keep last
};

// The text for the id in the language, with {1}, {2}, ... replaced by the
// arguments in order.
std::string say(Language language, Id id, std::initializer_list<std::string_view> arguments = {});

// The same in the user's language.
std::string say(Id id, std::initializer_list<std::string_view> arguments = {});

// "1 second", "5 seconds" in the user's language.
std::string saySeconds(unsigned long long seconds);

} // namespace qx::text
