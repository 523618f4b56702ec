/*
 * Turns a message id and its arguments into finished text in English or Chinese. A constant table
 * holds one pair of patterns per id, and a compile-time check ties each row's position to the id's
 * numeric value, so a lookup is plain indexing with no search. The usual call asks the system for
 * the user's language, picks the row's pattern in that language and fills its numbered
 * placeholders with the arguments. The language is read again on each such call, and a caller that
 * already knows it can pass it instead. Nothing here is modified after compilation, and the text
 * comes back as a new string that depends on neither the table nor the arguments.
 */
#include "Catalogue.h"

#include <array>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qx::text {
namespace {

// One row of the table: an id with its pattern in both languages. A row has to stay usable in
// constant expressions, because the order check reads the table while compiling; that is why it
// holds views of string literals and not std::string. The literals last as long as the program, so
// the views need no owner.
struct Entry {
    // Read only by the order check. say() finds a row by its position and never compares this
    // value, so the id written here protects the lookup without taking part in it.
    Id Key;
    // A pattern in which {1} to {9} stand for the caller's arguments, counted from 1. A number may
    // appear more than once, as {1} does in LostInstallNotStopped, where it names the connection
    // and again completes the KILL statement. A long text is written as several adjacent literals
    // that the compiler joins without adding anything, so the space between two words must stand
    // inside one of the pieces.
    std::string_view English;
    // Filled from the same argument list as the English pattern, so a number has to mean the same
    // value in both, while its place in the sentence is free. HolderSeen shows this: English says
    // "Connection {1} of {2}", Chinese names the account {2} first and the connection {1} after
    // it. When an argument is added, dropped or renumbered, both patterns and the calls have to
    // change together.
    std::string_view Chinese;
};

// In the order of Id, which the check below the table holds to. The Chinese
// texts take Chinese punctuation (。，：（）) while names, numbers and SQL keep
// theirs, and end without the full stop: the error box adds "。" to a
// message's lines (and "." to the English ones).
constexpr std::array kEntries{
    Entry{Id::BadSettingsLine, "Bad settings file {1}, line {2}: {3}",
          "设置文件 {1} 第 {2} 行有误：{3}"},
    Entry{Id::BadSettingsLineKey, "Bad settings file {1}, line {2}, key '{3}': {4}",
          "设置文件 {1} 第 {2} 行（键 '{3}'）有误：{4}"},
    Entry{Id::NotUtf16,
          "Bad settings file {1}: it starts with a UTF-16 byte-order mark but is not UTF-16 text",
          "设置文件 {1} 有误：文件以 UTF-16 字节顺序标记开头，但内容不是 UTF-16 文本"},
    Entry{Id::NotUtf8,
          "Bad settings file {1}: it starts with a UTF-8 byte-order mark but is not UTF-8 text",
          "设置文件 {1} 有误：文件以 UTF-8 字节顺序标记开头，但内容不是 UTF-8 文本"},
    Entry{Id::NulByte,
          "the line holds a NUL byte (save the file as UTF-8, or as UTF-16 with its "
          "byte-order mark)",
          "该行含有 NUL 字节（请将文件另存为 UTF-8，或带字节顺序标记的 UTF-16）"},
    Entry{Id::LineTooLong, "the line is longer than 4094 bytes", "该行超过 4094 字节"},
    Entry{Id::GroupNotClosed, "a group name must end with ']'", "组名必须以 ']' 结尾"},
    Entry{Id::OptionBeforeGroup, "an option before any [group]", "选项出现在任何 [组] 之前"},
    Entry{Id::IncludeNamesNothing, "!{1} names no file", "!{1} 没有指定文件"},
    Entry{Id::IncludeTooDeep, "includes nest deeper than 10 files", "包含文件的嵌套超过 10 层"},
    Entry{Id::IncludedFileMissing, "the included file {1} does not exist",
          "被包含的文件 {1} 不存在"},
    Entry{Id::IncludedFolderUnreadable, "the included folder {1} cannot be read",
          "无法读取被包含的文件夹 {1}"},
    Entry{Id::AmbiguousOption, "the name is the start of more than one option",
          "该名称是多个选项的开头，无法确定指哪一个"},
    Entry{Id::OwnGroupOptions,
          "[qxinstall] holds only lock-wait-timeout, read-timeout, server-public-key-path, "
          "get-server-public-key and install-on-read-only",
          "[qxinstall] 组只能包含 lock-wait-timeout、read-timeout、server-public-key-path、"
          "get-server-public-key 和 install-on-read-only"},
    Entry{Id::UnknownClientOption, "the mariadb client has no such option and refuses the file",
          "mariadb 客户端没有此选项，会拒绝该文件"},
    Entry{Id::DisabledOption, "the option is compiled out of the mariadb client, which refuses it",
          "mariadb 客户端编译时未包含此选项，会拒绝它"},
    Entry{Id::SwitchOnlyPrefix, "skip-, disable- and enable- only switch an on/off option",
          "skip-、disable- 和 enable- 只能用于开关选项"},
    Entry{Id::OptionTakesNoValue, "the option takes no value", "该选项不接受值"},
    Entry{Id::OptionNeedsValue, "the option needs a value: write {1}=...",
          "该选项需要一个值：请写成 {1}=..."},
    Entry{Id::PasswordWithoutValue,
          "a password line without '=' makes the mariadb client ask for the password; this "
          "program cannot ask: write password=...",
          "没有 '=' 的 password 行会让 mariadb 客户端询问密码；本程序无法询问：请写成 "
          "password=..."},
    Entry{Id::ExpectedSwitch, "expected 1, 0, on, off, true or false",
          "应为 1、0、on、off、true 或 false"},
    Entry{Id::ExpectedNumber, "expected a whole number from {1} to {2}",
          "应为 {1} 到 {2} 之间的整数"},
    Entry{Id::NameNotStorable,
          "the name has a character above U+FFFF, which MySQL names cannot hold",
          "该名称含有 U+FFFF 以上的字符，MySQL 的名称无法容纳"},
    Entry{Id::CannotReadSettings, "Cannot read settings file {1}", "无法读取设置文件 {1}"},
    Entry{
        Id::SettingsWorldWritable,
        "Settings file {1} may be changed by any user of this machine and is not used; remove "
        "that right (chmod o-w) and try again",
        "本机任何用户都可以修改设置文件 {1}，因此不使用该文件；请去掉这一权限（chmod o-w）后重试"},
    Entry{Id::PipeOrSharedMemory,
          "{1} makes the mariadb client use a named pipe or shared memory; this program "
          "connects over TCP only and would reach another server: write host=127.0.0.1 (or the "
          "server's name) and the server's port=",
          "{1} 会让 mariadb 客户端使用命名管道或共享内存；本程序只通过 TCP 连接，可能会连到另一个"
          "服务器：请写 host=127.0.0.1（或服务器名）以及该服务器的 port="},
    Entry{Id::UnknownProtocol, "expected TCP, SOCKET, PIPE or MEMORY",
          "应为 TCP、SOCKET、PIPE 或 MEMORY"},
    Entry{Id::TriedHostPort, "Tried: host {1}, port {2}.", "尝试连接：主机 {1}，端口 {2}"},
    Entry{Id::TriedHostPortAddress, "Tried: host {1} (address {3}), port {2}.",
          "尝试连接：主机 {1}（地址 {3}），端口 {2}"},
    Entry{Id::SettingsFileRead, "Settings file {1} was read.", "已读取设置文件 {1}"},
    Entry{Id::NoSettingsFile,
          "No settings file {1} was found beside the program; the built-in defaults were used. "
          "Looked in: {2}",
          "程序旁边没有找到设置文件 {1}，已使用内置默认值。查找的文件夹：{2}"},
    Entry{Id::NearMissSettingsFile,
          "A file named {1} is there: rename it to {2} (Windows may hide the extension .txt).",
          "该文件夹中有名为 {1} 的文件：请将其改名为 {2}（Windows 可能隐藏了扩展名 .txt）"},
    Entry{Id::DefaultsMean,
          "The defaults mean: this machine ({1}), port {2}, database {3}, user {4}.",
          "默认值为：本机（{1}），端口 {2}，数据库 {3}，用户 {4}"},
    Entry{Id::NotMysqlService, "What answers at port {1} is not a MySQL server ({2}).",
          "端口 {1} 上应答的不是 MySQL 服务器（{2}）"},
    Entry{Id::NotMysqlServiceBytes,
          "What answers at port {1} is not a MySQL server ({2}); it sent: {3}",
          "端口 {1} 上应答的不是 MySQL 服务器（{2}）；它发送了：{3}"},
    Entry{Id::ServiceSsh, "an SSH server", "SSH 服务器"},
    Entry{Id::ServiceHttp, "an HTTP server", "HTTP 服务器"},
    Entry{Id::ServiceOther, "a service that speaks first", "一个先发送内容的服务"},
    Entry{Id::ListenerSilent,
          "Something accepts connections at port {1} but sent nothing within {2} s "
          "(connect-timeout). A MySQL server greets at once unless it first looks up the name of "
          "the connecting computer and the name service is slow: turn on skip-name-resolve in "
          "the server's settings, or raise connect-timeout in the [client] group of the "
          "settings file.",
          "端口 {1} 上有程序接受连接，但在 {2} 秒（connect-timeout）内没有发送任何内容。MySQL "
          "服务器会立即发送问候，除非它先查询连接方计算机的名称而名称服务很慢：请在服务器设置中"
          "开启 skip-name-resolve，或调大设置文件 [client] 组中的 connect-timeout"},
    Entry{Id::OtherServerThanSocket,
          "With these settings the mariadb client connects through the local socket {1}, but the "
          "server this program reached over TCP at {2}, port {3} is not the server behind that "
          "socket ({4}). Nothing was changed. To install into the server at port {3}, add "
          "protocol=TCP to [client]; to install into the socket's server, write host=127.0.0.1 "
          "and the port= of that server.",
          "按这些设置，mariadb 客户端会通过本地套接字 {1} 连接，但本程序通过 TCP 在 {2} 端口 {3} "
          "连到的服务器并不是该套接字后面的服务器（{4}）。未做任何更改。若要安装到端口 {3} "
          "上的服务器，请在 [client] 中加入 protocol=TCP；若要安装到该套接字的服务器，请写 "
          "host=127.0.0.1 以及该服务器的 port="},
    Entry{Id::ReachedServerIs, "that server runs on {1}, port {2}, with its socket at {3}",
          "该服务器运行在 {1}，端口 {2}，其套接字为 {3}"},
    Entry{Id::ReachedServerHasNoSocket, "that server runs on {1}, port {2}, without a socket",
          "该服务器运行在 {1}，端口 {2}，没有套接字"},
    Entry{Id::CannotReadPublicKey,
          "Cannot read the server public key file {1} ([qxinstall] server-public-key-path)",
          "无法读取服务器公钥文件 {1}（[qxinstall] server-public-key-path）"},
    Entry{Id::ServerStoppedAnswering,
          "The server {1}:{2} stopped answering: nothing came within {3} seconds. Check the "
          "network between this computer and the server, and that the server is running; "
          "read-timeout in the [qxinstall] group of the settings file sets how long to wait",
          "服务器 {1}:{2} 停止了应答：{3} 秒内没有收到任何内容。请检查本机与服务器之间的网络，"
          "以及服务器是否在运行；设置文件 [qxinstall] 组中的 read-timeout 决定等待多久"},
    Entry{Id::TlsMayBeRequired,
          "The server offers TLS and may require it (require_secure_transport, or an account "
          "created with REQUIRE SSL or REQUIRE X509). To use TLS, set ssl=1, or ssl-ca=<the CA "
          "certificate file> to also check the server, in the [client] group of the settings "
          "file.",
          "服务器提供 TLS，并且可能要求使用它（require_secure_transport，或以 REQUIRE SSL、REQUIRE "
          "X509 创建的账户）。要使用 TLS，请在设置文件的 [client] 组中设置 ssl=1，或设置 "
          "ssl-ca=<CA 证书文件> 以同时验证服务器"},
    Entry{Id::LocalFileRefused,
          "The server asked for a local file (LOAD DATA LOCAL INFILE); this program never sends "
          "files",
          "服务器请求读取本地文件（LOAD DATA LOCAL INFILE）；本程序从不发送文件"},
    Entry{Id::OkButton, "OK", "确定"},
    Entry{Id::TlsNotOffered,
          "the server does not offer TLS, and the settings ask for it (ssl, ssl-ca and the other "
          "ssl options in [client]); nothing was sent to the server",
          "服务器不提供 TLS，而设置要求使用它（[client] 中的 ssl、ssl-ca 等 ssl 选项）；"
          "未向服务器发送任何内容"},
    Entry{Id::NoLoginDataSent, "no login data was sent", "未发送任何登录数据"},
    Entry{Id::Seconds, "{1} seconds", "{1} 秒"},
    Entry{Id::OneSecond, "1 second", "1 秒"},
    Entry{Id::NothingChanged, "Nothing was changed", "未做任何更改"},
    Entry{Id::PartlyMadeTablesRemoved,
          "The partly made tables were removed, so the next run installs them again",
          "已删除未建完的表，下次运行会重新安装"},
    Entry{Id::TablesStayUnfinished,
          "The tables stay marked as unfinished, so the next run installs them again",
          "这些表仍标记为未完成，下次运行会重新安装"},
    Entry{Id::TheRegistryTable, "the table qx_subsystem", "表 qx_subsystem"},
    Entry{Id::TheMarkerTable, "the table qx_install_unfinished", "表 qx_install_unfinished"},
    Entry{Id::ThePermissionTables,
          "the permission tables (qx_right, qx_rolessubsys, qx_subsystem, qxlist, qxroles, roles)",
          "权限表（qx_right、qx_rolessubsys、qx_subsystem、qxlist、qxroles、roles）"},
    Entry{Id::LockHeldByAnotherSession,
          "Another session holds a lock on {1} in database '{2}': LOCK TABLES, a long "
          "transaction, or a backup (FLUSH TABLES WITH READ LOCK, BACKUP STAGE), which is the "
          "usual cause. {3}. Let that session or the backup finish, or end it, then try again; "
          "the installer waited {4} (lock-wait-timeout in the [qxinstall] group of the settings "
          "file)",
          "另一个会话锁住了数据库 '{2}' 中的{1}：LOCK TABLES、长事务或备份（FLUSH TABLES WITH "
          "READ LOCK、BACKUP STAGE，最常见的原因）。{3}。请等该会话或备份结束，或将其结束，然后"
          "重试；安装程序等待了 {4}（设置文件 [qxinstall] 组中的 lock-wait-timeout）"},
    Entry{Id::ServerStatementLimit,
          "The server's own statement time limit (max_statement_time or max_execution_time) "
          "ended the wait for {1} before the installer's limit of {2} (lock-wait-timeout). {3}. "
          "Another session probably holds a lock on it; let it finish, or raise the server's "
          "limit for this account above lock-wait-timeout, then try again",
          "服务器自身的语句时间限制（max_statement_time 或 max_execution_time）在安装程序的限制 "
          "{2}（lock-wait-timeout）之前结束了对{1}的等待。{3}。很可能另一个会话锁住了它；请等它"
          "结束，或为该账户把服务器的限制调到 lock-wait-timeout 以上，然后重试"},
    Entry{Id::LockTablesRightNeeded,
          "The setup script locks its tables while it fills them. {1}. The account needs the "
          "LOCK TABLES right: GRANT LOCK TABLES ON `{2}`.* TO that account",
          "安装脚本在填充表时会锁定这些表。{1}。该账户需要 LOCK TABLES 权限：GRANT LOCK TABLES "
          "ON `{2}`.* TO 该账户"},
    Entry{Id::MarkNotRemoved,
          "The tables are installed, but their mark as unfinished could not be removed, so a "
          "later run installs them again",
          "表已安装，但无法去掉它们的“未完成”标记，因此以后运行时会重新安装"},
    Entry{Id::LostInstallNotStopped,
          "The interrupted installation could not be stopped on the server (connection {1}). If "
          "the tables were being installed, they stay marked as unfinished, so a later run "
          "installs them again once that connection has ended (KILL {1} ends it)",
          "无法在服务器上停止被中断的安装（连接 {1}）。如果当时正在安装这些表，它们仍标记为未"
          "完成，待该连接结束后，以后运行时会重新安装（KILL {1} 可结束该连接）"},
    Entry{Id::LostInstallNotFound,
          "The interrupted installation was not ended: on the server reached now, connection {1} "
          "is not this program's or cannot be seen (the name may lead to more than one server). "
          "If the tables were being installed, they stay marked as unfinished, so a later run "
          "installs them again once that installation has ended",
          "被中断的安装没有被结束：在现在连到的服务器上，连接 {1} 不属于本程序或无法看到（该名称可"
          "能对应不止一台服务器）。如果当时正在安装这些表，它们仍标记为未完成，待那次安装结束后，"
          "以后运行时会重新安装"},
    Entry{Id::LostInstallRowLeft,
          "The interrupted installation (connection {1}) was ended, but its row in "
          "qx_install_lock could not be removed. Installers on the other nodes of the cluster "
          "wait for it until a run on node {2} takes it over, or until its lease has run out "
          "since they first saw it. To free it now: DELETE FROM qx_install_lock WHERE "
          "connection_id = {1}",
          "被中断的安装（连接 {1}）已结束，但无法删除它在 qx_install_lock 中的行。集群其他节点上"
          "的安装程序会一直等待，直到在节点 {2} 上的一次运行接管该行，或自它们首次看到该行起租期"
          "已满。要立即释放：DELETE FROM qx_install_lock WHERE connection_id = {1}"},
    Entry{Id::LockRowHeld,
          "On this cluster the lock is a row of qx_install_lock, held by connection {1} of {2} "
          "on node {3}. This node first saw it {4} ago and takes it over once it has seen it for "
          "{5} (its lease), or at once when node {3} has left the cluster; an installer run on "
          "node {3} takes it over as soon as that connection has gone there. If no installation "
          "runs on node {3} (SHOW PROCESSLIST there shows none), this frees it now: DELETE FROM "
          "qx_install_lock WHERE name = '{6}' AND connection_id = {1}",
          "在此集群上，该锁是 qx_install_lock 中的一行，由节点 {3} 上 {2} 的连接 {1} 持有。本节"
          "点在 {4}前首次看到它，看到它满 {5}（其租期）后接管，节点 {3} 离开集群时立即接管；在节点 "
          "{3} 上运行的安装程序会在该连接结束后立即接管。如果节点 {3} 上没有安装在运行（在那里 "
          "SHOW PROCESSLIST 看不到），下面的语句可立即释放它：DELETE FROM qx_install_lock WHERE "
          "name = '{6}' AND connection_id = {1}"},
    Entry{Id::LostAskingForLock,
          "The connection was lost while the installer asked for the installers' lock. Nothing "
          "was changed. If the server gave the lost connection the lock, a later run ends that "
          "connection once it has been idle for longer than read-timeout",
          "安装程序在请求安装程序锁时连接断开。未做任何更改。如果服务器已把锁给了那个断开的连接，"
          "以后运行时会在它空闲超过 read-timeout 后结束它"},
    Entry{Id::MarkerGrant,
          "GRANT SELECT, CREATE, DROP ON `{1}`.`qx_install_unfinished` TO that account (and LOCK "
          "TABLES ON `{1}`.* to install)",
          "GRANT SELECT, CREATE, DROP ON `{1}`.`qx_install_unfinished` TO 该账户（安装还需要 "
          "LOCK TABLES ON `{1}`.*）"},
    Entry{Id::CannotTellUnfinished,
          "The installer cannot tell whether an earlier installation into database '{1}' was "
          "left unfinished: its table qx_install_unfinished cannot be read by this account. "
          "Nothing was changed. Let the account read it: {2}",
          "安装程序无法判断之前对数据库 '{1}' 的安装是否未完成：该账户无法读取其表 "
          "qx_install_unfinished。未做任何更改。请让该账户可以读取它：{2}"},
    Entry{Id::CannotTellInstalled,
          "The installer cannot tell whether the permission tables of database '{1}' are "
          "installed: this account cannot read all six of them. Nothing was changed. Let the "
          "account read them: GRANT SELECT ON `{1}`.* TO that account, and {2}",
          "安装程序无法判断数据库 '{1}' 的权限表是否已安装：该账户无法读取全部六个表。未做任何"
          "更改。请让该账户可以读取它们：GRANT SELECT ON `{1}`.* TO 该账户，以及 {2}"},
    Entry{Id::MarkerCommentHidden,
          "The table qx_install_unfinished exists, but its comment cannot be read",
          "表 qx_install_unfinished 存在，但无法读取其注释"},
    Entry{Id::ForeignMarker,
          "The database holds a table qx_install_unfinished that this program did not make, or "
          "whose comment it cannot read. The installer keeps that name for its own bookkeeping, "
          "does not touch the table, and cannot tell whether the permission tables are complete; "
          "rename or remove it, then try again",
          "数据库中有一个表 qx_install_unfinished，不是本程序创建的，或无法读取其注释。安装程序"
          "保留这个名称供自己记录进度，不会改动该表，也无法判断权限表是否完整；请将其改名或删除，"
          "然后重试"},
    Entry{Id::MarkerNeedsGrant,
          "The installer keeps a table qx_install_unfinished while it installs. Nothing was "
          "changed. The account needs: {1}",
          "安装程序在安装期间会保留一个表 qx_install_unfinished。未做任何更改。该账户需要：{1}"},
    Entry{Id::MarkerRefused,
          "The server refused the installer's own table qx_install_unfinished (made "
          "with ENGINE=InnoDB, as the setup script makes its tables, and a primary key, while "
          "the permission tables are installed). Nothing was changed",
          "服务器拒绝了安装程序自己的表 qx_install_unfinished（在安装权限表期间创建，与安装脚本的"
          "表一样使用 ENGINE=InnoDB，带主键）。未做任何更改"},
    Entry{Id::ScriptSettingsRefused,
          "The server refused the session settings the setup script needs (sql_mode, lock "
          "waits, character set latin1; for this session only). Nothing was changed",
          "服务器拒绝了安装脚本所需的会话设置（sql_mode、锁等待、latin1 字符集；仅对本会话）。"
          "未做任何更改"},
    Entry{Id::LockHolderGone,
          "The installation lock of database '{1}' is held by an installer that is gone, and "
          "this account may not end its connection",
          "数据库 '{1}' 的安装锁被一个已不在运行的安装程序占用，而该账户无权结束它的连接"},
    Entry{Id::InstallationRunning,
          "Another installation into database '{1}' is running and did not end within {2}. Try "
          "again when it has ended; lock-wait-timeout in the [qxinstall] group of the settings "
          "file sets how long to wait",
          "另一个对数据库 '{1}' 的安装正在运行，{2}内没有结束。请在它结束后重试；设置文件 "
          "[qxinstall] 组中的 lock-wait-timeout 决定等待多久"},
    Entry{Id::HolderHidden,
          "Connection {1} holds the installer's lock; this account may not see what it does "
          "(that needs the PROCESS right). If no installer is running any more, an administrator "
          "can end it with KILL {1}, then try again",
          "连接 {1} 占用着安装锁；该账户无权查看它在做什么（需要 PROCESS 权限）。如果已没有安装"
          "程序在运行，管理员可以用 KILL {1} 结束它，然后重试"},
    Entry{Id::HolderSeen, "Connection {1} of {2} holds the installer's lock ({3}, {4}). ",
          "{2} 的连接 {1} 占用着安装锁（{3}，{4}）。"},
    Entry{Id::HolderIdleMayNotEnd,
          "It is idle, so the installer that holds it is most likely gone (a workstation that "
          "lost power or its network), but this account may not end another account's "
          "connection. An administrator can end it with KILL {1}, then try again",
          "它处于空闲状态，占用它的安装程序很可能已不在（工作站断电或断网），但该账户无权结束"
          "其他账户的连接。管理员可以用 KILL {1} 结束它，然后重试"},
    Entry{Id::HolderIdle,
          "It is idle, so the installer that holds it is most likely gone (a workstation that "
          "lost power or its network). End it with KILL {1}, then try again",
          "它处于空闲状态，占用它的安装程序很可能已不在（工作站断电或断网）。请用 KILL {1} "
          "结束它，然后重试"},
    Entry{Id::HolderBusy,
          "If no installer is running any more, end it with KILL {1}, then try again",
          "如果已没有安装程序在运行，请用 KILL {1} 结束它，然后重试"},
    Entry{Id::ScriptTooLarge,
          "The setup script is {1} bytes, more than the server takes in one statement "
          "(max_allowed_packet = {2} bytes). Nothing was changed. Raise max_allowed_packet on "
          "the server to at least {3} and try again",
          "安装脚本有 {1} 字节，超过服务器单条语句可接受的大小（max_allowed_packet = {2} 字节）。"
          "未做任何更改。请把服务器的 max_allowed_packet 调到至少 {3}，然后重试"},
    Entry{Id::StatusConnecting, "Connecting to {1}:{2}: {3}", "正在连接 {1}:{2}：{3}"},
    Entry{Id::StatusWaitingForInstaller,
          "Waiting for another installer to finish (connection {1}, account {2}): {3}",
          "正在等待另一个安装程序结束（连接 {1}，账户 {2}）：{3}"},
    Entry{Id::StatusWaitingForUnseenInstaller, "Waiting for another installer to finish: {1}",
          "正在等待另一个安装程序结束：{1}"},
    Entry{Id::StatusWaitingForLock, "Waiting for a lock held by another session or a backup: {1}",
          "正在等待另一个会话或备份持有的锁：{1}"},
    Entry{Id::StatusServerSilent,
          "The server has not answered for {1} of {2} seconds (read-timeout)",
          "服务器已 {1} 秒没有应答（read-timeout 为 {2} 秒）"},
    Entry{Id::StatusRunningScript, "Running the setup script: {1}", "正在运行安装脚本：{1}"},
    Entry{Id::BuiltInPort,
          "{1} (the built-in default: the settings file has no port= line; the mariadb client's "
          "default is 3306)",
          "{1}（内置默认值：设置文件中没有 port= 行；mariadb 客户端的默认端口是 3306）"},
    Entry{Id::NameHasAddresses,
          "The name {1} has the addresses {2}; this program connects to the first IPv4 address "
          "({3}) only, while the mariadb client tries each in turn. Write host= with the address "
          "at which the server listens",
          "名称 {1} 对应多个地址：{2}；本程序只连接第一个 IPv4 地址（{3}），而 mariadb "
          "客户端会逐个尝试。请在 host= 中写服务器监听的地址"},
    Entry{Id::SocketOnlyServer,
          "With these settings the mariadb client connects through the local socket {1}; this "
          "program connects over TCP only, and nothing took the connection. A server started "
          "with skip-networking (or with a bind-address that leaves this address out) is "
          "reached only through its socket: turn networking on in the server's settings (no "
          "skip-networking; bind-address=127.0.0.1, for example), restart it, and write its "
          "port= here",
          "按这些设置，mariadb 客户端会通过本地套接字 {1} 连接；本程序只通过 TCP 连接，而没有程序"
          "接受该连接。以 skip-networking（或不含此地址的 bind-address）启动的服务器只能通过"
          "套接字连接：请在服务器设置中打开网络（去掉 skip-networking；例如 "
          "bind-address=127.0.0.1），重启服务器，并在此写上它的 port="},
    Entry{Id::SocketOnlyAccount,
          "With these settings the mariadb client logs in through the local socket {1}, where "
          "an account may log in as the operating-system user without a password (unix_socket, "
          "root's way on Debian and Ubuntu). This program connects over TCP, where such an "
          "account is refused. Use an account with a password, granted on the database (for "
          "example CREATE USER 'qxinstall'@'127.0.0.1' IDENTIFIED BY '...'; GRANT ALL ON "
          "<database>.* TO 'qxinstall'@'127.0.0.1'), and write its user= and password= here",
          "按这些设置，mariadb 客户端会通过本地套接字 {1} 登录，在那里账户可以不用密码、以操作"
          "系统用户身份登录（unix_socket，Debian 和 Ubuntu 上 root 的方式）。本程序通过 TCP "
          "连接，这样的账户会被拒绝。请使用一个有密码并在该数据库上授权的账户（例如 CREATE USER "
          "'qxinstall'@'127.0.0.1' IDENTIFIED BY '...'; GRANT ALL ON <database>.* TO "
          "'qxinstall'@'127.0.0.1'），并在此写上它的 user= 和 password="},
    Entry{Id::AccountLimitReached,
          "The account has used up a limit set on it (MAX_QUERIES_PER_HOUR, "
          "MAX_UPDATES_PER_HOUR, MAX_CONNECTIONS_PER_HOUR or MAX_USER_CONNECTIONS); its grants "
          "are not the cause. Try again when the hour is over, or lift the limit: ALTER USER "
          "... WITH MAX_QUERIES_PER_HOUR 0 (and the same for the others)",
          "该账户用完了为它设定的限额（MAX_QUERIES_PER_HOUR、MAX_UPDATES_PER_HOUR、"
          "MAX_CONNECTIONS_PER_HOUR 或 MAX_USER_CONNECTIONS）；原因不在权限。请在这一小时过后"
          "重试，或取消限额：ALTER USER ... WITH MAX_QUERIES_PER_HOUR 0（其他限额同样）"},
    Entry{Id::AccountLimitNamed,
          "The account has used up its limit {1}; its grants are not the "
          "cause. An install sends about 50 statements, the setup script's 33 among them. Try "
          "again when the hour is over, or raise the limit: ALTER USER ... WITH {1} 0 (no limit)",
          "该账户用完了它的限额 {1}；原因不在权限。一次安装大约发送 50 条语句，"
          "其中 33 条是安装脚本的。请在这一小时过后重试，或调高限额：ALTER USER ... WITH {1} 0"
          "（不限）"},
    Entry{Id::NoRowAnswered,
          "The server answered the installer's statement {1} without the row it always "
          "returns; a setting of the server or of a proxy in between cuts its answers. Nothing "
          "more was sent",
          "服务器对安装程序的语句 {1} 的应答缺少它总会返回的那一行；服务器或中间代理的某项设置"
          "截断了应答。未再发送任何内容"},
    // The read-only verify mode (--verify)
    Entry{Id::VerifyUsage, "Usage: {1} --verify [--format text|csv|json] [--output FILE]",
          "用法：{1} --verify [--format text|csv|json] [--output 文件]"},
    Entry{Id::VerifyBadOption, "{1} is not an option of --verify", "{1} 不是 --verify 的选项"},
    Entry{Id::VerifyHeading,
          "The permission tables of database {1} at {2}, against the built-in defaults",
          "服务器 {2} 上数据库 {1} 的权限表与内置默认值的比较"},
    Entry{Id::VerifyStateIncomplete,
          "State: not known in full: the server refused a read (see below)",
          "状态：无法完全确定：服务器拒绝了读取（见下文）"},
    Entry{Id::VerifyStateInProgress, "State: an install is in progress", "状态：正在安装"},
    Entry{Id::VerifyStateUnfinished,
          "State: an install was left unfinished; the next run of the installer installs again",
          "状态：上次安装未完成；再次运行安装程序会重新安装"},
    Entry{Id::VerifyStateMissing, "State: not installed: tables are missing",
          "状态：未安装：缺少数据表"},
    Entry{Id::VerifyStateOtherColumns,
          "State: installed, with tables whose columns differ from the built-in ones",
          "状态：已安装，但有数据表的列与内置定义不同"},
    Entry{Id::VerifyStateChanged, "State: installed, and changed since",
          "状态：已安装，之后有改动"},
    Entry{Id::VerifyStateAsShipped, "State: installed, as shipped",
          "状态：已安装，与内置默认值一致"},
    Entry{Id::VerifyLockHolder,
          "The installers' lock is held by connection {1}, account {2} ({3}, {4})",
          "安装程序锁由连接 {1}（账户 {2}，{3}，{4}）持有"},
    Entry{Id::VerifyLockHolderHidden,
          "The installers' lock is held by connection {1}, which this account cannot see (that "
          "needs the PROCESS right)",
          "安装程序锁由连接 {1} 持有，此账户看不到该连接（需要 PROCESS 权限）"},
    Entry{Id::VerifyLockRow,
          "The cluster's lock table holds an installer's row: node {1}, connection {2}, account "
          "{3}, since {4}",
          "集群锁表中有一个安装程序的记录：节点 {1}，连接 {2}，账户 {3}，自 {4} 起"},
    Entry{Id::VerifyMarkerLeft, "The table qx_install_unfinished marks the tables unfinished",
          "数据表 qx_install_unfinished 标记权限表未完成"},
    Entry{Id::VerifyForeignMarker,
          "A table named qx_install_unfinished is there that the installer did not make",
          "存在一个名为 qx_install_unfinished 的数据表，但不是安装程序创建的"},
    Entry{Id::VerifyMarkerHidden,
          "The table qx_install_unfinished is there, but this account cannot see whether it is the "
          "installer's mark: GRANT SELECT ON `{1}`.qx_install_unfinished",
          "数据表 qx_install_unfinished 存在，但此账户无法判断它是否为安装程序的标记：GRANT SELECT "
          "ON `{1}`.qx_install_unfinished"},
    Entry{Id::VerifyNeedsSelect, "Reading it needs: GRANT SELECT ON `{1}`.`{2}`",
          "读取它需要：GRANT SELECT ON `{1}`.`{2}`"},
    Entry{Id::VerifyTableLine,
          "{1}: {2}; {3} rows, shipped {4}: {5} added, {6} missing, {7} changed",
          "{1}：{2}；{3} 行，内置 {4} 行：新增 {5}，缺少 {6}，修改 {7}"},
    Entry{Id::VerifyTableAbsentLine, "{1}: {2} (shipped {3} rows)", "{1}：{2}（内置 {3} 行）"},
    Entry{Id::VerifyTableMissing, "missing", "不存在"},
    Entry{Id::VerifyTableRefused, "not read", "未能读取"},
    Entry{Id::VerifyTableOtherColumns, "other columns", "列不同"},
    Entry{Id::VerifyTableAsShipped, "as shipped", "与内置一致"},
    Entry{Id::VerifyTableChanged, "changed", "有改动"},
    Entry{Id::VerifyColumnAdded, "{1}: column {2} added", "{1}：新增列 {2}"},
    Entry{Id::VerifyColumnMissing, "{1}: column {2} missing", "{1}：缺少列 {2}"},
    Entry{Id::VerifyColumnType, "{1}: column {2} is {3}, shipped {4}",
          "{1}：列 {2} 为 {3}，内置为 {4}"},
    Entry{Id::VerifyRowsHeading, "Rows ({1} differences):", "数据行（{1} 处差异）："},
    Entry{Id::VerifyRowAdded, "added", "新增"},
    Entry{Id::VerifyRowMissing, "missing", "缺少"},
    Entry{Id::VerifyRowChanged, "changed", "修改"},
    Entry{Id::VerifyShippedPresent, "shipped {1}, now {2}", "内置 {1}，现为 {2}"},
    Entry{Id::VerifyMoreRows, "... and {1} more; --output FILE writes the whole list",
          "……另有 {1} 处；--output 文件 可写出完整列表"},
    Entry{Id::VerifyCannotWrite, "Cannot write the report to {1}: {2}", "无法将报告写入 {1}：{2}"},
    // What sites put between the program and its tables.
    Entry{Id::TablesNotInstalled,
          "Database '{1}' has qx_subsystem, but not the permission tables this program "
          "installs: {2}",
          "数据库 '{1}' 中有 qx_subsystem，但没有本程序安装的全部权限表：{2}"},
    Entry{Id::TablesMissing, "missing {1}", "缺少 {1}"},
    Entry{Id::TablesAreViews, "views, not tables: {1}", "是视图而不是表：{1}"},
    Entry{Id::TablesNotInstalledAdvice,
          "Nothing was changed: this program installs only where qx_subsystem is missing, and "
          "drops nothing it did not make. If these are left over from another program or an "
          "earlier attempt, move them aside (RENAME TABLE qx_subsystem TO qx_subsystem_old; the "
          "same for a view) and run again to install; if the medical-record system uses them, "
          "restore the missing tables from its backup",
          "未做任何更改：本程序只在 qx_subsystem 不存在时安装，也不删除不是它创建的对象。如果这些"
          "是其他程序或以前的尝试留下的，请把它们移开（RENAME TABLE qx_subsystem TO "
          "qx_subsystem_old；视图同样）后重新运行以安装；如果病历系统正在使用它们，请从其备份中"
          "恢复缺少的表"},
    Entry{Id::ViewInTheWay,
          "{1} is a view, not a table: the setup script drops and makes tables only, and leaves "
          "views alone. Move the view aside (RENAME TABLE {2} TO {2}_old, or DROP VIEW {2} if "
          "nothing uses it) and run again",
          "{1} 是视图而不是表：安装脚本只删除和创建表，不动视图。请把视图移开（RENAME TABLE {2} "
          "TO {2}_old，或在没有程序使用它时 DROP VIEW {2}）后重新运行"},
    Entry{Id::ReadOnlyServer,
          "The server {1} is read-only (read_only is on): it is a replica, or a balancer in "
          "between reached one. Nothing was changed",
          "服务器 {1} 是只读的（read_only 已打开）：它是一台副本服务器，或者中间的负载均衡器连到了"
          "副本。未做任何更改"},
    Entry{Id::ReadOnlyAdvice,
          "Write the primary server's address in host= (and its port= ), so the tables are made "
          "where the medical-record system writes. If this server is meant to be installed into "
          "although read-only, write install-on-read-only=1 in the [qxinstall] group",
          "请在 host= （及 port= ）中写主服务器的地址，使这些表建在病历系统写入的服务器上。如果确实"
          "要在这台只读服务器上安装，请在 [qxinstall] 组中写 install-on-read-only=1"},
    Entry{Id::SimultaneousLimit,
          "The account may hold only {1} session(s) at a time (MAX_USER_CONNECTIONS), and other "
          "sessions of it hold them: a previous run still connected, another installer, or "
          "another client of the same account. An account with the PROCESS right sees them in "
          "SHOW PROCESSLIST (user {2}); end them or wait until they close, then try again, or "
          "raise the limit: ALTER USER ... WITH MAX_USER_CONNECTIONS 0 (no limit). This is not an "
          "hourly limit: waiting for the hour changes nothing",
          "该账户同时只能有 {1} 个会话（MAX_USER_CONNECTIONS），而它的其他会话占用着名额：仍连接着"
          "的上一次运行、另一个安装程序，或同一账户的其他客户端。有 PROCESS 权限的账户可在 SHOW "
          "PROCESSLIST 中看到它们（用户 {2}）；结束它们或等它们关闭后重试，或调高限额：ALTER USER "
          "... WITH MAX_USER_CONNECTIONS 0（不限）。这不是每小时的限额：等到下一小时也没有用"},
    Entry{Id::EngineMissing,
          "The server has no InnoDB storage engine (started with skip-innodb, or without its "
          "plugin), and every table of the setup script is made with ENGINE=InnoDB. Turn InnoDB "
          "on in the server's settings and restart it. Nothing was changed",
          "服务器没有 InnoDB 存储引擎（以 skip-innodb 启动，或没有加载其插件），而安装脚本的每张表"
          "都以 ENGINE=InnoDB 创建。请在服务器设置中打开 InnoDB 并重启服务器。未做任何更改"},
    Entry{
        Id::IdleCut,
        "The connection was cut after {1} s of waiting for the server's answer, which may wait "
        "up to {2} s for a lock another session holds (lock-wait-timeout and read-timeout). "
        "Something between this program and the server (a balancer such as haproxy, whose "
        "timeout server is often 50 s, or a firewall) may cut connections that carry nothing "
        "for that long. Run the program again once the other session is done; or raise that "
        "idle timeout above {2} s; or lower lock-wait-timeout in the [qxinstall] group so the "
        "wait ends first",
        "等待服务器应答 {1} 秒后连接被切断；该应答最多可为另一个会话持有的锁等待 {2} 秒"
        "（lock-wait-timeout 加 read-timeout）。本程序与服务器之间的设备（例如 haproxy 负载均衡器，"
        "其 timeout server 常为 50 秒，或防火墙）可能切断这么久没有数据的连接。请在另一个会话结束后"
        "重新运行；或把那里的空闲超时调到 {2} 秒以上；或在 [qxinstall] 组中调低 lock-wait-timeout，"
        "使等待先结束"},
    Entry{Id::OldServerLockWait,
          "The probe waited {2} for a table lock and was ended: this server ({1}) is older than "
          "5.5 and bounds no wait for a table lock itself",
          "探测语句为等待表锁等了 {2}，已被结束：该服务器（{1}）早于 5.5，自身不限制表锁的等待"},
    Entry{Id::ClientCertificateMayBeRequired,
          "The session used TLS without a client certificate: if the account requires one "
          "(REQUIRE X509, SUBJECT or ISSUER), name the certificate in ssl-cert= and its key in "
          "ssl-key= in the [client] group",
          "会话使用了 TLS，但没有客户端证书：如果该账户要求证书（REQUIRE X509、SUBJECT 或 "
          "ISSUER），请在 [client] 组中用 ssl-cert= 指定证书，用 ssl-key= 指定其密钥"},
};

// Tells whether row number i holds the id whose value is i, for the whole table, and whether there
// are as many rows as ids. Both parts are needed: the loop finds rows that are swapped, doubled or
// left out in the middle, and the final comparison finds rows left out at the end.
constexpr bool inIdOrder() {
    // The bound is the number of rows and not Id::Count, so a table that is too short is never
    // read beyond its end; the difference in length is left to the comparison after the loop.
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
        // The same conversion from id to index that say() makes, so what is proved here is exactly
        // what the lookup relies on. If the row for NotUtf16 at index 2 were deleted, NotUtf8 with
        // the value 3 would move to index 2, and 3 != 2 ends the check. A row entered twice fails
        // too, since one id cannot equal two positions.
        if (static_cast<std::size_t>(kEntries[i].Key) != i) {
            // One mismatch is enough: from that row on, say() would answer an id with the text of
            // another.
            return false;
        }
    }
    // Id::Count has to equal the number of real ids, which holds while the ids run from 0 without
    // gaps and Count comes last. With ids 0, 1 and 2 and rows for only the first two, the loop
    // finds nothing wrong, but 3 == 2 is false here. Without this comparison, say() would index
    // past the table for the id that has no row.
    return static_cast<std::size_t>(Id::Count) == kEntries.size();
}
// Evaluated by the compiler, so a table out of step with Id stops the build and no message is ever
// looked up in it. To add a message, put the id and its row at the same position in their lists.
// The check looks at ids and the row count only: texts exchanged between two rows, or placeholders
// that differ between the languages, pass it unnoticed and have to be compared by eye.
static_assert(inIdOrder(), "the catalogue's entries follow Id, one each");

