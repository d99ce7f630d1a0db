// The script bridge without a page: its messages, the answers of the binding table, and the
// socket server on a GLib main loop with a client on another thread.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <thread>

#include "platform/wke/binding_table.h"
#include "platform/wke/bridge_server.h"
#include "platform/wke/bridge_wire.h"
#include "tests/platform/wke/main_loop_pump.h"

namespace {

using wke::CallResult;
using wke::Request;
using wke::RequestKind;
using wke::ResultKind;
using wke_test::PumpUntil;

// Builds a call request; the last two members, which the refused-frame request below fills with
// the frame's and the page's origins, stay empty here.
Request Call(std::string name, std::vector<wke::CallArgument> args = {}) {
    return Request{RequestKind::kCall, std::move(name), std::move(args), {}, {}};
}

// Round-trips each message kind through its encoder and decoder: multibyte text, an empty name,
// the lowest int32 and an embedded NUL must all come back exactly, so the encoding carries lengths
// rather than stopping at a terminator.
TEST(BridgeWire, MessagesSurviveTheirEncoding) {
    Request call =
        Call("JsWriteIni", {{"节", 1}, {"", -2147483647 - 1}, {std::string("a\0b", 3), 0}});
    std::optional<Request> back = wke::DecodeRequest(wke::EncodeRequest(call));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, RequestKind::kCall);
    EXPECT_EQ(back->name, "JsWriteIni");
    ASSERT_EQ(back->args.size(), 3u);
    EXPECT_EQ(back->args[0].text, "节");
    EXPECT_EQ(back->args[1].number, -2147483647 - 1);
    EXPECT_EQ(back->args[2].text, std::string("a\0b", 3));

    // A refused-frame request carries no name or arguments, only the two origins; "null" is the
    // text a browser gives an opaque origin.
    Request refused{RequestKind::kRefusedFrame, {}, {}, "http://a:81", "null"};
    back = wke::DecodeRequest(wke::EncodeRequest(refused));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, RequestKind::kRefusedFrame);
    EXPECT_EQ(back->frameOrigin, "http://a:81");
    EXPECT_EQ(back->pageOrigin, "null");

    std::optional<std::vector<wke::BoundName>> names =
        wke::DecodeBindingList(wke::EncodeBindingList({{"JsMoveFrm", 2}, {"JsMinFrm", 0}}));
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 2u);
    EXPECT_EQ((*names)[0].name, "JsMoveFrm");
    EXPECT_EQ((*names)[0].argCount, 2u);

    // The default CallResult is included, so a value-initialised result must also decode to the
    // same kind and text.
    for (CallResult result :
         {CallResult{}, CallResult{ResultKind::kTrue, {}}, CallResult{ResultKind::kText, "中文"}}) {
        std::optional<CallResult> decoded = wke::DecodeCallResult(wke::EncodeCallResult(result));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->kind, result.kind);
        EXPECT_EQ(decoded->text, result.text);
    }
}

// Every strict prefix of a valid encoding, from empty to one byte short, and the encoding with one
// byte added, must fail to decode: the decoder needs all the bytes present and none left over.
TEST(BridgeWire, DamagedMessagesAreRefused) {
    std::string call = wke::EncodeRequest(Call("f", {{"abc", 7}}));
    for (size_t cut = 0; cut < call.size(); ++cut)
        EXPECT_FALSE(wke::DecodeRequest(call.substr(0, cut))) << "cut at " << cut;
    EXPECT_FALSE(wke::DecodeRequest(call + "x"));
    EXPECT_FALSE(wke::DecodeRequest("\x09"));
    // An argument count far beyond the bytes present must not be believed (or allocated).
    std::string huge(
        "\x02\x01\x00\x00\x00"
        "f\xff\xff\xff\x7f",
        10);
    EXPECT_FALSE(wke::DecodeRequest(huge));
    EXPECT_FALSE(
        wke::DecodeCallResult(std::string("\x02\x05\x00\x00\x00"
                                          "ab",
                                          7)));
    EXPECT_FALSE(wke::DecodeCallResult("\x03"));
}

