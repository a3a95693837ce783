// Which H.264 encoder an MP4 export takes, and what it does when one fails.
// Debian's ffmpeg lists h264_nvenc and h264_qsv without a device for them; the
// hardware cases run through a stand-in that passes the one-frame check of
// h264_nvenc and hands everything else to the real ffmpeg.
#include <gtest/gtest.h>

#include "support/export_job.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "video_export/intake.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs whole exports, from start_job to the final state, on a two-second recording. A test picks
// its hardware behaviour with stand_in before calling run, then reads the outcome from the final
// state, the log and the folders.
class EncoderFallback : public testsupport::TempEnvTest {
protected:
    fs::path folder = env.root() / "rec";
    fs::path out_dir = env.root() / "out";
    fs::path video = folder / "call.mp4";
    fs::path bin = env.root() / "bin";

    void SetUp() override {
        fs::create_directories(out_dir);
        fs::create_directories(folder);
        // The export folder comes from the settings file, so it has to be written before a job
        // starts.
        testsupport::write_text(env.data_dir() / "config.json",
                                json{{"video", {{"export_dir", out_dir.string()}}}}.dump());
        testsupport::make_recording(video, 2, 160, 120, 25, 1);
    }
    // The stand-in: `nvenc_part` runs for every part encoded with h264_nvenc.
    void stand_in(const std::string& nvenc_part) {
        testsupport::write_script(bin, "ffprobe", "exec /usr/bin/ffprobe \"$@\"");
        // The order of the patterns matters: the one-frame check also contains h264_nvenc, and the
        // shell takes the first match. Were the general pattern first, the check would run the
        // failing part and the encoder would be ruled out before any real part was tried. Commands
        // that match neither pattern reach the real ffmpeg.
        testsupport::write_script(bin, "ffmpeg",
                                  "case \"$*\" in\n"
                                  "  *256x256*h264_nvenc*) exit 0;;\n"
                                  "  *h264_nvenc*) " +
                                          nvenc_part +
                                          ";;\n"
                                          "esac\n"
                                          "exec /usr/bin/ffmpeg \"$@\"\n");
        // Puts both scripts ahead of the system's programs in the search path; the scripts call
        // the real ones by full path and so do not call themselves.
        testsupport::put_first_on_path(env, bin);
    }
    // Starts one job and waits for its end. If the job is refused, the refusal is reported here
    // and the empty json makes the caller's check of the state fail as well.
    json run() {
        const auto id = video_export::start_job(testsupport::plain_job("k", "mp4", 25, 160, 120, 2000),
                                                testsupport::test_services(video));
        EXPECT_TRUE(id) << (id ? "" : id.error());
        return id ? testsupport::wait_final(*id) : json();
    }
    // Work folders are looked for beside the recording, not in the export folder, so a test for
    // leftovers has to check both places.
    bool no_work_folder() {
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().starts_with(".velmora-export-")) return false;
        return true;
    }
    // Returns ffprobe's raw output including its line end, which is why the caller compares with
    // "h264\\n".
    static std::string codec_of(const fs::path& file) {
        return testsupport::run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "stream=codec_name", "-of", "csv=p=0", file.string()})
                .out;
    }
};

// The exported parts of h264_nvenc come from libx264 under its name, with
// the options libx264 knows.
constexpr const char* kNvencAsX264 =
        "for a; do shift; case $a in h264_nvenc) a=libx264;; p5) a=veryfast;; hq) a=film;; esac; set -- \"$@\" "
        "\"$a\"; done; exec /usr/bin/ffmpeg \"$@\"";

