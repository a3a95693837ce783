/*
 * Builds the ffmpeg filter graph of one part of the export, along with the input arguments it
 * refers to, and the timed commands that move things while the part runs. The graph starts with
 * the state in force at the part's first frame, and the commands carry only the changes after it,
 * so the two have to agree on filter names and on that first frame. The picture passes from the
 * joined pieces of the recording through blur and spotlight, crop and scale, then the backdrop and
 * the overlays up to the webcam. A running label names the topmost picture so far, and each layer
 * reads it and replaces it. Input numbers in the graph are positions in the argument list, so the
 * inputs must reach ffmpeg in the order they were added.
 */
#include "video_export/graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ffmpeg/locate.h"

namespace video_export {
namespace {

std::string s(std::int64_t v) { return std::to_string(v); }

struct SpriteState {
    std::int64_t x = 0, y = 0;
    double alpha = 0;
    std::uint32_t size = 2;
};

// The last key at or before the frame wins, and before the first key the track's start values
// hold. The early break needs the keys sorted by frame.
SpriteState state_at(const SpriteTrack& track, std::uint64_t frame) {
    SpriteState st{track.start_x, track.start_y, track.start_alpha, track.start_size};
    for (const auto& k : track.keys) {
        if (k.frame > static_cast<std::int64_t>(frame)) break;
        st = {k.x, k.y, k.alpha, k.size};
    }
    return st;
}

// Stamps frames by their count alone: at 30 fps frame 45 lands at 1.5 s, whatever time it carried
// before. Looped pictures and joined pieces need this to stay in step with the main picture.
std::string setpts(std::uint32_t fps) { return "setpts=N/(" + std::to_string(fps) + "*TB)"; }

}  // namespace

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// Options go before "-i" because ffmpeg applies them to the input that follows. The returned
// number is the one used as "[N:v]", which holds only while list.inputs matches the count of "-i"
// already in the list.
std::uint64_t add_input(ArgList& list, const std::vector<std::string>& options, const std::string& url) {
    list.args.insert(list.args.end(), options.begin(), options.end());
    list.args.push_back("-i");
    list.args.push_back(url);
    return list.inputs++;
}

// The "@" names are filter instances, written into the graph and addressed again by the commands,
// so both sides must take them from here. Only ripples use the slot, as several of them are in the
// graph at once: slot 2 gives "overlay@rp2".
FilterLabels filter_labels(SpriteKind kind, std::uint64_t slot) {
    switch (kind) {
        case SpriteKind::Highlight:
            return {"overlay@hl", "scale@hls", "colorchannelmixer@hla"};
        case SpriteKind::Ripple:
            return {"overlay@rp" + std::to_string(slot), "scale@rs" + std::to_string(slot),
                    "colorchannelmixer@ra" + std::to_string(slot)};
        default:
            return {"overlay@cu", "scale@cus", "colorchannelmixer@cua"};
    }
}

// Sends one command for each value that differs from the key before it. Frame numbers are those of
// the whole export, not counted from the part's start.
void sprite_commands(const SpriteTrack& track, const FilterLabels& labels, std::uint64_t first, std::uint64_t end,
                     const CommandSink& sink) {
    SpriteState previous{track.start_x, track.start_y, track.start_alpha, track.start_size};
    for (const auto& k : track.keys) {
        const SpriteState now{k.x, k.y, k.alpha, k.size};
        const auto frame = static_cast<std::uint64_t>(k.frame);
        // The state at `first` itself is already written into the graph through state_at, so
        // commands begin one frame later; `end` is exclusive.
        if (frame > first && frame < end) {
            if (now.x != previous.x) sink(frame, labels.overlay + " x " + s(now.x));
            if (now.y != previous.y) sink(frame, labels.overlay + " y " + s(now.y));
            if (now.size != previous.size) {
                sink(frame, labels.scale + " w " + std::to_string(now.size));
                sink(frame, labels.scale + " h " + std::to_string(now.size));
            }
            if (std::isnan(now.alpha) || now.alpha != previous.alpha)
                sink(frame, labels.mixer + " aa " + fixed(now.alpha, 4));
        }
        // Updated for keys outside the range too, so the first key inside it is compared with the
        // state the graph really starts from.
        previous = now;
    }
}

// Looks at the whole plan, not one part, and ignores rows that only move the crop. camera_commands
// addresses "scale@cam" only when the size changes, and segment_graph gives the scaler that name
// only when this is true.
bool crop_size_changes(const ExportPlan& plan) {
    const auto& rows = plan.camera;
    return std::adjacent_find(rows.begin(), rows.end(), [](const CropRow& a, const CropRow& b) {
               return a.w != b.w || a.h != b.h;
           }) != rows.end();
}

namespace {

// A crop that changes size resizes the link into the scaler, which ffmpeg 5.1
// does not notice by itself: setting the scaler's width again makes it take
// the new input size while its output stays the content size. Crop first:
// the scaler then works on the picture that is kept, not on the whole frame.
void camera_commands(const ExportPlan& plan, const CropRow& a, const CropRow& b, const CommandSink& sink) {
    if (b.w != a.w) sink(b.frame, "crop@cam w " + std::to_string(b.w));
    if (b.h != a.h) sink(b.frame, "crop@cam h " + std::to_string(b.h));
    if (b.x != a.x) sink(b.frame, "crop@cam x " + std::to_string(b.x));
    if (b.y != a.y) sink(b.frame, "crop@cam y " + std::to_string(b.y));
    if (b.w != a.w || b.h != a.h) sink(b.frame, "scale@cam w " + std::to_string(plan.content_w));
}

}  // namespace

// Commands come grouped by element: camera, highlight, ripples by slot, cursor. Frames therefore
// rise within one group but start over with the next, and the sink cannot take them as sorted
// overall.
void for_each_frame_command(const ExportPlan& plan, std::uint64_t first, std::uint64_t end, const CommandSink& sink) {
    const auto& rows = plan.camera;
    const auto after_first = std::upper_bound(rows.begin(), rows.end(), first,
                                              [](std::uint64_t f, const CropRow& r) { return f < r.frame; });
    // With rows at frames 0, 10 and 20 and first = 10, the search stops at the row of frame 20,
    // which is compared with the row of frame 10 that the graph starts with. The lower bound of 1
    // guarantees a row before it; with no rows the loop does not run.
    std::size_t k = std::max<std::size_t>(after_first - rows.begin(), 1);
    for (; k < rows.size() && rows[k].frame < end; ++k) camera_commands(plan, rows[k - 1], rows[k], sink);
    if (plan.highlight) sprite_commands(plan.highlight->track, filter_labels(SpriteKind::Highlight), first, end, sink);
    if (plan.ripples)
        for (std::size_t slot = 0; slot < plan.ripples->slots.size(); ++slot)
            sprite_commands(plan.ripples->slots[slot], filter_labels(SpriteKind::Ripple, slot), first, end, sink);
    if (plan.cursor) sprite_commands(plan.cursor->track, filter_labels(SpriteKind::Cursor), first, end, sink);
}

namespace {

// Blur rows and spot runs overlapping the part, laid on the joined chain.
void add_regions(const ExportPlan& plan, const EncodePart& part, ArgList& in, std::string& g) {
    const auto first = static_cast<std::int64_t>(part.first_frame);
    const auto last = first + static_cast<std::int64_t>(part.frame_count);
    const auto overlaps = [&](std::int64_t from, std::int64_t to) { return from < last && to > first; };
    // Translates export frames into the part's own count. between() includes both ends, hence the
    // -1: for a part of 100 frames from 300, a region 290 to 350 becomes between(n,0,49).
    const auto enable = [&](std::int64_t from, std::int64_t to) {
        return "enable='between(n," + s(std::max<std::int64_t>(from - first, 0)) + "," +
               s(std::min(to, last) - first - 1) + ")'";
    };
    std::size_t k = 0;
    // Closes the caller's unfinished chain with a label, only once a region really applies. A part
    // without regions leaves the graph text untouched.
    const auto open = [&] {
        if (k == 0) g += "[rx0];";
    };
    for (const auto& b : plan.blur) {
        if (!overlaps(b.from, b.to)) continue;
        open();
        const auto en = enable(b.from, b.to);
        std::string effect;
        if (b.pixelate) {
            // Blocks are at least 2 pixels wide. The division rounds up so a partial block at the
            // edge still gets a sample: width 101 with block 8 shrinks to 13, and the neighbour
            // scaling back to 101 draws the squares.
            const std::uint32_t block = b.size >= 3 ? b.size : 2;
            effect = "scale=" + std::to_string((b.w + block - 1) / block) + ":" +
                     std::to_string((b.h + block - 1) / block) + ":flags=area,scale=" + std::to_string(b.w) + ":" +
                     std::to_string(b.h) + ":flags=neighbor";
        } else {
            // boxblur rejects a radius too large for its plane, and with subsampled chroma those
            // planes are half the size. A 100x40 box with size 20 has quarter = 9, so chroma gets
            // 9 instead of 10. The luma radius is passed on as planned.
            const std::int64_t quarter = std::max<std::int64_t>(std::min(b.w, b.h) / 4 - 1, 0);
            const std::int64_t chroma = std::max<std::int64_t>(std::min<std::int64_t>(b.size / 2, quarter), 1);
            effect = "boxblur=luma_radius=" + std::to_string(b.size) + ":luma_power=2:chroma_radius=" + s(chroma) +
                     ":chroma_power=2:" + en;
        }
        const auto K = std::to_string(k);
        // The cut copy is changed and laid back on the spot it came from. The overlay's enable
        // limits the effect to its frames, which covers pixelation too, whose scalers carry no
        // enable of their own.
        g += "[rx" + K + "]split[rx" + K + "a][rx" + K + "b];[rx" + K + "b]crop=" + std::to_string(b.w) + ":" +
             std::to_string(b.h) + ":" + std::to_string(b.x) + ":" + std::to_string(b.y) + "," + effect + "[rb" + K +
             "];[rx" + K + "a][rb" + K + "]overlay=x=" + std::to_string(b.x) + ":y=" + std::to_string(b.y) + ":" + en +
             "[rx" + std::to_string(k + 1) + "];";
        ++k;
    }
    for (const auto& sp : plan.spot.spans) {
        if (!overlaps(sp.from, sp.to)) continue;
        open();
        const auto en = enable(sp.from, sp.to);
        const auto K = std::to_string(k);
        // dim is a percentage: 60 becomes "0.60", the opacity of the black fill.
        const auto dim = fixed(sp.dim / 100.0, 2);
        const auto crop = "crop=" + std::to_string(sp.w) + ":" + std::to_string(sp.h) + ":" + std::to_string(sp.x) +
                          ":" + std::to_string(sp.y);
        std::string cut;
        // With a mask, its alpha shapes the bright cut; without one the cut stays a plain
        // rectangle. The single mask picture is looped to last as long as the video.
        if (sp.mask) {
            const auto idx = add_input(in, {"-framerate", std::to_string(plan.fps)},
                                       "file:spot-" + std::to_string(*sp.mask) + ".png");
            cut = "[rx" + K + "b]" + crop + ",format=yuva420p[rc" + K + "];[" + std::to_string(idx) +
                  ":v]format=rgba,alphaextract,loop=loop=-1:size=1:start=0," + setpts(plan.fps) + "[rm" + K + "];[rc" +
                  K + "][rm" + K + "]alphamerge[rs" + K + "];";
        } else {
            cut = "[rx" + K + "b]" + crop + "[rs" + K + "];";
        }
        // One copy is darkened as a whole and the untouched cut is laid over it. shortest=1 is
        // needed because a looped mask has no end of its own.
        g += "[rx" + K + "]split[rx" + K + "a][rx" + K + "b];[rx" + K + "a]drawbox=x=0:y=0:w=iw:h=ih:color=black@" +
             dim + ":t=fill:" + en + "[rd" + K + "];" + cut + "[rd" + K + "][rs" + K +
             "]overlay=x=" + std::to_string(sp.x) + ":y=" + std::to_string(sp.y) + ":shortest=1:" + en + "[rx" +
             std::to_string(k + 1) + "];";
        ++k;
    }
    // Reopens a chain without closing it, so the caller can go on appending filters with a comma,
    // just as when there were no regions.
    if (k > 0) g += "[rx" + std::to_string(k) + "]null";
}

void add_sprite(const ExportPlan& plan, const Sprite& sprite, const FilterLabels& l, std::uint64_t first, ArgList& in,
                std::string& g, std::string& label, const std::string& file, const std::string& stream,
                const std::string& out) {
    // Alpha, size and position start at the part's first frame, since sprite_commands sends only
    // later changes.
    const auto st = state_at(sprite.track, first);
    const auto idx = add_input(in, {"-framerate", std::to_string(plan.fps)}, "file:" + file);
    g += "[" + std::to_string(idx) + ":v]format=rgba,loop=loop=-1:size=1:start=0," + setpts(plan.fps) + "," + l.mixer +
         "=aa=" + fixed(st.alpha, 4) + "," + l.scale + "=w=" + std::to_string(st.size) +
         ":h=" + std::to_string(st.size) + ":flags=bilinear[" + stream + "];[" + label + "][" + stream + "]" +
         l.overlay + "=x=" + s(st.x) + ":y=" + s(st.y) + ":format=yuv444:shortest=1[" + out + "];";
    // The caller's label moves on to this layer, so the next one is drawn above it.
    label = out;
}

// The webcam look in force at the part's first frame, with its picture names.
struct ChosenLook {
    // Points into the plan, which has to outlive this value.
    const WebcamLook* look = nullptr;
    std::string mask, ring;
};

// The first run containing the frame decides, with its end exclusive. If that run is hidden or its
// look index is out of range there is no webcam at all; plan.webcam serves only frames that no run
// covers. The choice holds for the whole part.
std::optional<ChosenLook> webcam_look(const ExportPlan& plan, std::uint64_t first) {
    if (!plan.camera_file) return std::nullopt;
    const auto f = static_cast<std::int64_t>(first);
    for (const auto& run : plan.webcam_runs) {
        if (run.first > f || f >= run.end) continue;
        if (!run.visible || run.look < 0 || static_cast<std::uint64_t>(run.look) >= plan.webcam_layouts.size())
            return std::nullopt;
        const auto k = std::to_string(static_cast<std::uint64_t>(run.look));
        return ChosenLook{&plan.webcam_layouts[static_cast<std::size_t>(run.look)], "webcam-mask-" + k + ".png",
                          "webcam-ring-" + k + ".png"};
    }
    if (!plan.webcam) return std::nullopt;
    return ChosenLook{&*plan.webcam, "webcam-mask.png", "webcam-ring.png"};
}

// The camera bubble: the camera file cut like the recording's pieces, masked,
// with its ring; transparent from the camera's end on.
void add_webcam(const ExportPlan& plan, const EncodePart& part, const ChosenLook& chosen, ArgList& in, std::string& g,
                std::string& label) {
    const auto& cam = *plan.camera_file;
    const auto& look = *chosen.look;
    const double fps = plan.fps;
    // Source time per output time: 2000 ms shown in 1000 ms is a speed of 2. The output length
    // must not be zero.
    const auto speed_of = [](const PartPiece& p) { return double(p.src_len_ms) / double(p.out_len_ms); };
    std::optional<std::uint64_t> end;
    std::uint64_t acc = 0;
    for (const auto& p : part.pieces) {
        // The output frame at which the camera file runs out, with half a second of grace. A 10 s
        // camera at offset 0, in a piece starting at 8 s at 30 fps and speed 1, gives 75; a piece
        // of 90 frames passes that, so the end is 75 after the frames of earlier pieces.
        const double x0 = std::floor((cam.offset_s + cam.duration_s + 0.5 - p.src_start_s) * fps / speed_of(p));
        if (double(p.frame_count) > x0) {
            end = acc + static_cast<std::uint64_t>(std::max(x0, 0.0));
            break;
        }
        acc += p.frame_count;
    }
    // The camera is over before the part begins: no input is added and the label stays as it was.
    if (end && *end == 0) return;
    // Past the end the bubble becomes fully transparent instead of freezing on its last frame. The
    // ring gets the same cut, so both vanish together.
    const std::string camcut =
            end ? ",trim=end_frame=" + std::to_string(*end) + ",tpad=stop_mode=add:stop=-1:color=black@0"
                : std::string();
    for (std::size_t i = 0; i < part.pieces.size(); ++i) {
        const auto& p = part.pieces[i];
        const double speed = speed_of(p);
        // d is where the piece begins in camera time. With a camera starting 2 s into the
        // recording and a piece at 0, d is -2: reading starts at 0 and the delay is 2 s divided by
        // the speed, filled with the first frame. The limit keeps the seek at least 0.2 s before
        // the end when the file is that long, so there is a picture left to read.
        const double d = p.src_start_s - cam.offset_s, limit = std::max(cam.duration_s - 0.2, 0.0);
        const double start = std::min(limit, std::max(d, 0.0)), delay = std::max(start - d, 0.0) / speed;
        // Counted in source seconds with half an output second to spare: 30 frames at 30 fps and
        // speed 2 read 3 s.
        const double length = std::max((double(p.frame_count) / fps + 0.5) * speed, 0.0);
        const auto idx =
                add_input(in, {"-f", "mp4", "-ss", fixed(start, 6), "-t", fixed(length, 6), "-an", "-sn", "-dn"},
                          ffmpeg::file_arg(cam.path));
        const std::string tempo = p.src_len_ms == p.out_len_ms ? ""
                                                               : "setpts=PTS*" + std::to_string(p.out_len_ms) + "/" +
                                                                         std::to_string(p.src_len_ms) + ",";
        // Endless cloning followed by the trim makes each piece exactly frame_count frames long,
        // even if the file yields fewer. Without that, later pieces would drift against the
        // recording.
        g += "[" + std::to_string(idx) + ":v]" + tempo + "fps=" + std::to_string(plan.fps) +
             ":start_time=0,crop=" + std::to_string(look.crop_w) + ":" + std::to_string(look.crop_h) + ":" +
             std::to_string(look.crop_x) + ":" + std::to_string(look.crop_y) + ",scale=" + std::to_string(look.w) +
             ":" + std::to_string(look.h) + ":flags=bicubic,setsar=1,tpad=start_duration=" + fixed(delay, 3) +
             ":start_mode=clone,tpad=stop_mode=clone:stop=-1,trim=end_frame=" + std::to_string(p.frame_count) + "," +
             setpts(plan.fps) + "[wc" + std::to_string(i) + "];";
    }
    if (part.pieces.size() >= 2) {
        for (std::size_t i = 0; i < part.pieces.size(); ++i) g += "[wc" + std::to_string(i) + "]";
        g += "concat=n=" + std::to_string(part.pieces.size()) + ":v=1:a=0,";
    } else {
        g += "[wc0]";
    }
    g += "tpad=stop_mode=clone:stop=-1,trim=end_frame=" + std::to_string(part.frame_count + 1) + "," +
         setpts(plan.fps) + ",format=rgba[wcv];";
    // Used for the bubble and its ring alike, so the two pictures line up.
    const auto place = "=x=" + std::to_string(look.x) + ":y=" + std::to_string(look.y) + ":format=yuv444:shortest=1";
    const auto mask = add_input(in, {"-framerate", std::to_string(plan.fps)}, "file:" + chosen.mask);
    g += "[" + std::to_string(mask) + ":v]format=rgba,alphaextract,loop=loop=-1:size=1:start=0," + setpts(plan.fps) +
         "[wca];[wcv][wca]alphamerge" + camcut + "[wcm];[" + label + "][wcm]overlay" + place + "[k5];";
    label = "k5";
    if (!look.ring) return;
    const auto ring = add_input(in, {"-framerate", std::to_string(plan.fps)}, "file:" + chosen.ring);
    g += "[" + std::to_string(ring) + ":v]format=rgba,loop=loop=-1:size=1:start=0," + setpts(plan.fps) + camcut +
         "[wcr];[" + label + "][wcr]overlay" + place + "[k6];";
    label = "k6";
}

}  // namespace

// Needs at least one piece, since the graph refers to [p0] in any case. The command file's name
// goes into the graph unescaped, so it must hold no characters that the filter syntax uses.
PartGraph segment_graph(const ExportPlan& plan, const EncodePart& part, const std::filesystem::path& video,
                        const ffmpeg::Probe& source, const std::optional<std::string>& command_file, bool gpu) {
    PartGraph out;
    auto& in = out.inputs;
    std::string& g = out.graph;
    const std::uint32_t fps = plan.fps;
    const std::vector<std::string> prefix =
            gpu ? std::vector<std::string>{"-hwaccel", "cuda"} : std::vector<std::string>{};
    const bool known = source.duration_ms > 0;
    // A seek into the last 0.3 s may find no frame to decode. The piece then reads from the tail
    // on, reverses that and keeps one frame, the last of the recording, which the padding below
    // repeats. For a 10 s recording this applies to pieces starting after 9.7 s; with an unknown
    // duration it is not tried.
    const double tail = double(source.duration_ms) / 1000 - 0.3;
    const auto url = ffmpeg::file_arg(video);

    for (std::size_t i = 0; i < part.pieces.size(); ++i) {
        const auto& p = part.pieces[i];
        auto options = prefix;
        std::string chain;
        if (known && p.src_start_s > tail) {
            options.insert(options.end(), {"-ss", fixed(std::max(tail, 0.0), 6), "-t", "1", "-an", "-sn", "-dn"});
            chain = "reverse,trim=end_frame=1,setpts=0,";
        } else {
            // Half a second more than the piece shows, turned into source time: 60 frames at 30
            // fps from 4000 ms shown in 2000 ms read (2 + 0.5) * 2 = 5 s.
            const double length = (double(p.frame_count) / fps + 0.5) * double(p.src_len_ms) / double(p.out_len_ms);
            options.insert(options.end(), {"-ss", fixed(std::max(p.src_start_s, 0.0), 6), "-t",
                                           fixed(std::max(length, 0.0), 6), "-an", "-sn", "-dn"});
            if (p.src_len_ms != p.out_len_ms)
                chain = "setpts=PTS*" + std::to_string(p.out_len_ms) + "/" + std::to_string(p.src_len_ms) + ",";
        }
        const auto idx = add_input(in, options, url);
        g += "[" + std::to_string(idx) + ":v]" + chain + "fps=" + std::to_string(fps) +
             ":start_time=0,tpad=stop_mode=clone:stop=-1,trim=end_frame=" + std::to_string(p.frame_count) + "," +
             setpts(fps) + "[p" + std::to_string(i) + "];";
    }
    if (part.pieces.size() >= 2) {
        for (std::size_t i = 0; i < part.pieces.size(); ++i) g += "[p" + std::to_string(i) + "]";
        g += "concat=n=" + std::to_string(part.pieces.size()) + ":v=1:a=0,";
    } else {
        g += "[p0]";
    }
    // The cut is one frame past the part's count, so the graph alone does not set the exact
    // length.
    g += "tpad=stop_mode=clone:stop=-1,trim=end_frame=" + std::to_string(part.frame_count + 1) + "," + setpts(fps);
    // Brings the picture to the probe's width and height first, the size in which the default crop
    // below is counted.
    if (source.width != source.unscaled_width)
        g += ",scale=w=" + std::to_string(source.width) + ":h=" + std::to_string(source.height) +
             ":flags=bicubic,setsar=1";
    add_regions(plan, part, in, g);
    if (command_file) g += ",sendcmd=f=" + *command_file;

    // Without a row yet, the crop is the full picture rounded down to even sides, 1921 to 1920.
    // Otherwise the last row at or before the first frame applies, the same one
    // for_each_frame_command starts comparing from.
    CropRow crop{0, 0, 0, source.width & ~1u, source.height & ~1u};
    for (const auto& row : plan.camera)
        if (row.frame <= part.first_frame) crop = row;
    // A zooming part names its scaler for the commands above; one thread, since
    // the scaler is set up again at every step of a zoom.
    const bool zooming = crop_size_changes(plan);
    g += ",crop@cam=w=" + std::to_string(crop.w) + ":h=" + std::to_string(crop.h) + ":x=" + std::to_string(crop.x) +
         ":y=" + std::to_string(crop.y) + ":exact=1,scale" + (zooming ? "@cam" : "") +
         "=w=" + std::to_string(plan.content_w) + ":h=" + std::to_string(plan.content_h) + ":flags=bicubic" +
         (zooming ? ":threads=1" : "") + ",setsar=1";

    std::string label = "vs";
    if (plan.mask_png) {
        const auto idx = add_input(in, {}, "file:mask.png");
        g += ",format=yuva444p[vs];[" + std::to_string(idx) + ":v]format=rgba,alphaextract[ma];[vs][ma]alphamerge[vm];";
        label = "vm";
    } else {
        g += "[vs];";
    }

    const auto webcam = webcam_look(plan, part.first_frame);
    const bool decorated = plan.chrome_png || plan.highlight || plan.ripples || plan.cursor || webcam;
    // A mask without a backdrop still needs something behind its transparent areas, so a black
    // stage is generated. Either background is endless, and shortest=1 ends it with the content.
    if (plan.backdrop_png || plan.mask_png) {
        if (plan.backdrop_png) {
            const auto idx = add_input(in, {"-framerate", std::to_string(fps)}, "file:bg.png");
            g += "[" + std::to_string(idx) + ":v]format=yuv444p,loop=loop=-1:size=1:start=0," + setpts(fps) + "[bg];";
        } else {
            g += "color=c=black:s=" + std::to_string(plan.stage_w) + "x" + std::to_string(plan.stage_h) +
                 ":r=" + std::to_string(fps) + ",format=yuv444p[bg];";
        }
        g += "[bg][" + label + "]overlay=x=" + std::to_string(plan.content_x) + ":y=" + std::to_string(plan.content_y) +
             ":format=yuv444:shortest=1[k0];";
        label = "k0";
    } else if (decorated) {
        g += "[" + label + "]format=yuv444p[k0];";
        label = "k0";
    }
    if (plan.chrome_png) {
        // This picture is not looped: overlay goes on repeating the last frame of an input that
        // has ended. shortest=1 here would end the video after that single frame.
        const auto idx = add_input(in, {}, "file:chrome.png");
        g += "[" + std::to_string(idx) + ":v]format=rgba[chr];[" + label +
             "][chr]overlay=x=" + std::to_string(plan.chrome_x) + ":y=" + std::to_string(plan.chrome_y) +
             ":format=yuv444[k1];";
        label = "k1";
    }
    if (plan.highlight)
        add_sprite(plan, *plan.highlight, filter_labels(SpriteKind::Highlight), part.first_frame, in, g, label,
                   "hl.png", "hl", "k2");
    // One input is split among the slots, each with its own filter names so that commands reach a
    // single ripple. An empty list is skipped because there would be nothing to split into.
    if (plan.ripples && !plan.ripples->slots.empty()) {
        const auto& slots = plan.ripples->slots;
        const auto idx = add_input(in, {"-framerate", std::to_string(fps)}, "file:rp.png");
        g += "[" + std::to_string(idx) + ":v]format=rgba,loop=loop=-1:size=1:start=0," + setpts(fps) +
             ",split=" + std::to_string(slots.size());
        for (std::size_t i = 0; i < slots.size(); ++i) g += "[ri" + std::to_string(i) + "]";
        g += ";";
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const auto st = state_at(slots[i], part.first_frame);
            const auto l = filter_labels(SpriteKind::Ripple, i);
            const auto next = "k3_" + std::to_string(i);
            g += "[ri" + std::to_string(i) + "]" + l.mixer + "=aa=" + fixed(st.alpha, 4) + "," + l.scale +
                 "=w=" + std::to_string(st.size) + ":h=" + std::to_string(st.size) + ":flags=bilinear[rq" +
                 std::to_string(i) + "];[" + label + "][rq" + std::to_string(i) + "]" + l.overlay + "=x=" + s(st.x) +
                 ":y=" + s(st.y) + ":format=yuv444:shortest=1[" + next + "];";
            label = next;
        }
    }
    if (plan.cursor)
        add_sprite(plan, *plan.cursor, filter_labels(SpriteKind::Cursor), part.first_frame, in, g, label, "cur.png",
                   "cu", "k4");
    // Comes last, so the camera bubble covers the cursor and the other overlays.
    if (webcam) add_webcam(plan, part, *webcam, in, g, label);
    // Colour is reduced to 4:2:0 only here and only for MP4; other formats hand 4:4:4 on to the
    // final pass.
    g += "[" + label + "]format=" + (plan.format == Format::Mp4 ? "yuv420p" : "yuv444p") + "[out]";
    return out;
}

}  // namespace video_export
