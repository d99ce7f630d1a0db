"""The console's voice as a test hears it: every voice file a pure tone of a pitch of its own, a
PulseAudio server of the test's own whose null sink's monitor is recorded, and the recording
read back as the files heard, in order.

The server and the recorder are ended by their PIDs. The recording is raw 16-bit mono, so it
can be read while it grows.
"""

import array
import math
import os
import subprocess
import sys
import wave

import desktop
from control import end_process

# Every file the console's voice plays, by the name it plays it under.
VOICE_FILES = (["叮咚.wav", "微信支付.wav", "支付宝支付.wav", "元.wav", "有客户端购买商品.wav",
                "号机点购商品.wav", "十.wav", "百.wav", "千.wav", "点.wav", "jd.wav"]
               + ["%d%d.wav" % (d, d) for d in range(10)]
               + ["%s.wav" % chr(c) for c in range(ord("a"), ord("z") + 1)])
TONES = {name: 300 + 40 * i for i, name in enumerate(VOICE_FILES)}
TONE_SECONDS = 0.15
RATE = 16000  # of the recording
WINDOW = RATE // 100  # 10 ms
LOUD = 0.05 * 32768  # RMS above which a window holds a tone


def write_tone(path, hertz, seconds=TONE_SECONDS):
    """A sine tone as a 16-bit mono WAV file."""
    rate = 22050
    frames = array.array("h", (int(0.5 * 32767 * math.sin(2 * math.pi * hertz * i / rate))
                               for i in range(int(rate * seconds))))
    if sys.byteorder == "big":
        frames.byteswap()
    with wave.open(str(path), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(frames.tobytes())


def write_voice_folder(folder):
    """Writes every voice file into folder as a tone of its own pitch, TONE_SECONDS long."""
    os.makedirs(folder, exist_ok=True)
    for name, hertz in TONES.items():
        write_tone(os.path.join(folder, name), hertz)


def _pitch(window):
    """The frequency of a window from the first and last of its zero crossings, each placed
    between its two samples; None for fewer than three crossings."""
    crossings = []
    for i in range(1, len(window)):
        a, b = window[i - 1], window[i]
        if (a >= 0) != (b >= 0):
            crossings.append(i - 1 + a / (a - b))
    if len(crossings) < 3:
        return None
    return (len(crossings) - 1) * RATE / (2 * (crossings[-1] - crossings[0]))


def _nearest_file(hertz):
    name = min(TONES, key=lambda n: abs(TONES[n] - hertz))
    return name if abs(TONES[name] - hertz) <= 12 else None


def heard_files(samples, start=0):
    """The files heard in samples from sample index start on: (name, start second, seconds),
    oldest first. A file is a run of 10 ms windows of its pitch; a glitch of up to two windows
    inside a run does not split it, and runs shorter than 50 ms (windows that straddle a change
    of file) count as nothing."""
    runs = []  # [name, first window, last window]
    for first in range(start, len(samples) - WINDOW + 1, WINDOW):
        window = samples[first:first + WINDOW]
        name = None
        if math.sqrt(sum(x * x for x in window) / WINDOW) >= LOUD:
            hertz = _pitch(window)
            name = _nearest_file(hertz) if hertz else None
        if name is None:
            continue
        index = first // WINDOW
        if runs and runs[-1][0] == name and index - runs[-1][2] <= 3:
            runs[-1][2] = index
        else:
            runs.append([name, index, index])
    return [(name, a * WINDOW / RATE, (b - a + 1) * WINDOW / RATE) for name, a, b in runs if b - a + 1 >= 5]


class VoiceRecorder:
    """A PulseAudio server in folder with a null sink "rec", and parecord recording its monitor.
    Programs reach the server through PULSE_SERVER=self.server."""

    def __init__(self, folder):
        self.folder = str(folder)
        self.socket = os.path.join(self.folder, "native")
        self.server = "unix:" + self.socket
        self.recording = os.path.join(self.folder, "heard.raw")
        self.procs = []

    def _spawn(self, argv, log, env, stdout=None):
        with open(os.path.join(self.folder, log), "wb") as err:
            proc = subprocess.Popen(argv, env=env, stdout=stdout or err, stderr=err)
        self.procs.append(proc)
        return proc

    def start(self):
        os.makedirs(self.folder, exist_ok=True)
        # As root the server needs -n (no default script) and a home of its own.
        env = dict(os.environ, HOME=self.folder, PULSE_RUNTIME_PATH=os.path.join(self.folder, "run"),
                   PULSE_STATE_PATH=os.path.join(self.folder, "state"))
        server = self._spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                              "--use-pid-file=no", "--log-target=stderr",
                              "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket,
                              "-L", "module-null-sink sink_name=rec norewinds=1"], "pulseaudio.log", env)
        desktop.wait_until(lambda: os.path.exists(self.socket) or server.poll() is not None,
                           what="the PulseAudio socket")
        assert server.poll() is None, "pulseaudio ended: " + self._log("pulseaudio.log")
        env["PULSE_SERVER"] = self.server
        with open(self.recording, "wb") as out:
            self._spawn(["parecord", "--device=rec.monitor", "--raw", "--format=s16le", "--rate=%d" % RATE,
                         "--channels=1", "--latency-msec=20"], "parecord.log", env, stdout=out)
        # Recording has begun once the monitor's silence streams into the file.
        desktop.wait_until(lambda: self.seconds() > 0.2, what=lambda: "the recording: " + self._log("parecord.log"))
        return self

    def stop(self):
        """Ends the recorder, then the server, each by its PID."""
        for proc in reversed(self.procs):
            end_process(proc, 5)

    def _log(self, name):
        with open(os.path.join(self.folder, name), errors="replace") as f:
            return f.read()

    def samples(self):
        with open(self.recording, "rb") as f:
            data = f.read()
        samples = array.array("h", data[:len(data) // 2 * 2])
        if sys.byteorder == "big":
            samples.byteswap()
        return samples

    def seconds(self) -> float:
        """The length recorded so far."""
        return os.path.getsize(self.recording) / 2 / RATE

    def heard(self, since=0.0):
        """heard_files of the recording from second since on."""
        return heard_files(self.samples(), int(since * RATE) // WINDOW * WINDOW)

    def wait_heard(self, count, since=0.0, timeout=15.0):
        """Waits until count files have been heard since that second, then for half a second of
        recording after the last one, so that a further file would be heard too; the names of
        all heard. Each must have sounded TONE_SECONDS (played once, to its end)."""
        def enough():
            files = self.heard(since)
            return files if len(files) >= count else None

        _, start, seconds = desktop.wait_until(enough, timeout, what=lambda: "%d files heard, not %s"
                                               % (count, self.heard(since)))[-1]
        desktop.wait_until(lambda: self.seconds() >= start + seconds + 0.5, what="the recording to go on")
        files = self.heard(since)
        for name, _, seconds in files:
            assert abs(seconds - TONE_SECONDS) < 0.05, "%s heard for %.2f s: %s" % (name, seconds, files)
        return [name for name, _, _ in files]
