#!/usr/bin/env bash
# Makes the console's voice files into a folder (normally "swav" beside the program), for a
# demonstration: spoken Mandarin from espeak-ng, the chime from sox. The files are data of the
# installation; they are made where they are needed and never kept in the repository.
# Usage: tools/make-voice-files.sh <swav-folder>
set -euo pipefail
if [[ $# -ne 1 ]]; then
  echo "usage: $0 <swav-folder>" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Debian's plain "cmn" voice reads its own pinyin as English; the pinyin voice speaks it.
voice=cmn-latn-pinyin
espeak-ng --voices=cmn | grep -q "$voice" || voice=cmn

# speak <file> <text> [voice]: the text spoken, the silence at both ends trimmed, as
# 22050 Hz mono 16-bit WAV.
speak() {
  espeak-ng -v "${3:-$voice}" -w "$work/raw.wav" "$2"
  sox "$work/raw.wav" -r 22050 -c 1 -b 16 "$out/$1" \
    silence 1 0.01 1% reverse silence 1 0.01 1% reverse
}

speak "微信支付.wav" "微信支付"
speak "支付宝支付.wav" "支付宝支付"
speak "元.wav" "元"
speak "有客户端购买商品.wav" "有客户端购买商品"
speak "号机点购商品.wav" "号机点购商品"
digits=(零 一 二 三 四 五 六 七 八 九)
for d in 0 1 2 3 4 5 6 7 8 9; do
  speak "$d$d.wav" "${digits[d]}"
done
speak "十.wav" "十"
speak "百.wav" "百"
speak "千.wav" "千"
speak "点.wav" "点"
speak "jd.wav" "负"
# The letters of a PC name, by their English names.
for letter in {a..z}; do
  speak "$letter.wav" "${letter^^}" en
done
# The chime: two falling notes.
sox -n -r 22050 -c 1 -b 16 "$out/叮咚.wav" \
  synth 0.18 sine 1319 fade q 0.005 0.18 0.1 : synth 0.4 sine 1047 fade q 0.005 0.4 0.3 vol 0.6
