#pragma once
// The console's voice announcer: plays queued WAV files of the folder "swav" beside the
// program one after another on a thread of its own, and reads amounts aloud in Chinese from
// digit and unit files, so that nothing that announces ever waits for a sound.
//
// Threads: created and destroyed on the UI thread (by the main form). The link thread feeds it
// through AddList, which waits for room; the UI thread through AddShuzhi and TryAddList, which
// never wait; ClearList from any thread. The announcer thread alone plays; PlayWavFile and
// PlayNumber run on it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/ansi_codec.h"
#include "platform/sound_output.h"

namespace console {

// The readings of a whole number of 2, 3 and 4 digits in the Chinese manner: digits, "a", "b"
// and "c" for the units ten, hundred and thousand, and a written 0 for the spoken zero between
// a unit and a lower non-zero digit. 1010 reads "1c01a", 12 reads "1a2".
std::string TensText(int aValue);       // 10 to 99
std::string HundredsText(int aValue);   // 100 to 999
std::string ThousandsText(int aValue);  // 1000 to 9999

// The reading of an ANSI number text ("." is the decimal point whatever the locale): "-" for
// a negative number, the integer part by the rules above for 2 to 4 digits and digit by digit
// for 1 digit or 5 and more (also beyond 32 bits), then, when the number has a fraction, the
// text from its first "." to its end. Nothing for a text that is no finite decimal number
// (infinity and NaN among them).
std::optional<std::string> NumberReading(std::string_view aNumber);

// Plays the file aFileName of the voice folder through aOutput to its end. A missing file, a
// failure of the output and another sound still playing are silent.
void PlayWavFile(std::u16string_view aFileName, plat::SoundOutput& aOutput);
// Reads an ANSI number text aloud, one file after another; a text that is no number plays
// nothing.
void PlayNumber(std::string_view aNumber, plat::SoundOutput& aOutput);

class PlaySound {
  public:
    static constexpr size_t kCapacity = 100;

    // Starts the announcer thread at once.
    explicit PlaySound(plat::SoundOutput& aOutput = plat::SystemSoundOutput());
    // Ends the thread after the item it is playing (a number plays to its end) and waits for
    // it; the items still queued are dropped unplayed.
    ~PlaySound();
    PlaySound(const PlaySound&) = delete;
    PlaySound& operator=(const PlaySound&) = delete;

    // Queues an item: a WAV file name of the voice folder, or "=" and a number text to read
    // aloud (any item that holds "=" is a number item). Waits while kCapacity items are queued:
    // the link thread's feeding.
    void AddList(plat::AnsiString aStr);
    // The same without ever waiting, for the UI thread: false when the queue is full, and the
    // item is dropped.
    bool TryAddList(plat::AnsiString aStr);
    // Queues, without waiting, the file that speaks one character of a PC name: "-", ".", a
    // digit, or a Latin letter of either case; any other character queues nothing. False when
    // the queue is full and the file is dropped. UI thread.
    bool AddShuzhi(char16_t aChr);
    // Drops every queued item without waiting.
    void ClearList();

  private:
    void Execute();
    // The oldest item; waits while the queue is empty. Nothing once told to terminate.
    std::optional<plat::AnsiString> Take();
    void PlayItem(const plat::AnsiString& aItem);

    plat::SoundOutput& output_;
    std::mutex mutex_;
    std::condition_variable itemOrTerminate_;
    std::condition_variable room_;
    std::deque<plat::AnsiString> FCmdList;
    bool terminated_ = false;
    std::thread thread_;  // last: starts once everything above is in place
};

}  // namespace console
