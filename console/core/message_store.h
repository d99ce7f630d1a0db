#pragma once
// The message store: the identifiers of the payment messages the console has handled, each
// with the message's whole text, in the encrypted SQLite file "Buff.dat" beside the program,
// so that a payment the message service delivers twice is announced once. A store that did not
// open remembers the identifiers in memory, for the run only.
//
// Threads: constructed, opened (DataModuleCreate) and destroyed on the UI thread: opened at
// start-up before the main form starts the TCP link, destroyed at exit after the link thread
// has ended. CheckMsgId and RecordMsgId run on the TCP link thread only (the handler of pushed
// messages), one call at a time; nothing else touches the store meanwhile, so it takes no lock.
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/ansi_codec.h"

struct sqlite3;
struct sqlite3_stmt;

namespace console {

// A failure of the store: opening (no password, a wrong password, a file that is no store, a
// folder without write access) or a check (store not open, file locked or damaged, disk full).
// The text is the engine's message; Code() is the engine's result code (0 when the engine was
// not involved).
class StoreError : public std::runtime_error {
  public:
    StoreError(const std::string& text, int code) : std::runtime_error(text), code_(code) {}
    int Code() const { return code_; }

  private:
    int code_;
};

class DataModuleSqlLite {
  public:
    static constexpr const char* kFileName = "Buff.dat";

    // Creates the data module closed; nothing touches the disk yet.
    DataModuleSqlLite();
    // Closes the connection, and with it the file.
    ~DataModuleSqlLite();
    DataModuleSqlLite(const DataModuleSqlLite&) = delete;
    DataModuleSqlLite& operator=(const DataModuleSqlLite&) = delete;

    // Opens "Buff.dat" in the program's folder (created when missing) keyed with the "store"
    // secret of "keys.ini", creates the table when it is missing and its index when that is
    // missing, and keeps the connection open for the whole run. An index that cannot be made
    // (rows that repeat an identifier) is logged and the store opens without it. Throws
    // StoreError on any other failure and then leaves the store closed: the caller shows the
    // text in an error box and starts up with the store in memory.
    void DataModuleCreate();
    // False while the store keeps its identifiers in memory only.
    bool IsOpen() const { return FDConnection_Sql != nullptr; }

    // True when aMsgid (ANSI) was recorded before. Identifiers compare exactly, case included.
    // Throws StoreError when the engine fails (a lock held longer than the busy time-out, a
    // damaged file).
    bool CheckMsgId(std::string_view aMsgid);
    // Records aMsgid with aMsg (ANSI, the whole message text); the row is committed before the
    // call returns. Throws StoreError when the engine fails (a full disk, an identifier that
    // is there already).
    void RecordMsgId(std::string_view aMsgid, std::string_view aMsg);

  private:
    struct ConnectionCloser {
        void operator()(sqlite3* db) const;
    };
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    void OpenDb(const std::string& path, const plat::AnsiString& password);
    void CheckTable();
    bool InSchema(const char* findSql);
    void Execute(const char* sql);
    Statement Prepare(const char* sql);
    [[noreturn]] void Fail(int code);

    // FDConnection_Sql: declared before the statements, so they are finalised first.
    Connection FDConnection_Sql;
    Statement select_;
    Statement insert_;
    std::set<std::string, std::less<>> recordedThisRun_;  // while the store is not open
};

}  // namespace console