// Feeds the stream one byte at a time and drains Next after each byte, so every frame boundary
// falls inside a chunk; the empty payload must still come out as a frame of its own rather than be
// skipped.
TEST(BridgeWire, FramesArriveWholeWhateverTheChunks) {
    std::string stream = wke::Frame("first") + wke::Frame("") + wke::Frame("third");
    wke::FrameReader reader;
    std::vector<std::string> got;
    for (char byte : stream) {
        reader.Append(&byte, 1);
        while (std::optional<std::string> payload = reader.Next())
            got.push_back(*payload);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"first", "", "third"}));

    // A reader fed these four bytes gives no payload and reports Broken, so a caller can tell a
    // stream it must drop from one still waiting for more bytes.
    wke::FrameReader garbled;
    garbled.Append("\xff\xff\xff\xff", 4);
    EXPECT_FALSE(garbled.Next());
    EXPECT_TRUE(garbled.Broken());
}

// Native functions of the table's tests: they record what they read and give a fixed result.
struct Seen {
    // Starts at -1, which a call must overwrite, so the checks show that Recorder ran.
    int count = -1;
    std::string text0, text5;
    int32_t int0 = 0, int5 = -1;
};

// Reads argument 0, which the test passes, and argument 5, which no call passes, to show how an
// index past the passed arguments reads.
void Recorder(wke_call* call, void* user) {
    auto* seen = static_cast<Seen*>(user);
    seen->count = wke::CallArgCount(call);
    seen->text0 = wke::CallArgText(call, 0);
    seen->int0 = wke::CallArgInt(call, 0);
    seen->text5 = wke::CallArgText(call, 5);
    seen->int5 = wke::CallArgInt(call, 5);
    wke::CallReturnText(call, "ok");
}

// Sets text first and then true; the test expects kTrue, so the last return a function makes is
// the one the page gets.
void GivesTrue(wke_call* call, void*) {
    wke::CallReturnText(call, "replaced");
    wke::CallReturnTrue(call);
}

// Sends the request through the table's byte interface, as the server does, and decodes the
// answer; a failed decode is flagged and replaced by a text result that the checks will not match.
CallResult Answer(const wke::BindingTable& table, const Request& request) {
    std::optional<CallResult> result =
        wke::DecodeCallResult(table.Answer(wke::EncodeRequest(request)));
    EXPECT_TRUE(result);
    return result.value_or(CallResult{ResultKind::kText, "no answer"});
}

TEST(BindingTable, AnswersEveryRequest) {
    Seen seen;
    wke::BindingTable table;
    table.Bind("Record", 2, Recorder, &seen);
    table.Bind("Truth", 0, GivesTrue, nullptr);
    table.Bind("Record", 3, Recorder, &seen);  // keeps its place, takes the new count

    // A default-constructed request is answered with the binding list, in the order the names were
    // first bound.
    std::optional<std::vector<wke::BoundName>> names =
        wke::DecodeBindingList(table.Answer(wke::EncodeRequest(Request{})));
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 2u);
    EXPECT_EQ((*names)[0].name, "Record");
    EXPECT_EQ((*names)[0].argCount, 3u);
    EXPECT_EQ((*names)[1].name, "Truth");

    CallResult recorded = Answer(table, Call("Record", {{"中", 42}}));
    EXPECT_EQ(recorded.kind, ResultKind::kText);
    EXPECT_EQ(recorded.text, "ok");
    // The count is the number of arguments the page passed, 1, not the 3 the name was bound with.
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text0, "中");
    EXPECT_EQ(seen.int0, 42);
    // An argument the page did not pass reads as undefined does.
    EXPECT_EQ(seen.text5, "undefined");
    EXPECT_EQ(seen.int5, 0);

    EXPECT_EQ(Answer(table, Call("Truth")).kind, ResultKind::kTrue);
    // A name nobody bound, and a request that does not parse, still get their answer.
    EXPECT_EQ(Answer(table, Call("Nobody")).kind, ResultKind::kUndefined);
    std::optional<CallResult> garbage = wke::DecodeCallResult(table.Answer("\x07garbage"));
    ASSERT_TRUE(garbage);
    EXPECT_EQ(garbage->kind, ResultKind::kUndefined);
}

// What the socket server and its client do takes well under this.
constexpr int kWaitMs = 5000;