// Copies the pattern once from left to right, putting an argument wherever a placeholder stands.
// For IncludeNamesNothing, "!{1} names no file", with the argument "include", it copies '!',
// replaces the three characters "{1}", copies the rest and gives "!include names no file".
// Arguments may be used in any order, repeatedly or not at all, and surplus ones are ignored.
// There is no escape for braces: a text cannot show a literal {1} when a first argument is passed.
std::string filled(std::string_view pattern, std::initializer_list<std::string_view> arguments) {
    std::string text;
    // Only a first estimate that saves reallocations. The string still grows when the arguments
    // are longer than the placeholders they replace.
    text.reserve(pattern.size());
    // The body moves i as well when it replaces a placeholder, so one turn of the loop consumes
    // either one byte or three.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A placeholder is exactly three characters: a brace, one digit from 1 to 9 and the
        // closing brace. The length test comes before the two look-ahead reads and keeps them
        // inside the pattern. In "missing {1}", 11 characters long, the brace is at 8 and 8 + 2 <
        // 11 holds, so a placeholder at the very end is still recognised. A text cut off as "{1"
        // fails the test and is copied as it is. So are "{0}" and "{10}", which means that a
        // message can take nine arguments at most.
        const bool placeholder = pattern[i] == '{' && i + 2 < pattern.size() &&
                                 pattern[i + 1] >= '1' && pattern[i + 1] <= '9' &&
                                 pattern[i + 2] == '}';
        // Placeholders count from 1 and the list from 0, so '3' - '1' = 2 selects the third
        // argument. The condition matters at the end of the pattern, where pattern[i + 1] may not
        // exist; it is read only after the placeholder test has shown that it does. The 0 in the
        // other case is a filler that is never used as an index, because the next test asks for a
        // placeholder first.
        const std::size_t index = placeholder ? static_cast<std::size_t>(pattern[i + 1] - '1') : 0;
        // A number with no matching argument is not an error. With two arguments, "{3}" gives
        // index 2, 2 < 2 is false, and the brace is copied like any other character; the digit and
        // the closing brace follow on the next two turns. The message then shows {3} literally,
        // which points to a call that passes too few values, and the list is never read beyond its
        // end.
        if (placeholder && index < arguments.size()) {
            // The value goes straight into the result and is not searched for placeholders, since
            // the loop reads only the pattern. A settings file named "{2}.ini", passed as {1} of
            // BadSettingsLine, therefore keeps its name and does not take in the line number. An
            // empty argument adds nothing and leaves the words around it as they are. The pointer
            // arithmetic is there because std::initializer_list has no operator[].
            text += *(arguments.begin() + index);
            // Passes the digit and the closing brace; the loop's own ++i passes the opening one.
            // Without this step "port {1}" filled with 3306 would come out as "port 33061}".
            i += 2;
        } else {
            // Copying single bytes is enough for UTF-8 text: every byte of a multi-byte character
            // is 0x80 or higher, so none can be mistaken for '{', a digit or '}', and the bytes of
            // a Chinese character arrive complete and in order.
            text += pattern[i];
        }
    }
    // An owning string, and it has to be one. Callers pass temporaries, as SettingsFile.cpp does
    // with std::to_string(lowest), and those are gone at the end of the calling statement; a view
    // of them would then be left dangling.
    return text;
}

} // namespace

