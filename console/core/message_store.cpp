#include "console/core/message_store.h"

// SQLCipher, linked statically with its symbols hidden: the web view loads the system's
// libsqlite3 into the same process, and the two must not bind to each other's symbols.
#include <sqlcipher/sqlite3.h>

#include "common/logger.h"
#include "common/secrets.h"
#include "platform/program_paths.h"

namespace console {
namespace {

// The table and its index, exactly as every existing store file was created.
constexpr const char* kCreateTable =
    R"(CREATE TABLE "TemBuff" ("ID" integer PRIMARY KEY AUTOINCREMENT,"sGuid" varchar(50) ,"aNr" text,"cTime" timestamp ))";
constexpr const char* kCreateIndex = " CREATE UNIQUE INDEX index_sGuid on TemBuff (sGuid) ";
constexpr const char* kAutoVacuum = "PRAGMA auto_vacuum = 1";
// Reading the schema is the first access that decrypts a page: a wrong password or a file
// that is no store fails here.
constexpr const char* kKeyCheck = "SELECT count(*) FROM sqlite_master";
constexpr const char* kFindTable =
    "SELECT count(*) FROM sqlite_master WHERE type IN ('table','view') AND name = 'TemBuff' "
    "COLLATE NOCASE";
constexpr const char* kFindIndex =
    "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'index_sGuid' "
    "COLLATE NOCASE";
// Another process that holds the file (a copy of the store, a tool) is waited for this long
// at each statement. The link thread waits meanwhile: a check and a record together stay
// within the link's 5 s keep-alive period.
constexpr int kBusyTimeoutMs = 2500;
constexpr const char* kSelect = "SELECT * FROM TemBuff WHERE sGuid=:sGuid";
constexpr const char* kInsert = "INSERT INTO TemBuff (sGuid, aNr) VALUES (:sGuid, :aNr)";

// Closes a statement's result when the scope ends, so that no read stays open between checks.
class ResultCloser {
  public:
    explicit ResultCloser(sqlite3_stmt* statement) : statement_(statement) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    ~ResultCloser() { sqlite3_reset(statement_); }
    ResultCloser(const ResultCloser&) = delete;
    ResultCloser& operator=(const ResultCloser&) = delete;

  private:
    sqlite3_stmt* statement_;
};

}  // namespace

void DataModuleSqlLite::ConnectionCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

void DataModuleSqlLite::StatementFinalizer::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

DataModuleSqlLite::DataModuleSqlLite() = default;

DataModuleSqlLite::~DataModuleSqlLite() {
    select_.reset();
    insert_.reset();
    FDConnection_Sql.reset();
}

void DataModuleSqlLite::DataModuleCreate() {
    select_.reset();
    insert_.reset();
    FDConnection_Sql.reset();
    // Without a password the engine would write the file unencrypted: refuse to open.
    std::optional<plat::AnsiString> password = common::ReadSecret(common::Secret::Store);
    if (!password)
        throw StoreError("The message store's password (keys.ini [keys] store) is missing", 0);
    try {
        // The folder's name is used as the system gives it, so the store never lands on
        // another path than the program's own folder.
        OpenDb(plat::ProgramFolder() + kFileName, *password);
        CheckTable();
        Execute(kAutoVacuum);
        select_ = Prepare(kSelect);
        insert_ = Prepare(kInsert);
    } catch (...) {
        select_.reset();
        insert_.reset();
        FDConnection_Sql.reset();
        throw;
    }
}

void DataModuleSqlLite::OpenDb(const std::string& path, const plat::AnsiString& password) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    FDConnection_Sql.reset(db);
    if (rc != SQLITE_OK)
        Fail(rc);
    // The password goes to the engine as bytes: never part of a statement's text.
    rc = sqlite3_key(db, password.data(), static_cast<int>(password.size()));
    if (rc != SQLITE_OK)
        Fail(rc);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    Statement check = Prepare(kKeyCheck);
    rc = sqlite3_step(check.get());
    if (rc != SQLITE_ROW)
        Fail(rc);
}

void DataModuleSqlLite::CheckTable() {
    if (!InSchema(kFindTable))
        Execute(kCreateTable);
    // Also at every later start: a run ended between the two statements leaves no index.
    if (InSchema(kFindIndex))
        return;
    try {
        Execute(kCreateIndex);
    } catch (const StoreError& e) {
        // Rows that repeat an identifier crept in meanwhile: the checks still find them.
        common::WriteLog(std::string(e.what()) + "=CheckTable=", common::LogType::ltError);
    }
}

bool DataModuleSqlLite::InSchema(const char* findSql) {
    Statement find = Prepare(findSql);
    int rc = sqlite3_step(find.get());
    if (rc != SQLITE_ROW)
        Fail(rc);
    return sqlite3_column_int(find.get(), 0) > 0;
}

bool DataModuleSqlLite::CheckMsgId(std::string_view aMsgid) {
    if (!FDConnection_Sql)
        return recordedThisRun_.contains(aMsgid);
    const std::string msgid = plat::AnsiToUtf8(aMsgid);
    ResultCloser result(select_.get());
    int rc = sqlite3_bind_text64(select_.get(), 1, msgid.data(), msgid.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    if (rc != SQLITE_OK)
        Fail(rc);
    rc = sqlite3_step(select_.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        Fail(rc);
    return false;
}

void DataModuleSqlLite::RecordMsgId(std::string_view aMsgid, std::string_view aMsg) {
    if (!FDConnection_Sql) {
        recordedThisRun_.emplace(aMsgid);
        return;
    }
    const std::string msgid = plat::AnsiToUtf8(aMsgid);
    const std::string msg = plat::AnsiToUtf8(aMsg);
    ResultCloser result(insert_.get());
    int rc = sqlite3_bind_text64(insert_.get(), 1, msgid.data(), msgid.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_text64(insert_.get(), 2, msg.data(), msg.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    if (rc != SQLITE_OK)
        Fail(rc);
    // Auto-commit: the row is in the file when the step is done.
    rc = sqlite3_step(insert_.get());
    if (rc != SQLITE_DONE)
        Fail(rc);
}

void DataModuleSqlLite::Execute(const char* sql) {
    int rc = sqlite3_exec(FDConnection_Sql.get(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        Fail(rc);
}

DataModuleSqlLite::Statement DataModuleSqlLite::Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(FDConnection_Sql.get(), sql, -1, &statement, nullptr);
    Statement owned(statement);
    if (rc != SQLITE_OK)
        Fail(rc);
    return owned;
}

void DataModuleSqlLite::Fail(int code) {
    sqlite3* db = FDConnection_Sql.get();
    throw StoreError(db ? sqlite3_errmsg(db) : sqlite3_errstr(code), code);
}

}  // namespace console
