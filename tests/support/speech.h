#pragma once
// Spoken test media: espeak-ng sentences, each carried by one of the tone
// voices the generated diarisation models tell apart (the tone follows the
// loudness of the speech, never below a third of its peak, so the recogniser
// hears the words and the diariser one turn per sentence), written by the
// system's ffmpeg in any container the program reads.
#include <filesystem>
#include <string>
#include <vector>

#include "support/diar_models.h"

namespace testsupport {

// A sentence at 16 kHz mono, as espeak-ng says it with that voice ("ru",
// "en-us", "ru+f4"…); throws when espeak-ng or sox fail.
std::vector<float> espeak(const std::string& text, const std::string& voice);

struct SpokenTurn {
    ToneVoice tone;
    std::string text;
    std::string voice = "ru";
};

// The turns one after another, 0.3 s of silence before the first and 0.6 s
// after each.
std::vector<float> dialogue(const std::vector<SpokenTurn>& turns);

inline constexpr const char* kFirstSentence =
        "Добрый день, коллеги. Сегодня у нас короткая встреча о планах на неделю и о новом выпуске.";
inline constexpr const char* kSecondSentence =
        "Здравствуйте, начинаем. Первый вопрос про отчёт, второй про новый выпуск программы.";

// kFirstSentence in "ru" over kVoiceA, then kSecondSentence in "ru+f4" over
// kVoiceB. Two speakers, about five and a half seconds each (the diariser keeps a
// second speaker from five seconds of talk): about twelve seconds.
std::vector<float> two_speaker_dialogue();

// 16-bit mono WAV at 16 kHz.
void write_wav(const std::filesystem::path& path, const std::vector<float>& samples);

// Two hours of two_speaker_dialogue said again and again, as a WAV at
// `path`, made cheaply (the samples copied, nothing encoded). A job on it
// runs for minutes even where half an hour of it takes seconds: the
// recogniser's events grow with the words so far.
void write_long_meeting(const std::filesystem::path& path);

// The samples in a file of the kind the name ends with: "wav", "mp3", "m4a",
// "mkv" and "mp4" (a test picture beside the sound), or "silent.mp4" (the
// picture alone, no audio stream).
void write_spoken_media(const std::filesystem::path& path, const std::vector<float>& samples);

}  // namespace testsupport
