/*
 * Tests the message store, which remembers pushed message identifiers in an encrypted SQLite file
 * keyed from keys.ini in the program folder. Each test runs in a sandbox folder, opens the store
 * through DataModuleCreate and uses it as the push handling does: CheckMsgId, then RecordMsgId for
 * a new identifier. The sqlcipher and sqlite3 command-line tools read or damage the file from
 * outside between openings, and the failure tests check that a store that cannot open its file
 * still tells identifiers apart for the run.
 */
#include "console/core/message_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/secrets.h"
#include "platform/ansi_codec.h"
#include "platform/program_paths.h"
#include "tests/support/log_echo.h"
#include "tests/support/sandbox.h"

namespace console {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kNotADatabase = 26;  // the engine's SQLITE_NOTADB

// The push handling's use of the store: true for a repeat; a new identifier is recorded.
bool Handle(DataModuleSqlLite& store, const std::string& id, const std::string& text) {
    // A known identifier is never recorded again, so its first text is the one kept.
    if (store.CheckMsgId(id))
        return true;
    store.RecordMsgId(id, text);
    return false;
}

class MessageStoreTest : public testing_support::SandboxTest {
  protected:
    void SetUp() override {
        // Secret reports are reset and keys.ini rewritten before each test, so a password changed
        // by one case does not carry over.
        SandboxTest::SetUp();
        common::ResetSecretReportsForTesting();
        WriteKeys(kPassword);
    }

    // The file lies in the sandbox folder, under the store's own file name.
    std::filesystem::path StorePath() const { return Folder() / DataModuleSqlLite::kFileName; }

    void WriteKeys(const std::string& password) const {
        // A [keys] section with one store entry and CR LF line ends.
        WriteFile(Folder() / "keys.ini", "[keys]\r\nstore=" + password + "\r\n");
    }

    // Runs SQL through a command-line tool ("sqlcipher" or "sqlite3") on the store file, keyed
    // first when a key is given; returns what the tool printed, errors included.
    std::string RunTool(const std::string& tool, const std::string& sql,
                        const std::string* key = nullptr) const {
        std::string script;
        if (key) {
            std::string quoted;
            for (char c : *key)
                quoted += c == '\'' ? std::string("''") : std::string(1, c);
            // Doubling each single quote keeps any key whole inside the SQL string literal.
            script = "PRAGMA key = '" + quoted + "';\n";
        }
        WriteFile(Folder() / "tool.sql", script + sql + "\n");
        // Errors go to the same pipe, so a refusal shows up in the returned text.
        std::string command = tool + " -batch '" + StorePath().string() + "' < '" +
                              (Folder() / "tool.sql").string() + "' 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        std::string out;
        char buffer[4096];
        size_t n;
        // A failed popen leaves the pipe empty and the result an empty string.
        while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
            out.append(buffer, n);
        return out;
    }
    std::string Cipher(const std::string& sql) const {
        return RunTool("sqlcipher", sql, &kPassword);
    }

