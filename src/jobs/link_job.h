#pragma once
// The link job: the media of a web link fetched with yt-dlp into the temporary
// download folder and handed to the job queue as a file job.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/app_state.h"
#include "lib/app.h"
#include "lib/result.h"

namespace jobs {

// The shown name of a link job until yt-dlp tells the page's title: the
// link's host and path without a trailing "/", query or fragment.
std::string link_name(std::string_view key);

// What the user is told when a link's download failed, from yt-dlp's reason
// (see ytdlp_failure) and whether the site wants a signed-in user.
std::string link_failure_text(std::string_view reason, bool sign_in);

// One "vl-progress <received> <total> <estimate>" line of our yt-dlp progress
// template: the fraction done (0..1), when a size is known.
std::optional<double> link_progress(std::string_view line);

// yt-dlp's reason from its error output: the last "ERROR: " line, without the
// prefix and the request to report the problem upstream.
std::string ytdlp_failure(std::string_view err_output);

// Runs on its own thread for a key the command put into the link-job map:
// job:start (again with the page's title once yt-dlp reports it), job:stage
// "download", then the fetched file goes to the queue and
// job:gone follows; or job:error / job:cancelled. The key leaves the map at
// the end, whatever the outcome.
void transcribe_url(lib::App& app, const std::string& key);

// Checks the link, keeps its key in the link-job map and starts the link job
// on a thread of its own. Error: the sentence that refuses the link.
lib::Status accept_link(lib::App& app, AppState& state, const std::string& url);

}  // namespace jobs
