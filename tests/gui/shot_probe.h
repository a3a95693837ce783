#pragma once
// A probe program that draws scenes in the real window (WebKitGTK, 1360 × 900)
// one after another: the test reads each scene's text from the probe's steps,
// takes the window's picture into the build folder for people to look at, and
// tells the probe to go on.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/gui_support.h"
#include "gui/probe_steps.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace guitest {

class ShotProbe {
public:
    // Runs `program` with the handover folder and then `options`; the
    // pictures go to the build folder's `folder`.
    ShotProbe(const std::filesystem::path& root, const std::string& program, const std::string& folder,
              const std::vector<std::string>& options = {})
        : handover_(made(root / "shots")),
          out_(root / "probe.out"),
          shots_(made(std::filesystem::path(VELMORA_BUILD_DIR) / folder)),
          probe_(argv(program, options), root, out_) {}

    std::string output() const { return testsupport::read_text(out_); }
    const std::filesystem::path& shots() const { return shots_; }
    int wait(std::chrono::seconds limit) { return probe_.wait(limit).value_or(-1); }

    // The probe's window; empty until it shows.
    bool find_window() {
        return eventually([&] { return !(window_ = shot_window_of("Velmora")).empty(); });
    }
    const std::string& window() const { return window_; }

    // What the probe printed for its step `name`, once it did within `limit`.
    std::optional<nlohmann::json> step(const std::string& name, std::chrono::seconds limit) const {
        nlohmann::json result;
        const bool seen = eventually(
                [&] {
                    auto steps = probe_steps(output());
                    return steps.count(name) && (result = steps[name], true);
                },
                limit);
        return seen ? std::optional<nlohmann::json>(result) : std::nullopt;
    }

    // Takes the window's picture of the scene until it differs from the
    // previous scene's: the window's pixels follow the page a moment later.
    bool picture_repainted(const std::string& name, std::chrono::seconds limit) {
        const auto shot = picture(name);
        return eventually(
                [&] {
                    const auto taken = testsupport::run_process({"/usr/bin/import", "-window", window_, shot.string()});
                    if (taken.exit_code != 0) return false;
                    const auto same = testsupport::run_process(
                            {"/usr/bin/compare", "-metric", "AE", shot.string(), previous_.string(), "null:"});
                    return previous_.empty() || same.exit_code != 0;
                },
                limit);
    }
    std::filesystem::path picture(const std::string& name) const { return shots_ / (name + ".png"); }

    // The scene's picture is taken: the probe goes on to the next one.
    void taken(const std::string& name) {
        previous_ = picture(name);
        std::ofstream(handover_ / (name + ".taken")) << "";
    }

private:
    static std::filesystem::path made(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        return folder;
    }
    std::vector<std::string> argv(const std::string& program, const std::vector<std::string>& options) const {
        std::vector<std::string> all{program, handover_.string()};
        all.insert(all.end(), options.begin(), options.end());
        return all;
    }

    std::filesystem::path handover_;
    std::filesystem::path out_;
    std::filesystem::path shots_;
    Background probe_;
    std::string window_;
    std::filesystem::path previous_;
};

}  // namespace guitest