TEST_F(EncoderFallback, AListedEncoderWithoutItsDeviceIsNeverTried) {
    const auto done = run();
    ASSERT_EQ(done["state"], "done") << done.dump();
    // No warning at all: the encoder drops out at the check, before a part of the film is given to
    // it, so the user's log shows no failed attempt.
    EXPECT_EQ(testsupport::log_entries_starting("WARN выгрузка"), std::vector<std::string>{});
    EXPECT_EQ(testsupport::log_entries_starting("INFO выгрузка: 1 кусков"),
              std::vector<std::string>{"INFO выгрузка: 1 кусков, кодировщик libx264, распаковка на процессоре"});
}

TEST_F(EncoderFallback, AFailedCudaDecodeRetriesThePartOnTheProcessor) {
    // A command with "-hwaccel cuda" fails with the text that must reappear in the warning. The
    // repeat without that option gets past the inner case and is encoded by kNvencAsX264.
    stand_in("case \"$*\" in *'-hwaccel cuda'*) echo 'Cannot load libcuda.so.1' >&2; exit 1;; esac; " +
             std::string(kNvencAsX264));
    const auto done = run();
    ASSERT_EQ(done["state"], "done") << done.dump();
    EXPECT_EQ(codec_of(done["path"].get<std::string>()), "h264\n");
    // Exactly one warning, and it blames the decoding. The closing log line still names
    // h264_nvenc, so a failed decode must not cost the export its hardware encoder.
    EXPECT_EQ(testsupport::log_entries_starting("WARN выгрузка"),
              std::vector<std::string>{"WARN выгрузка: кусок 0 с распаковкой на видеокарте не прошёл — дальше "
                                       "распаковывает процессор: exit code: 1: Cannot load libcuda.so.1"});
    EXPECT_EQ(testsupport::log_entries_starting("INFO выгрузка: 1 кусков"),
              std::vector<std::string>{"INFO выгрузка: 1 кусков, кодировщик h264_nvenc, распаковка на процессоре"});
}

TEST_F(EncoderFallback, AFailingHardwareEncoderGivesWayToLibx264) {
    // This part fails with or without hardware decoding, so moving the decoding to the processor
    // cannot help. The script catches h264_nvenc alone, and the later libx264 command goes through
    // to the real ffmpeg.
    stand_in("echo 'OpenEncodeSessionEx failed: unsupported device (2)' >&2; exit 1");
    const auto done = run();
    ASSERT_EQ(done["state"], "done") << done.dump();
    EXPECT_EQ(testsupport::log_entries_starting("INFO выгрузка: 1 кусков"),
              std::vector<std::string>{"INFO выгрузка: 1 кусков, кодировщик libx264, распаковка на процессоре"});
    EXPECT_EQ(testsupport::log_entries_starting("WARN выгрузка: кусок 0 (h264_nvenc) не закодировался").size(), 1u);
}

// A disk that fills during the render ends that export with its own text and
// leaves nothing half-written; the next export runs.
TEST_F(EncoderFallback, ADiskFillingDuringTheRenderFailsThatExportAndTheQueueGoesOn) {
    // The exit status is the same 1 as in the encoder failure above; what differs is the text on
    // the error stream. A full disk has to be recognised from it, since falling back to libx264
    // would here succeed and end as done.
    stand_in("echo 'Error writing trailer of v0000.mp4: No space left on device' >&2; exit 1");
    const auto failed = run();
    EXPECT_EQ(failed["state"], "error") << failed.dump();
    EXPECT_EQ(failed["reason"], "Кончилось место на диске.");
    // The failed job has to clear its work folder beside the recording and leave the export folder
    // empty, so no partial film is mistaken for a result.
    EXPECT_TRUE(no_work_folder());
    EXPECT_TRUE(fs::is_empty(out_dir));

    // Replaces the script between two jobs of one process, so the second export shows that the
    // failure did not stop the queue. The loop in kNvencAsX264 takes each argument off the front
    // and appends it, replaced or not, at the back, which keeps the order.
    stand_in(kNvencAsX264);
    const auto done = run();
    EXPECT_EQ(done["state"], "done") << done.dump();
    EXPECT_TRUE(no_work_folder());
}

}  // namespace
