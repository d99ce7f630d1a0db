#include "console/core/play_sound.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <iterator>

#include "platform/number_text.h"
#include "platform/program_paths.h"

namespace console {
namespace {

// The file that speaks one character of a PC name or of a number's digits; empty for none.
std::u16string CharacterFile(char16_t aChr) {
    if (aChr == u'-')
        return u"jd.wav";
    if (aChr == u'.')
        return u"点.wav";
    if (aChr >= u'0' && aChr <= u'9')
        return std::u16string{aChr, aChr} + u".wav";  // the digit written twice: "11.wav"
    if (aChr >= u'A' && aChr <= u'Z')
        aChr = static_cast<char16_t>(aChr - u'A' + u'a');
    if (aChr >= u'a' && aChr <= u'z')
        return std::u16string{aChr} + u".wav";
    return {};
}

// The file for one character of a reading: "a", "b" and "c" are the units; the digits, "."
// and "-" speak as in a PC name; anything else (an exponent's "e" of the number text) is silent.
std::u16string ReadingFile(char aChr) {
    switch (aChr) {
        case 'a':
            return u"十.wav";
        case 'b':
            return u"百.wav";
        case 'c':
            return u"千.wav";
        case '-':
        case '.':
            return CharacterFile(static_cast<char16_t>(aChr));
        default:
            return aChr >= '0' && aChr <= '9' ? CharacterFile(static_cast<char16_t>(aChr))
                                              : std::u16string{};
    }
}

}  // namespace

std::string TensText(int aValue) {
    const int q = aValue / 10;
    const int r = aValue % 10;
    return r == 0 ? std::to_string(q) + "a" : std::to_string(q) + "a" + std::to_string(r);
}

std::string HundredsText(int aValue) {
    const int q = aValue / 100;
    const int r = aValue % 100;
    if (r >= 10)
        return std::to_string(q) + "b" + TensText(r);
    if (r > 0)
        return std::to_string(q) + "b0" + std::to_string(r);
    return std::to_string(q) + "b";
}

std::string ThousandsText(int aValue) {
    const int q = aValue / 1000;
    const int r = aValue % 1000;
    if (r >= 100)
        return std::to_string(q) + "c" + HundredsText(r);
    if (r >= 10)
        return std::to_string(q) + "c0" + TensText(r);
    if (r > 0)
        return std::to_string(q) + "c0" + std::to_string(r);
    return std::to_string(q) + "c";
}

std::optional<std::string> NumberReading(std::string_view aNumber) {
    const std::optional<double> number = plat::ParseDecimalNumber(aNumber);
    if (!number)
        return std::nullopt;
    const double magnitude = std::fabs(*number);
    const double whole = std::trunc(magnitude);
    // The integer part's digits, never through a 32-bit integer: a part of 2^31 and more is
    // read digit by digit like any part of five digits, in the shortest form that stands for
    // the same double (exact up to 15 significant digits, zeros beyond 17).
    char digits[400];  // the largest double has 309 digits
    const auto [end, error] =
        std::to_chars(std::begin(digits), std::end(digits), whole, std::chars_format::fixed);
    if (error != std::errc())
        return std::nullopt;
    std::string reading(digits, end);
    const int small = reading.size() <= 4 ? static_cast<int>(whole) : 0;
    if (reading.size() == 2)
        reading = TensText(small);
    else if (reading.size() == 3)
        reading = HundredsText(small);
    else if (reading.size() == 4)
        reading = ThousandsText(small);
    // The fraction is read as written, trailing zeros included; 12.0 has none.
    if (magnitude > whole) {
        const size_t point = aNumber.find('.');
        if (point != std::string_view::npos)
            reading.append(aNumber.substr(point));
    }
    if (*number < 0)
        reading.insert(reading.begin(), '-');
    return reading;
}

void PlayWavFile(std::u16string_view aFileName, plat::SoundOutput& aOutput) {
    const std::string path = plat::ProgramFolder() + "swav/" + plat::Utf16ToUtf8(aFileName);
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return;
    plat::PlaySoundNoStop(aOutput, path);
}

void PlayNumber(std::string_view aNumber, plat::SoundOutput& aOutput) {
    const std::optional<std::string> reading = NumberReading(aNumber);
    if (!reading)
        return;
    for (char c : *reading) {
        const std::u16string file = ReadingFile(c);
        if (!file.empty())
            PlayWavFile(file, aOutput);
    }
}

PlaySound::PlaySound(plat::SoundOutput& aOutput)
    : output_(aOutput), thread_([this] { Execute(); }) {}

PlaySound::~PlaySound() {
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
    }
    itemOrTerminate_.notify_all();
    room_.notify_all();
    thread_.join();
}

void PlaySound::AddList(plat::AnsiString aStr) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return FCmdList.size() < kCapacity || terminated_; });
    if (terminated_)  // an item pushed while the announcer ends is dropped like the queued ones
        return;
    FCmdList.push_back(std::move(aStr));
    itemOrTerminate_.notify_one();
}

bool PlaySound::TryAddList(plat::AnsiString aStr) {
    std::lock_guard lock(mutex_);
    if (FCmdList.size() >= kCapacity)
        return false;
    if (!terminated_) {  // as AddList: dropped like the queued items while the announcer ends
        FCmdList.push_back(std::move(aStr));
        itemOrTerminate_.notify_one();
    }
    return true;
}

bool PlaySound::AddShuzhi(char16_t aChr) {
    const std::u16string file = CharacterFile(aChr);
    return file.empty() || TryAddList(plat::Utf16ToAnsi(file));
}

void PlaySound::ClearList() {
    std::lock_guard lock(mutex_);
    FCmdList.clear();
    room_.notify_all();
}

void PlaySound::Execute() {
    while (std::optional<plat::AnsiString> item = Take()) {
        try {
            PlayItem(*item);
        } catch (...) {  // an item that fails is skipped without a word; the next one plays
        }
    }
}

std::optional<plat::AnsiString> PlaySound::Take() {
    std::unique_lock lock(mutex_);
    // The terminated flag is looked at only here, between items.
    itemOrTerminate_.wait(lock, [this] { return terminated_ || !FCmdList.empty(); });
    if (terminated_)
        return std::nullopt;
    plat::AnsiString item = std::move(FCmdList.front());
    FCmdList.pop_front();
    room_.notify_one();
    return item;
}

void PlaySound::PlayItem(const plat::AnsiString& aItem) {
    const std::u16string item = plat::AnsiToUtf16(aItem);
    if (item.find(u'=') == std::u16string::npos) {
        PlayWavFile(item, output_);
        return;
    }
    // A number item: what follows its first character (the "=" that feeders put first).
    const std::u16string_view number = std::u16string_view(item).substr(1);
    if (!number.empty())
        PlayNumber(plat::Utf16ToAnsi(number), output_);
}

}  // namespace console
