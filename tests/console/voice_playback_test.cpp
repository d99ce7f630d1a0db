// Real playback of voice files through the machine's sound output: a PulseAudio server of the
// test's own with a null sink whose monitor is recorded, then the fallbacks to ALSA and to
// silence. Every process the test starts is ended by its process id.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "console/core/play_sound.h"
#include "platform/sound_output.h"
#include "tests/console/voice_file_names.h"
#include "tests/support/sandbox.h"

extern char** environ;

namespace console {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child process, killed and reaped at the latest when this goes.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const fs::path& log) {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0 && !Stop(SIGTERM, 3s))
            Stop(SIGKILL, 3s);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }
    bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Sends the signal and waits for the end; true once the process is gone.
    bool Stop(int signal, std::chrono::milliseconds timeout) {
        if (pid_ <= 0)
            return true;
        kill(pid_, signal);
        const bool ended = testing_support::WaitFor(
            [this] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, timeout);
        if (ended)
            pid_ = -1;
        return ended;
    }

  private:
    pid_t pid_ = -1;
};

// A sine tone as a 16-bit WAV file.
void WriteTone(const fs::path& path, double hertz, int rate, int channels, double seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const int frames = static_cast<int>(rate * seconds);
    std::vector<short> samples;
    for (int i = 0; i < frames; ++i) {
        const double x = 0.5 * std::sin(2 * std::numbers::pi * hertz * i / rate);
        samples.insert(samples.end(), channels, static_cast<short>(x * 32767));
    }
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
}

// What a recording holds: the tones heard, in order, each as its pitch class and length.
struct Heard {
    char tone;  // 'L' low (below 700 Hz), 'H' high
    double seconds;
};

std::vector<Heard> Analyse(const fs::path& recording) {
    SF_INFO info{};
    SNDFILE* file = sf_open(recording.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<float> all(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, all.data(), info.frames);
    sf_close(file);
    // 10 ms windows of the first channel: loud enough means a tone, its zero crossings its pitch.
    const int window = info.samplerate / 100;
    std::vector<Heard> heard;
    for (sf_count_t start = 0; start + window <= info.frames; start += window) {
        double energy = 0;
        int crossings = 0;
        for (int i = 0; i < window; ++i) {
            const float x = all[static_cast<size_t>((start + i) * info.channels)];
            energy += x * x;
            if (i > 0 &&
                (x >= 0) != (all[static_cast<size_t>((start + i - 1) * info.channels)] >= 0))
                ++crossings;
        }
        if (std::sqrt(energy / window) < 0.05)
            continue;
        const char tone = crossings * 50 < 700 ? 'L' : 'H';
        if (heard.empty() || heard.back().tone != tone)
            heard.push_back({tone, 0});
        heard.back().seconds += 0.01;
    }
    // Windows that straddle the change from one tone to the other, or a gap a busy machine
    // leaves in the recording, are no tone of their own: drop them and join what they split.
    std::erase_if(heard, [](const Heard& h) { return h.seconds < 0.035; });
    std::vector<Heard> joined;
    for (const Heard& h : heard) {
        if (!joined.empty() && joined.back().tone == h.tone)
            joined.back().seconds += h.seconds;
        else
            joined.push_back(h);
    }
    return joined;
}

class VoicePlaybackTest : public testing_support::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        fs::create_directory(Folder() / "swav");
        WriteTone(Folder() / "swav" / "叮咚.wav", 440, 16000, 1, 0.3);
        WriteTone(Folder() / "swav" / "元.wav", 1000, 22050, 2, 0.5);
    }
    std::string Path(const char* name) const { return (Folder() / name).string(); }
};

