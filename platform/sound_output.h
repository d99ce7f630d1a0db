#pragma once
// Synchronous playing of WAV files, in place of the Windows multimedia call the console's voice
// uses: libsndfile decodes, PulseAudio plays; when no PulseAudio server answers, ALSA's
// "default" device plays; when that fails too, nothing is heard and the caller goes on.
#include <string>

namespace plat {

// Where sounds go. Tests put a recording double in its place.
class SoundOutput {
  public:
    virtual ~SoundOutput() = default;
    // Plays the sound file at path and returns when it has been heard to its end. False when
    // it could not be played (no sound file, no output that answers); nothing is reported.
    // Never throws.
    virtual bool PlayFile(const std::string& path) = 0;
};

// The machine's output. Each call opens a stream of its own, so it may be used from any thread.
SoundOutput& SystemSoundOutput();

// The synchronous play that does not interrupt: while another sound of this process is
// playing through this call, returns false at once without playing; otherwise plays path
// through output to its end and returns what PlayFile returned.
bool PlaySoundNoStop(SoundOutput& output, const std::string& path);

}  // namespace plat