// Decides by the first two letters alone, so region and encoding play no part: "zh", "zh_CN.UTF-8"
// and "zh_TW" all give Chinese, and they share the table's single Chinese text. Anything else,
// including "C", "POSIX" and an empty string, gives English. The comparison is case-sensitive, in
// line with the usual lower-case language codes of locale names.
Language languageOfLocale(std::string_view locale) {
    return locale.starts_with("zh") ? Language::Chinese : Language::English;
}

// Asks the system afresh on every call and keeps no copy, so a change to the environment during
// the run affects the next message. The two branches use different sources: Windows has a display
// language of its own, and the locale variables are consulted only on other systems.
Language userLanguage() {
#ifdef _WIN32
    // This is the language of the Windows interface, which can differ from the regional format for
    // dates and numbers. PRIMARYLANGID drops the sublanguage part of the identifier, so the
    // identifiers for China (0x0804) and Taiwan (0x0404) both reduce to LANG_CHINESE, 0x04.
    // Comparing the whole identifier would recognise only one of them.
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE ? Language::Chinese
                                                                     : Language::English;
#else
    // The order is the one POSIX gives for the language of messages: LC_ALL overrides the
    // category's own variable, and LANG is only the fallback. Changing it would make this program
    // disagree with other programs in the same terminal.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // The returned pointer refers to the environment's own storage. It is used only within
        // this turn of the loop and is never kept, so a later change to the environment cannot
        // leave a stale pointer behind.
        const char* value = std::getenv(name);
        // An empty variable counts as unset, as POSIX has it: with LC_ALL="" and LANG=zh_CN.UTF-8
        // the search goes on to LANG and gives Chinese. The null test must come first, since
        // getenv returns null for a variable that does not exist and the second test reads through
        // the pointer.
        if (value != nullptr && *value != '\0') {
            // The first variable with a value settles the matter, even when it does not name
            // Chinese. LC_ALL=C with LANG=zh_CN.UTF-8 therefore gives English, and LANG is not
            // looked at.
            return languageOfLocale(value);
        }
    }
    // Reached when all three variables are unset or empty, which is common for services and
    // scheduled jobs that start with a bare environment.
    return Language::English;