    static const std::string kPassword;
};

const std::string MessageStoreTest::kPassword = "Pw0rd-9x!KmZ";

TEST_F(MessageStoreTest, FirstStartCreatesAnEncryptedStoreThatTheCipherToolReads) {
    const std::string text = plat::Utf8ToAnsi(R"({"Cmd":1,"MessageId":"m-1","Msg":"支付"})");
    {
        DataModuleSqlLite store;
        store.DataModuleCreate();
        EXPECT_FALSE(Handle(store, "m-1", text));
    }
    // The table and index exactly as created, in the file's own schema.
    EXPECT_EQ(Cipher("SELECT sql FROM sqlite_master WHERE name IN ('TemBuff','index_sGuid') "
                     "ORDER BY type DESC;"),
              "CREATE TABLE \"TemBuff\" (\"ID\" integer PRIMARY KEY AUTOINCREMENT,\"sGuid\" "
              "varchar(50) ,\"aNr\" text,\"cTime\" timestamp )\n"
              "CREATE UNIQUE INDEX index_sGuid on TemBuff (sGuid) \n");
    // The pragma came after the table, so the file keeps the default mode; text is UTF-8.
    EXPECT_EQ(Cipher("PRAGMA auto_vacuum; PRAGMA encoding;"), "0\nUTF-8\n");
    // The last column is 1, so the store leaves cTime unset when recording.
    EXPECT_EQ(Cipher("SELECT ID, sGuid, aNr, cTime IS NULL FROM TemBuff;"),
              "1|m-1|{\"Cmd\":1,\"MessageId\":\"m-1\",\"Msg\":\"支付\"}|1\n");

    // Not a plain SQLite file: without the key neither tool reads it, and no text shows.
    EXPECT_THAT(RunTool("sqlcipher", "SELECT count(*) FROM TemBuff;"),
                HasSubstr("file is encrypted or is not a database"));
    EXPECT_THAT(RunTool("sqlite3", "SELECT count(*) FROM TemBuff;"),
                HasSubstr("file is not a database"));
    // The raw bytes hold neither the SQLite header text nor table or field names, so the whole
    // file is encrypted, schema included.
    const std::string bytes = ReadFile(StorePath());
    EXPECT_THAT(bytes, Not(HasSubstr("SQLite format 3")));
    EXPECT_THAT(bytes, Not(HasSubstr("TemBuff")));
    EXPECT_THAT(bytes, Not(HasSubstr("MessageId")));
}

TEST_F(MessageStoreTest, EachIdentifierIsRecordedOnceWithItsFirstText) {
    // Exact comparison: case matters, the empty identifier is one like any other, and an
    // identifier longer than the declared 50 characters is kept whole.
    const std::vector<std::string> ids = {"abc", "ABC", "", std::string(60, 'x'),
                                          plat::Utf8ToAnsi("订单-7")};
    {
        DataModuleSqlLite store;
        store.DataModuleCreate();
        for (const std::string& id : ids)
            EXPECT_FALSE(Handle(store, id, "first " + id)) << id;
        for (const std::string& id : ids)
            EXPECT_TRUE(Handle(store, id, "second")) << id;
    }
    {
        // Nothing is kept in memory across instances, so these repeats must come from the file.
        DataModuleSqlLite store;  // a later start knows them all from the file
        store.DataModuleCreate();
        for (const std::string& id : ids)
            EXPECT_TRUE(Handle(store, id, "third")) << id;
        EXPECT_FALSE(Handle(store, "abcd", "new"));
    }
    EXPECT_EQ(Cipher("SELECT sGuid || '=' || aNr FROM TemBuff ORDER BY ID;"),
              "abc=first abc\nABC=first ABC\n=first \n" + std::string(60, 'x') + "=first " +
                  std::string(60, 'x') + "\n订单-7=first 订单-7\nabcd=new\n");
    EXPECT_EQ(Cipher("SELECT count(*) FROM TemBuff WHERE cTime IS NOT NULL OR sGuid IS NULL;"),
              "0\n");
}

TEST_F(MessageStoreTest, AMissingIndexIsMadeAtStartUnlessRowsRepeatAnIdentifier) {
    struct Case {
        const char* name;
        std::string damage;
        std::string indexes;
        std::vector<testing_support::LogEntry> logged;
    };
    // A repeated identifier makes the unique index impossible, so the store logs the constraint
    // error from CheckTable and runs without the index; repeats are still found through
    // CheckMsgId.
    const Case cases[] = {
        {"index missing", "DROP INDEX index_sGuid;", "index_sGuid\n", {}},
        {"index missing, an identifier twice",
         "DROP INDEX index_sGuid; INSERT INTO TemBuff (sGuid, aNr) VALUES ('a', 'again');",
         "",
         {{common::LogType::ltError, "UNIQUE constraint failed: TemBuff.sGuid=CheckTable="}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(StorePath());
        {
            DataModuleSqlLite store;
            store.DataModuleCreate();
            EXPECT_FALSE(Handle(store, "a", "1"));
        }
        // Run with the key, as the file is otherwise unreadable to the tool.
        Cipher(c.damage);
        // Collects only what the second opening logs.
        testing_support::LogEcho log;
        {
            DataModuleSqlLite store;
            store.DataModuleCreate();
            // Even the case that could not make the index keeps the file open.
            EXPECT_TRUE(store.IsOpen());
            EXPECT_TRUE(Handle(store, "a", "2"));
            EXPECT_FALSE(Handle(store, "b", "3"));
            EXPECT_TRUE(Handle(store, "b", "4"));
        }
        EXPECT_EQ(log.Take(), c.logged);
        // Shows whether the second opening rebuilt the index.
        EXPECT_EQ(Cipher("SELECT name FROM sqlite_master WHERE type = 'index';"), c.indexes);
    }
}

// Another process holds the file for a while (a copy, a tool): the store waits for it.
TEST_F(MessageStoreTest, AStoreHeldByAnotherProcessIsWaitedFor) {
    DataModuleSqlLite store;
    store.DataModuleCreate();
    EXPECT_FALSE(Handle(store, "a", "1"));
    const std::filesystem::path locked = Folder() / "locked";
    // The holder takes an exclusive lock, marks that it holds it by touching a file, keeps it for
    // a second and commits.
    WriteFile(Folder() / "hold.sql",
              "PRAGMA key = '" + kPassword + "';\nBEGIN EXCLUSIVE;\n" +
                  "INSERT INTO TemBuff (sGuid) VALUES ('held');\n.shell touch '" + locked.string() +
                  "'\n.shell sleep 1\nCOMMIT;\n");
    const std::string command = "sqlcipher -batch '" + StorePath().string() + "' < '" +
                                (Folder() / "hold.sql").string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> holder(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(holder);
    // The store is used only once the lock is surely held, so the calls below meet it.
    ASSERT_TRUE(testing_support::WaitFor([&] { return std::filesystem::exists(locked); }));
    EXPECT_TRUE(Handle(store, "a", "2"));
    // Recording needs a write, so this call waits for the holder's commit instead of failing.
    EXPECT_FALSE(Handle(store, "b", "3"));
    // The holder's row is visible, so the wait lasted until the holder committed.
    EXPECT_TRUE(store.CheckMsgId("held"));
}

TEST_F(MessageStoreTest, AFailingCheckRaisesAndTheStoreStaysUsable) {
    DataModuleSqlLite store;
    store.DataModuleCreate();
    EXPECT_FALSE(Handle(store, "a", "1"));
    // Renaming the table from outside makes the store's statements fail while the file stays open.
    Cipher("ALTER TABLE TemBuff RENAME TO Moved;");
    EXPECT_THROW(Handle(store, "a", "1"), StoreError);
    EXPECT_THROW(Handle(store, "b", "2"), StoreError);
    Cipher("ALTER TABLE Moved RENAME TO TemBuff;");
    EXPECT_TRUE(Handle(store, "a", "1"));
    // b is new, so its failed attempt above recorded nothing.
    EXPECT_FALSE(Handle(store, "b", "2"));
}

TEST_F(MessageStoreTest, AFailedOpeningLeavesTheFileAloneAndTheStoreInMemory) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        // For the cases that fail before the engine is asked, the code is 0.
        int code;  // the engine's result code; 0 when the engine was not reached
    };
    const std::vector<Case> cases = {
        {"wrong password",
         [this] {
             {
                 DataModuleSqlLite store;
                 store.DataModuleCreate();
                 Handle(store, "a", "1");
             }
             WriteKeys("another-pass");
         },
         kNotADatabase},
        {"plain SQLite file", [this] { RunTool("sqlite3", "CREATE TABLE TemBuff (sGuid);"); },
         kNotADatabase},
        {"not a database at all", [this] { WriteFile(StorePath(), std::string(4096, 'z')); },
         kNotADatabase},
        {"no password", [this] { WriteFile(Folder() / "keys.ini", ""); }, 0},
        {"empty password", [this] { WriteKeys(""); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(StorePath());
        WriteKeys(kPassword);
        c.prepare();
        // The file's bytes before opening, to show the failed opening did not write to it.
        const bool existed = std::filesystem::exists(StorePath());
        const std::string before = existed ? ReadFile(StorePath()) : "";

        DataModuleSqlLite store;
        try {
            store.DataModuleCreate();
            // Reached only if DataModuleCreate returns instead of throwing StoreError.
            ADD_FAILURE() << "opened";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.Code(), c.code);
            EXPECT_STRNE(error.what(), "");
        }
        // Payments are still told apart within the run.
        EXPECT_FALSE(store.IsOpen());
        // With its file refused, the store still records identifiers for the rest of the run, but
        // nothing is written to disk.
        EXPECT_FALSE(Handle(store, "x", "y"));
        EXPECT_TRUE(Handle(store, "x", "z"));
        // A failed opening neither creates the file nor removes it.
        EXPECT_EQ(std::filesystem::exists(StorePath()), existed);
        if (existed) {
            EXPECT_EQ(ReadFile(StorePath()), before);
        }
    }
}

TEST_F(MessageStoreTest, ThePasswordIsUsedAsBytesWhateverItHolds) {
    // Quotes, a semicolon, a comment marker and non-ASCII bytes, so that a password built into SQL
    // text without quoting would not work.
    const std::string password = plat::Utf8ToAnsi("a'b\";--) 密码");
    WriteKeys(password);
    {
        DataModuleSqlLite store;
        store.DataModuleCreate();
        EXPECT_FALSE(Handle(store, "a", "1"));
    }
    {
        DataModuleSqlLite store;
        store.DataModuleCreate();
        // The second start opens the file with the same password and finds the identifier.
        EXPECT_TRUE(Handle(store, "a", "1"));
    }
    // RunTool quotes the bytes itself, so the tool is given exactly the password the store used.
    EXPECT_EQ(RunTool("sqlcipher", "SELECT sGuid FROM TemBuff;", &password), "a\n");
}

TEST_F(MessageStoreTest, AFolderNameOutsideTheCodePageIsUsedAsItIs) {
    const std::filesystem::path folder = Folder() / "한글";
    std::filesystem::create_directory(folder);
    WriteFile(folder / "keys.ini", "[keys]\r\nstore=" + kPassword + "\r\n");
    // The store looks for keys.ini and its file in the program folder, here a name with characters
    // outside the code page.
    plat::OverrideProgramFolderForTesting(folder.string());
    DataModuleSqlLite store;
    store.DataModuleCreate();
    EXPECT_FALSE(Handle(store, "a", "1"));
    // The file is made inside that folder under its own name.
    EXPECT_TRUE(std::filesystem::exists(folder / DataModuleSqlLite::kFileName));
}

}  // namespace
}  // namespace console
