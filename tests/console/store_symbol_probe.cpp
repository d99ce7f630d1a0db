// Runs the message store in a process that has also loaded the system's libsqlite3, as the
// web view does, and checks that the two engines stay apart: the store keeps working and the
// system engine cannot read the encrypted file.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "console/core/message_store.h"
#include "platform/program_paths.h"

namespace {

int Fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

// The system engine's verdict on the store file: its result code for reading the schema.
int SystemEngineReads(const std::string& path) {
    void* lib = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (!lib)
        return -1;
    using Open = int (*)(const char*, void**, int, const char*);
    using Exec = int (*)(void*, const char*, void*, void*, char**);
    using Close = int (*)(void*);
    auto open = reinterpret_cast<Open>(dlsym(lib, "sqlite3_open_v2"));
    auto exec = reinterpret_cast<Exec>(dlsym(lib, "sqlite3_exec"));
    auto close = reinterpret_cast<Close>(dlsym(lib, "sqlite3_close"));
    if (!open || !exec || !close)
        return -1;
    void* db = nullptr;
    int rc = open(path.c_str(), &db, 1 /* read-only */, nullptr);
    if (rc == 0)
        rc = exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    close(db);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return Fail("usage: store_symbol_probe <empty folder>");
    const std::string folder = std::string(argv[1]) + "/";
    std::ofstream(folder + "keys.ini") << "[keys]\r\nstore=probe-secret\r\n";
    plat::OverrideProgramFolderForTesting(folder);
    try {
        console::DataModuleSqlLite store;
        store.DataModuleCreate();
        if (store.CheckMsgId("p"))
            return Fail("new identifier reported as seen");
        store.RecordMsgId("p", "1");
        if (int rc = SystemEngineReads(folder + console::DataModuleSqlLite::kFileName); rc != 26)
            return Fail("system libsqlite3 gave " + std::to_string(rc) + ", not SQLITE_NOTADB");
        if (!store.CheckMsgId("p"))
            return Fail("identifier lost after the system engine was loaded");
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
    std::puts("ok");
    return 0;
}