#endif
}

// The form for a caller that has chosen the language itself; it does not consult the system, so
// its result depends on its parameters alone. The other overload ends here too, which keeps the
// table lookup in one place.
std::string say(Language language, Id id, std::initializer_list<std::string_view> arguments) {
    // There is no range check. The order check guarantees a row for the ids below Id::Count, but
    // Count itself is one past the last row and must not be passed, nor may a number cast to Id
    // that lies outside that range.
    const Entry& entry = kEntries[static_cast<std::size_t>(id)];
    // English is the fallback: a value added to Language would get the English text until this
    // choice and the table's rows are extended.
    return filled(language == Language::Chinese ? entry.Chinese : entry.English, arguments);
}

// The everyday form, used for instance throughout SettingsFile.cpp. Since each call asks for the
// language itself, a message put together from several calls, as withSettingsNote does, comes out
// in one language as long as the user's setting stays the same meanwhile.
std::string say(Id id, std::initializer_list<std::string_view> arguments) {
    // Passing the list on copies only its handle, not the texts. The caller's strings stay alive
    // until its whole statement has ended, by which time the finished text has been built.
    return say(userLanguage(), id, arguments);
}

// Gives a duration as a phrase with its unit, such as "50 seconds", meant to be an argument of a
// longer text, as in "did not end within {2}" of InstallationRunning. Texts that already spell out
// the unit, such as "{3} seconds" in ServerStoppedAnswering, need the bare number, or the unit
// would appear twice.
std::string saySeconds(unsigned long long seconds) {
    // Only 1 takes the singular; 0 gives "0 seconds", and 90 stays "90 seconds" with no conversion
    // to minutes. In Chinese both rows read the same, "1 秒" and "{1} 秒", so the distinction
    // matters for English alone. Each say() here finds the language for itself, so the phrase
    // matches the text around it when that also comes from the form without a language; a caller
    // that names a language explicitly gets no such match from this function.
    return seconds == 1 ? say(Id::OneSecond) : say(Id::Seconds, {std::to_string(seconds)});
}

} // namespace qx::text
