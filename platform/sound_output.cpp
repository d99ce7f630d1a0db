#include "platform/sound_output.h"

#include <alsa/asoundlib.h>
#include <pulse/simple.h>
#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/program_paths.h"

namespace plat {
namespace {

// How far ahead of the speaker the output is filled: long enough to ride out a busy moment of the
// machine without a gap inside a word, short enough that the drain at the end of a file still
// returns soon after its last sample has been heard.
constexpr uint32_t kLatencyUs = 200'000;
constexpr sf_count_t kChunkFrames = 4096;

// An open playback stream of interleaved 16-bit samples in the machine's byte order.
class PcmStream {
  public:
    virtual ~PcmStream() = default;
    virtual bool Write(const int16_t* samples, sf_count_t frames) = 0;
    // Returns when everything written has been played.
    virtual bool Drain() = 0;
};

class PulseStream final : public PcmStream {
  public:
    static std::unique_ptr<PcmStream> Open(int rate, int channels) {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16NE;
        spec.rate = static_cast<uint32_t>(rate);
        spec.channels = static_cast<uint8_t>(channels);
        if (!pa_sample_spec_valid(&spec))
            return nullptr;
        pa_buffer_attr attr{};
        attr.maxlength = UINT32_MAX;
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kLatencyUs, &spec));
        attr.prebuf = UINT32_MAX;
        attr.minreq = UINT32_MAX;
        attr.fragsize = UINT32_MAX;
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, ProgramFileName().c_str(), PA_STREAM_PLAYBACK,
                                          nullptr, "voice", &spec, nullptr, &attr, &error);
        if (stream == nullptr)
            return nullptr;
        return std::unique_ptr<PcmStream>(new PulseStream(stream, channels));
    }
    ~PulseStream() override { pa_simple_free(stream_); }

    bool Write(const int16_t* samples, sf_count_t frames) override {
        int error = 0;
        const size_t bytes = static_cast<size_t>(frames) * channels_ * sizeof(int16_t);
        return pa_simple_write(stream_, samples, bytes, &error) == 0;
    }
    bool Drain() override {
        int error = 0;
        return pa_simple_drain(stream_, &error) == 0;
    }

  private:
    PulseStream(pa_simple* stream, int channels) : stream_(stream), channels_(channels) {}
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    pa_simple* stream_;
    int channels_;
};

// ALSA reports its failures on stderr by default; here a failure only means "no sound".
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

class AlsaStream final : public PcmStream {
  public:
    static std::unique_ptr<PcmStream> Open(int rate, int channels) {
        static std::once_flag quiet;
        std::call_once(quiet, [] { snd_lib_error_set_handler(IgnoreAlsaError); });
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0)
            return nullptr;
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                               static_cast<unsigned>(channels), static_cast<unsigned>(rate), 1,
                               kLatencyUs) < 0) {
            snd_pcm_close(pcm);
            return nullptr;
        }
        return std::unique_ptr<PcmStream>(new AlsaStream(pcm, channels));
    }
    ~AlsaStream() override { snd_pcm_close(pcm_); }

    bool Write(const int16_t* samples, sf_count_t frames) override {
        while (frames > 0) {
            snd_pcm_sframes_t written =
                snd_pcm_writei(pcm_, samples, static_cast<snd_pcm_uframes_t>(frames));
            if (written < 0)  // an underrun or a suspend: recover and write the rest
                written = snd_pcm_recover(pcm_, static_cast<int>(written), 1);
            if (written < 0)
                return false;
            samples += written * channels_;
            frames -= written;
        }
        return true;
    }
    bool Drain() override { return snd_pcm_drain(pcm_) == 0; }

  private:
    AlsaStream(snd_pcm_t* pcm, int channels) : pcm_(pcm), channels_(channels) {}
    AlsaStream(const AlsaStream&) = delete;
    AlsaStream& operator=(const AlsaStream&) = delete;

    snd_pcm_t* pcm_;
    int channels_;
};

std::unique_ptr<PcmStream> OpenStream(int rate, int channels) {
    if (auto pulse = PulseStream::Open(rate, channels))
        return pulse;
    return AlsaStream::Open(rate, channels);
}

struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

bool Play(const std::string& path) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file || info.channels < 1 || info.channels > static_cast<int>(PA_CHANNELS_MAX) ||
        info.samplerate <= 0)
        return false;
    auto stream = OpenStream(info.samplerate, info.channels);
    if (!stream)
        return false;
    std::vector<int16_t> chunk(static_cast<size_t>(kChunkFrames * info.channels));
    for (;;) {
        const sf_count_t frames = sf_readf_short(file.get(), chunk.data(), kChunkFrames);
        if (frames <= 0)
            break;
        if (!stream->Write(chunk.data(), frames))
            return false;
    }
    return stream->Drain();
}

class SystemOutput final : public SoundOutput {
  public:
    bool PlayFile(const std::string& path) override {
        try {
            return Play(path);
        } catch (...) {  // out of memory for a chunk: the sound is skipped like any failure
            return false;
        }
    }
};

// Set while a sound of this process plays through PlaySoundNoStop.
std::atomic<bool> gPlaying{false};

}  // namespace

SoundOutput& SystemSoundOutput() {
    static SystemOutput output;
    return output;
}

bool PlaySoundNoStop(SoundOutput& output, const std::string& path) {
    if (gPlaying.exchange(true))
        return false;
    const bool played = output.PlayFile(path);
    gPlaying.store(false);
    return played;
}

}  // namespace plat