// Connects a Unix stream socket to path and returns -1 if the connect fails; the path is cut to
// fit sun_path with room left for the terminator, which value-initialising the address supplies.
int Connect(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Two client threads send 100 requests each while the test thread pumps the main loop; the handler
// records whether any call came off that thread, and once the server's scope ends its socket and
// folder must be gone.
TEST(BridgeServerThreaded, AnswersEachRequestOnTheMainLoopThread) {
    std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> onMainThread{true};
    std::string folder, socketPath;
    {
        wke::BridgeServer server([&](std::string_view request) {
            // onMainThread only ever goes from true to false, so a single call on another thread
            // is enough to fail the check at the end.
            onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
            return "re:" + std::string(request);
        });
        // The paths are copied out before the server is destroyed, so their removal can be checked
        // afterwards.
        folder = server.Folder();
        socketPath = server.SocketPath();
        struct stat info {};
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        // Mode 0700 shuts other users out of the folder; the root-only test below opens it to
        // reach the check that lies behind it.
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        // Two clients, as two web processes, each asking in turn and waiting for its answer.
        std::atomic<int> answered{0};
        auto client = [&](const std::string& tag) {
            int fd = Connect(socketPath);
            // An ASSERT inside the lambda returns only from this client, so a failure leaves
            // answered short and PumpUntil times out instead of the test hanging.
            ASSERT_GE(fd, 0);
            for (int i = 0; i < 100; ++i) {
                std::string request = tag + std::to_string(i), answer;
                ASSERT_TRUE(wke::WriteAll(fd, wke::Frame(request), -1));
                ASSERT_TRUE(wke::ReadFrame(fd, answer));
                EXPECT_EQ(answer, "re:" + request);
                ++answered;
            }
            close(fd);
        };
        std::thread a(client, "a"), b(client, "b");
        // Answers are made on the main loop, so the test thread must pump before it joins: joining
        // first would leave both clients waiting for answers nothing makes.
        EXPECT_TRUE(PumpUntil([&] { return answered == 200; }, kWaitMs));
        a.join();
        b.join();
    }
    EXPECT_TRUE(onMainThread);
    // The server takes its socket and folder with it.
    EXPECT_NE(access(socketPath.c_str(), F_OK), 0);
    EXPECT_NE(access(folder.c_str(), F_OK), 0);
}

// A handler that throws must drop its own connection without an answer, and the server must go on
// to serve a new connection afterwards.
TEST(BridgeServerThreaded, AFailingAnswerEndsOnlyItsConnection) {
    wke::BridgeServer server([](std::string_view request) -> std::string {
        if (request == "boom")
            throw std::bad_alloc();
        return "re:" + std::string(request);
    });
    // Each client asks on a connection of its own and reports whether it got an answer.
    auto ask = [&](const std::string& request, std::string& answer, std::atomic<int>& done) {
        int fd = Connect(server.SocketPath());
        bool answered =
            fd >= 0 && wke::WriteAll(fd, wke::Frame(request), -1) && wke::ReadFrame(fd, answer);
        if (fd >= 0)
            close(fd);
        // 1 means an answer came and 2 that none did, so 0 still means the client has not
        // finished, which is what the PumpUntil calls wait on.
        done = answered ? 1 : 2;
    };
    std::string failed, served;
    std::atomic<int> first{0}, second{0};
    std::thread a(ask, "boom", std::ref(failed), std::ref(first));
    EXPECT_TRUE(PumpUntil([&] { return first != 0; }, kWaitMs));
    a.join();
    EXPECT_EQ(first, 2) << "the failing request was answered: " << failed;

    std::thread b(ask, "next", std::ref(served), std::ref(second));
    EXPECT_TRUE(PumpUntil([&] { return second != 0; }, kWaitMs));
    b.join();
    EXPECT_EQ(second, 1);
    EXPECT_EQ(served, "re:next");
}

// Forks a child that drops root for another user and group; with the folder and socket opened to
// everyone, only the server's check on its peer can keep the handler from running.
TEST(BridgeServer, RefusesAProcessOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    int served = 0;
    wke::BridgeServer server([&](std::string_view) {
        ++served;
        return std::string("secret");
    });
    // Open the way that the folder's mode normally closes, to reach the peer check behind it.
    chmod(server.Folder().c_str(), 0711);
    chmod(server.SocketPath().c_str(), 0777);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since once setuid has dropped root the process is no longer
        // allowed to call setgid.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        int fd = Connect(server.SocketPath());
        if (fd < 0)
            _exit(3);  // not even the socket: the check behind it stays untried
        std::string answer;
        bool answered = wke::WriteAll(fd, wke::Frame("ask"), -1) && wke::ReadFrame(fd, answer);
        // Exit 0 means the server gave no answer, 1 that it answered, 2 and 3 that the child never
        // reached the check; the parent wants 0.
        _exit(answered ? 1 : 0);
    }
    int status = -1;
    bool reaped = false;
    EXPECT_TRUE(PumpUntil(
        [&] { return reaped = reaped || waitpid(child, &status, WNOHANG) == child; }, kWaitMs));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(served, 0);
}

}  // namespace
