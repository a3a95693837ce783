/*
 * Turns built-in filters into ffmpeg filter text. filter_text visits the filter's kind and gives
 * back a ready text, three band gains or nothing, and stage_graph joins those pieces in chain
 * order into one graph. Plain texts extend a comma-separated run, while an equaliser closes the
 * run, splits the sound into bands and starts a new run from their sum. No state is kept between
 * calls.
 */
#include "live_filters/graph.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace live_filters {
namespace {

std::string fixed(double v, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

std::string gain_text(double db) { return fixed(db, 1) + "dB"; }

// The shortest decimal that reads back as the same value, never in exponent form.
std::string shortest(double v) {
    // Fixed notation can be long: the smallest doubles need over 320 characters, which 400 still
    // holds.
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed).ptr;
    return {text, end};
}

// Decibels to an amplitude factor: -40 gives 0.01, -6 about 0.501.
double linear(double db) { return std::pow(10.0, db / 20.0); }

// Starts with a comma so it can be appended to a filter text. Under 0.05 dB the gain would print
// as 0.0dB, so no step is added.
std::string makeup(double db) { return std::fabs(db) < 0.05 ? "" : ",volume=" + gain_text(db); }

struct TextOf {
    FilterText operator()(const Gain& g) const {
        if (std::fabs(g.db) < 0.05) return {};
        return "volume=" + gain_text(g.db);
    }
    FilterText operator()(const Invert&) const { return std::string("aeval=exprs=-val(ch):c=same"); }
    FilterText operator()(const Noise& n) const {
        // The model is named without a folder, so ffmpeg must run in the folder that holds it. The
        // aeval step turns NaN samples into silence.
        if (!n.speex)
            return std::string("arnndn=m=") + kNoiseModelFile + ",aeval=exprs='if(isnan(val(ch)),0,val(ch))':c=same";
        if (n.suppress_level >= 0) return {};
        return "afftdn=nr=" + std::to_string(-n.suppress_level);
    }
    // agate has no hold time, so hold is added to release: 200 + 150 gives 350 ms. The two
    // thresholds become one at their middle, and their distance becomes the knee: -26 and -32 give
    // -29 dB, or 0.035481, and a knee of 1.995.
    FilterText operator()(const Gate& g) const {
        const double release = std::clamp(static_cast<double>(g.hold_time) + g.release_time, 0.01, 9000.0);
        const double knee = std::clamp(linear(std::fabs(g.open_threshold - g.close_threshold)), 1.0, 8.0);
        return "agate=threshold=" + fixed(linear((g.open_threshold + g.close_threshold) * 0.5), 6) +
               ":ratio=9000:range=0:attack=" + shortest(std::max<double>(g.attack_time, 0.01)) +
               ":release=" + shortest(release) + ":knee=" + fixed(knee, 3) + ":detection=peak:link=maximum";
    }
    FilterText operator()(const Expander& e) const {
        return "agate=threshold=" + fixed(linear(e.threshold), 6) + ":ratio=" + shortest(e.ratio) +
               ":range=0.001:attack=" + std::to_string(e.attack_time) + ":release=" + std::to_string(e.release_time) +
               ":knee=1:detection=" + (e.rms ? "rms" : "peak") + ":link=maximum" + makeup(e.output_gain);
    }
    FilterText operator()(const Compressor& c) const {
        return "acompressor=threshold=" + fixed(linear(c.threshold), 6) +
               ":ratio=" + shortest(std::min(c.ratio, 20.0)) + ":attack=" + std::to_string(c.attack_time) +
               ":release=" + std::to_string(c.release_time) + ":knee=1:detection=peak:link=maximum" +
               makeup(c.output_gain);
    }
    FilterText operator()(const Limiter& l) const {
        const auto release = std::to_string(l.release_time);
        // alimiter accepts no limit below 0.0625, about -24.08 dB. A threshold of -30 therefore
        // becomes +30 dB, a limit at 1, then -30 dB.
        if (l.threshold >= -24)
            return "alimiter=limit=" + fixed(linear(l.threshold), 6) + ":attack=1:release=" + release +
                   ":level=0:latency=1";
        // Raised by the threshold, limited at full scale, lowered again.
        return "volume=" + gain_text(-l.threshold) + ",alimiter=limit=1:attack=1:release=" + release +
               ":level=0:latency=1,volume=" + gain_text(l.threshold);
    }
    FilterText operator()(const Eq& e) const {
        if (std::fabs(e.low) < 0.05 && std::fabs(e.mid) < 0.05 && std::fabs(e.high) < 0.05) return {};
        return EqGains{e.low, e.mid, e.high};
    }
    FilterText operator()(const Plugin&) const { return {}; }
};

}  // namespace

FilterText filter_text(const AudioFilterKind& kind) { return std::visit(TextOf{}, kind); }

std::string stage_graph(const std::vector<const AudioFilter*>& filters) {
    std::vector<std::string> segments;
    std::string current = "[src]aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo";
    for (std::size_t j = 0; j < filters.size(); ++j) {
        const auto text = filter_text(filters[j]->kind);
        if (const auto* piece = std::get_if<std::string>(&text)) {
            current += "," + *piece;
            continue;
        }
        const auto* eq = std::get_if<EqGains>(&text);
        if (!eq) continue;
        // The filter's index keeps labels distinct when one stage holds several equalisers.
        const auto q = "q" + std::to_string(j);
        segments.push_back(current + ",acrossover=split=800 5000:order=4th[" + q + "l][" + q + "m][" + q + "h]");
        const struct {
            char in, out;
            double gain;
        } bands[] = {{'l', 'L', eq->low}, {'m', 'M', eq->mid}, {'h', 'H', eq->high}};
        for (const auto& b : bands)
            segments.push_back("[" + q + b.in + "]volume=" + gain_text(b.gain) + "[" + q + b.out + "]");
        // normalize=0 adds the bands at their own levels; amix would otherwise scale them down.
        segments.push_back("[" + q + "L][" + q + "M][" + q + "H]amix=inputs=3:normalize=0[" + q + "]");
        // The new run needs a filter to begin with, so that the next text can follow a comma or
        // [o] can close it.
        current = "[" + q + "]anull";
    }
    segments.push_back(current + "[o]");
    std::string graph;
    for (const auto& s : segments) graph += (graph.empty() ? "" : ";") + s;
    return graph;
}

}  // namespace live_filters