TEST_F(VoicePlaybackTest, TwoFilesPlayInOrderToTheirEndThroughPulseAudio) {
    // The server lives in the sandbox, speaks on its own socket only and plays into a null
    // sink; as root it needs -n (no default script) and a home of its own.
    setenv("HOME", Folder().c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", Path("pulse-run").c_str(), 1);
    setenv("PULSE_STATE_PATH", Path("pulse-state").c_str(), 1);
    const std::string socket = Path("native");
    Child server({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                  "--use-pid-file=no", "--log-target=stderr", "-L",
                  "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                  "module-null-sink sink_name=rec norewinds=1"},
                 Folder() / "pulseaudio.log");
    ASSERT_TRUE(server.Started()) << "pulseaudio cannot be started";
    ASSERT_TRUE(testing_support::WaitFor([&] { return fs::exists(socket) || !server.Running(); }))
        << ReadFile(Folder() / "pulseaudio.log");
    ASSERT_TRUE(server.Running()) << ReadFile(Folder() / "pulseaudio.log");
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);

    const fs::path recording = Folder() / "heard.wav";
    Child recorder({"parecord", "--device=rec.monitor", "--file-format=wav", recording.string()},
                   Folder() / "parecord.log");
    // Recording has begun once the monitor's silence streams into the file.
    ASSERT_TRUE(testing_support::WaitFor([&] {
        std::error_code ec;
        return fs::file_size(recording, ec) > 20'000 && !ec;
    })) << ReadFile(Folder() / "parecord.log");

    const auto begin = std::chrono::steady_clock::now();
    PlayWavFile(u"叮咚.wav", plat::SystemSoundOutput());
    const auto between = std::chrono::steady_clock::now();
    PlayWavFile(u"元.wav", plat::SystemSoundOutput());
    const auto end = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(recorder.Stop(SIGINT, 3s));

    // Each call returns once its sound has been heard: not before, not much later.
    EXPECT_GE(between - begin, 290ms);
    EXPECT_LT(between - begin, 2s);
    EXPECT_GE(end - between, 490ms);
    EXPECT_LT(end - between, 2200ms);
    const std::vector<Heard> heard = Analyse(recording);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].tone, 'L');
    EXPECT_NEAR(heard[0].seconds, 0.3, 0.05);
    EXPECT_EQ(heard[1].tone, 'H');
    EXPECT_NEAR(heard[1].seconds, 0.5, 0.05);
}

// Without a PulseAudio server the sound goes to ALSA's "default" device: here a file device.
TEST_F(VoicePlaybackTest, WithoutPulseAudioAlsaDefaultPlays) {
    setenv("PULSE_SERVER", ("unix:" + Path("no-server")).c_str(), 1);
    WriteFile(Folder() / "asound.conf", "pcm.!default { type file slave.pcm \"quiet\" file \"" +
                                            Path("alsa.raw") +
                                            "\" format \"raw\" }\npcm.quiet { type null }\n");
    setenv("ALSA_CONFIG_PATH", Path("asound.conf").c_str(), 1);
    EXPECT_TRUE(plat::SystemSoundOutput().PlayFile(Path("swav/叮咚.wav")));
    // 0.3 s of 16-bit mono at 16 kHz.
    EXPECT_EQ(fs::file_size(Folder() / "alsa.raw"), 9600u);
}

TEST_F(VoicePlaybackTest, WithoutAnyOutputNothingPlaysAndNothingWaits) {
    setenv("PULSE_SERVER", ("unix:" + Path("no-server")).c_str(), 1);
    WriteFile(Folder() / "asound.conf", "pcm.!default { type hw card 99 }\n");
    setenv("ALSA_CONFIG_PATH", Path("asound.conf").c_str(), 1);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(plat::SystemSoundOutput().PlayFile(Path("swav/元.wav")));
    EXPECT_FALSE(plat::SystemSoundOutput().PlayFile(Path("swav/none.wav")));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
}

// The demonstration's voice files: every file the console plays, each a short sound.
TEST_F(VoicePlaybackTest, ScriptMakesEveryVoiceFile) {
    const fs::path swav = Folder() / "made" / "swav";
    const std::string command =
        std::string(SOURCE_DIR) + "/tools/make-voice-files.sh '" + swav.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const std::string& name : testing_support::VoiceFileNames()) {
        SCOPED_TRACE(name);
        SF_INFO info{};
        SNDFILE* file = sf_open((swav / name).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        sf_close(file);
        const double seconds = static_cast<double>(info.frames) / info.samplerate;
        EXPECT_GT(seconds, 0.05);
        EXPECT_LT(seconds, 3.0);
    }
}

}  // namespace
}  // namespace console
