/*
 * Answers what pages ask on four address schemes and pushes events back to them. Core::handle
 * sorts a request by scheme: pages are answered at once, local files and video on a separate
 * thread, and commands go through the sequencer, then the capability check, then to the built-in
 * plugin commands or the dispatcher. In the other direction, emit looks up the listeners that
 * plugin:event|listen registered and runs a script in each receiving page. Core::Impl holds what
 * these paths share: the host, the addresses, the listeners and the call order.
 */
#include "shell/core.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include "commands/dispatcher.h"
#include "events/events.h"
#include "lib/json_in.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "shell/acl.h"
#include "shell/asset_scope.h"
#include "shell/assets.h"
#include "shell/event_bus.h"
#include "shell/save_answers.h"
#include "shell/sequencer.h"
#include "shell/url.h"
#include "shell/vlvideo.h"

namespace shell {

// Content types that tell the bridge how to take an answer.
inline constexpr const char* kJsonType = "application/json";
inline constexpr const char* kBytesType = "application/octet-stream";
// A rejected call goes out with status 200 like a successful one, and both bodies are JSON, so
// this type is what tells them apart.
inline constexpr const char* kErrorType = "application/vnd.velmora.error+json";

Transport native_transport() {
    return {"vl://localhost", "ipc://localhost/", "asset://localhost/", "vlvideo://localhost/"};
}

Transport http_transport() {
    return {"http://vl.localhost", "http://ipc.localhost/", "http://asset.localhost/", "http://vlvideo.localhost/"};
}

namespace {

// The calling window, as the dispatcher's handlers see it.
class HostWebview final : public commands::Webview {
public:
    // The label is copied because a command may finish after the request that started it is gone.
    // The host is held by reference and has to outlive the object.
    HostWebview(Host& host, std::string label) : host_(host), label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    lib::Status minimize() override { return host_.minimize(label_); }
    lib::Result<bool> is_maximized() override { return host_.is_maximized(label_); }
    lib::Status maximize() override { return host_.maximize(label_); }
    lib::Status unmaximize() override { return host_.unmaximize(label_); }
    lib::Status request_close() override { return host_.request_close(label_); }
    lib::Status show_picture_under(const std::string& id, platform::PictureUnder picture) override {
        return host_.show_picture_under(label_, id, std::move(picture));
    }
    void hide_picture_under(const std::string& id) override { host_.hide_picture_under(label_, id); }

private:
    Host& host_;
    std::string label_;
};

Response text_response(int status, std::string mime, std::string body) {
    Response r;
    r.status = status;
    r.mime = std::move(mime);
    r.body = std::move(body);
    return r;
}

// One byte range of "bytes=a-b", "bytes=a-" or "bytes=-n"; false when absent or unusable.
bool parse_range(const std::string& header, std::uint64_t size, std::uint64_t& first, std::uint64_t& last) {
    // An empty file has no last byte: size - 1 below would wrap around to a huge number, so it is
    // turned away first.
    if (header.rfind("bytes=", 0) != 0 || size == 0) return false;
    const std::string range_text = header.substr(6);
    if (range_text.find(',') != std::string::npos) return false;
    const auto dash = range_text.find('-');
    if (dash == std::string::npos) return false;
    try {
        const std::string a = range_text.substr(0, dash), b = range_text.substr(dash + 1);
        // The form "-n" asks for the last n bytes: of 1000 bytes, "bytes=-200" gives 800 to 999,
        // and "bytes=-5000" gives the whole file.
        if (a.empty()) {
            if (b.empty()) return false;
            const std::uint64_t n = std::stoull(b);
            if (n == 0) return false;
            first = n >= size ? 0 : size - n;
            last = size - 1;
        } else {
            first = std::stoull(a);
            // An end past the file is pulled back to the last byte: "bytes=900-5000" of 1000 bytes
            // becomes 900 to 999.
            last = b.empty() ? size - 1 : std::min<std::uint64_t>(std::stoull(b), size - 1);
        }
    } catch (...) {
        // std::stoull throws when there are no digits or the number is too large; both count as an
        // unusable range.
        return false;
    }
    // Catches a start beyond the end: "bytes=1000-" of 1000 bytes gives first 1000 and last 999.
    return first <= last && first < size;
}

// Compares exactly, so `name` must be in lower case, as the names in Request are. The first match
// wins, and a missing header looks the same as an empty one.
std::string header_value(const Request& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return {};
}

// Commands, files and video live at other origins than the page, so without the first header the
// browser would keep the answer from the page's script.
void with_cors(Response& r, const std::string& page_origin) {
    r.headers.emplace_back("Access-Control-Allow-Origin", page_origin);
    r.headers.emplace_back("Cache-Control", "no-store");
}

// The file at `path`, whole or the byte range asked for.
Response asset_response(const std::filesystem::path& path, const std::string& range) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return text_response(404, "text/plain", "not found");
    in.seekg(0, std::ios::end);
    const std::uint64_t size = static_cast<std::uint64_t>(in.tellg());
    std::uint64_t first = 0, last = size ? size - 1 : 0;
    Response r;
    r.mime = mime_for(path.string());
    const bool partial = !range.empty() && parse_range(range, size, first, last);
    // An unusable range on a file with content gets 416 and the real size. On an empty file it
    // falls through to a plain 200 without a body.
    if (!range.empty() && !partial && size > 0) {
        r.status = 416;
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return r;
    }
    // Both ends are inclusive, hence the + 1: 0 to 499 is 500 bytes. An empty file has first =
    // last = 0, which would count as one byte, so it is handled apart.
    const std::uint64_t count = size ? last - first + 1 : 0;
    r.body.resize(count);
    in.seekg(static_cast<std::streamoff>(first));
    in.read(r.body.data(), static_cast<std::streamsize>(count));
    // Cut to what was really read, so that a file that became shorter meanwhile does not end in
    // zero bytes.
    r.body.resize(static_cast<std::size_t>(in.gcount()));
    r.status = partial ? 206 : 200;
    if (partial)
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                        std::to_string(size));
    r.headers.emplace_back("Accept-Ranges", "bytes");
    return r;
}

// An answer that may take long (a file read, a segment cut) is made on a
// thread of its own, so that the window's thread never waits on it.
void answer_aside(const std::string& page_origin, const Respond& respond, std::function<Response()> make) {
    // Everything is captured by value, because the caller has returned by the time the thread
    // runs.
    auto run = [page_origin, respond, make = std::move(make)] {
        Response r;
        try {
            // An exception that left the thread would end the program; here it becomes a 500. The
            // headers are added afterwards, so the page can read the failure too.
            r = make();
        } catch (...) {
            r = text_response(500, "text/plain", "failed");
        }
        with_cors(r, page_origin);
        respond(std::move(r));
    };
    // When no thread can be started, the page still gets its one answer, from the calling thread.
    // `respond` is usable here after the move, since the closure holds its own copy.
    try {
        lib::spawn_thread({}, std::move(run)).detach();
    } catch (const std::system_error&) {
        auto r = text_response(503, "text/plain", "busy");
        with_cors(r, page_origin);
        respond(std::move(r));
    }
}

}  // namespace

Scheme scheme_of(const std::string& name) {
    if (name == "ipc") return Scheme::Ipc;
    if (name == "asset") return Scheme::Asset;
    if (name == "vlvideo") return Scheme::Video;
    return Scheme::Page;
}

struct Core::Impl {
    Host& host;
    Transport transport;
    EventBus bus;
    Sequencer order;
    // Held around both sink_installed and the matching events::set_sink call, so that installing
    // and removing cannot interleave.
    std::mutex sink_lock;
    bool sink_installed = false;
    std::function<void(const PageRef&, const std::string&)> observer;

    Impl(Host& h, Transport t) : host(h), transport(std::move(t)) {}

    void push(std::uint64_t page, const nlohmann::json& message) { host.run_script(page, receive_script(message)); }

    Response answer_response(const commands::Answer& a) const {
        Response r;
        switch (a.kind) {
            case commands::Answer::Kind::Json:
                r.mime = kJsonType;
                r.body = a.json;
                break;
            case commands::Answer::Kind::Bytes:
                r.mime = kBytesType;
                r.body.assign(a.bytes.begin(), a.bytes.end());
                break;
            case commands::Answer::Kind::Rejected:
                r.mime = kErrorType;
                r.body = a.json;
                break;
            case commands::Answer::Kind::Released:
                r.mime = kErrorType;
                r.body = "null";
                break;
        }
        cors(r);
        return r;
    }

    void cors(Response& r) const { with_cors(r, transport.page_origin); }

    // The sentence is written out as a JSON string, quotes and escapes included, because the error
    // type promises a JSON body.
    Response rejection(const std::string& sentence) const {
        commands::Answer a;
        a.kind = commands::Answer::Kind::Rejected;
        a.json = nlohmann::json(sentence).dump();
        return answer_response(a);
    }

    Response resolved(const nlohmann::json& value) const {
        commands::Answer a;
        a.kind = commands::Answer::Kind::Json;
        a.json = value.dump();
        return answer_response(a);
    }

    // Unlike files and video, pages are given without asking for the sender's origin: the answer
    // comes from the table compiled into the program.
    void serve_page(Request& req, const Respond& respond) {
        auto asset = resolve_asset(req.path);
        if (!asset) return respond(text_response(404, "text/plain", "not found"));
        respond(text_response(200, asset->mime, std::move(asset->bytes)));
    }

    void serve_asset(Request& req, const Respond& respond, bool local) {
        if (!local) return respond(text_response(403, "text/plain", "forbidden"));
        // "/<encoded absolute path>": the bridge encodes the whole path, "/" included.
        std::string wanted = percent_decode(std::string_view(req.path).substr(req.path.empty() ? 0 : 1));
        // The separating "/" was dropped before decoding, so the encoded form brings its own:
        // "/%2Fhome%2Fa.wav" gives "/home/a.wav". A path sent unencoded, "/home/a.wav", has lost
        // it and gets it back here.
        if (wanted.empty() || wanted[0] != '/') wanted.insert(wanted.begin(), '/');
        // What is opened later is the path this check returns, not the text the page sent.
        const auto path = asset_in_scope(wanted);
        if (!path) return respond(text_response(403, "text/plain", "forbidden"));
        // A file the page reads whole (a take, music, a recording's track) may be large.
        answer_aside(transport.page_origin, respond,
                     [path = *path, range = header_value(req, "range")] { return asset_response(path, range); });
    }

    void serve_video(const PageRef& from, Request& req, const Respond& respond, bool local) {
        if (!local) return respond(text_response(403, "text/plain", "forbidden"));
        auto handler = vlvideo_handler();
        if (!handler) return respond(text_response(404, "text/plain", "not found"));
        // The path keeps its leading "/" here, unlike in serve_asset, and the range travels on as
        // plain text for the handler to interpret.
        VideoRequest vr{percent_decode(req.path), header_value(req, "range"), from.label};
        answer_aside(transport.page_origin, respond, [handler, vr] {
            VideoResponse v = handler(vr);
            Response r;
            r.status = v.status;
            r.mime = v.mime;
            r.body = std::move(v.body);
            for (auto& [k, val] : v.headers) r.headers.emplace_back(k, val);
            return r;
        });
    }

    // Runs one command once its turn has come. The capability check stands before the body is
    // read, so a refused call is answered without parsing its arguments. Each early return
    // responds first, since a call left without an answer would keep the page waiting.
    void run_ipc(const PageRef& from, const std::string& key, const Request& req, bool local, const Respond& respond) {
        if (observer) observer(from, key);
        if (!allowed(from.label, key, local)) return respond(rejection(acl_refusal(key)));
        commands::Body body;
        // With raw=1 the body is handed on as bytes, unparsed, even when it is empty. Otherwise an
        // empty body counts as JSON null, and anything else must parse.
        if (query_value(req.query, "raw") == "1") {
            body = commands::Bytes(req.body.begin(), req.body.end());
        } else if (req.body.empty()) {
            body = nlohmann::json(nullptr);
        } else {
            auto parsed = lib::parse_json(req.body);
            if (!parsed) return respond(rejection("invalid JSON in the arguments of " + key));
            body = std::move(parsed).value();
        }
        // Keys with this prefix are settled here and do not reach the dispatcher, not even when
        // shell_command has no branch for them.
        if (key.rfind("plugin:", 0) == 0) return shell_command(from, key, body, respond);

        commands::CommandCall call;
        call.name = key;
        call.body = std::move(body);
        call.webview = std::make_shared<HostWebview>(host, from.label);
        // The reply may come after run_ipc has returned, so `respond` and `key` are copied. `this`
        // is not, which means the core must still exist when a command answers.
        call.reply = commands::Reply([this, respond, key](commands::Answer a) {
            // A released reply brings no result, so the sentence is chosen here: a key that
            // find_command knows is reported as an internal error, another one as not found.
            if (a.kind == commands::Answer::Kind::Released)
                return respond(rejection(commands::find_command(key) ? "Внутренняя ошибка — подробности в журнале"
                                                                     : "Command " + key + " not found"));
            respond(answer_response(a));
        });
        commands::invoke_handler(std::move(call));
    }

    void shell_command(const PageRef& from, const std::string& key, const commands::Body& body,
                       const Respond& respond) {
        // `args` is a reference, so its fallback must outlive the statement that binds it. Bytes,
        // null or an array are all treated as an object without fields.
        static const nlohmann::json kEmpty = nlohmann::json::object();
        const nlohmann::json& args =
                std::holds_alternative<nlohmann::json>(body) && std::get<nlohmann::json>(body).is_object()
                        ? std::get<nlohmann::json>(body)
                        : kEmpty;
        // A missing field and one that is not a string both give an empty string, so the host or
        // the check that follows has to judge it.
        auto str = [&](const char* k) {
            return args.contains(k) && args[k].is_string() ? args[k].get<std::string>() : std::string();
        };
        auto status = [&](const lib::Status& s) { respond(s ? resolved(nullptr) : rejection(s.error())); };

        if (key == "plugin:event|listen") {
            // Each listener's handler id when it is registered, null when its entry is malformed.
            if (!args.contains("listeners") || !args["listeners"].is_array())
                return respond(rejection("invalid args for " + key));
            nlohmann::json ids = nlohmann::json::array();
            for (const auto& entry : args["listeners"]) {
                // The tests run from left to right, so each get is reached after its type is
                // known. An entry that fails leaves the others alone: handlers 7, malformed, 9
                // answer [7, null, 9], in step with the request.
                const bool valid = entry.is_object() && entry.contains("event") && entry["event"].is_string() &&
                                   EventBus::valid_name(entry["event"].get<std::string>()) &&
                                   entry.contains("handler") && entry["handler"].is_number_unsigned();
                if (!valid) {
                    ids.push_back(nullptr);
                    continue;
                }
                // Registered under the page load and not just the label, so that page_gone can
                // drop all of them together.
                bus.listen(from.page, from.label, entry["event"].get<std::string>(),
                           entry["handler"].get<std::uint64_t>());
                ids.push_back(entry["handler"]);
            }
            return respond(resolved(ids));
        }
        if (key == "plugin:event|unlisten") {
            if (!args.contains("eventId") || !args["eventId"].is_number_unsigned())
                return respond(rejection("invalid args for " + key));
            // `eventId` is the handler number that listen returned. The page comes from the
            // sender, so a page can name listeners of its own load alone.
            bus.unlisten(from.page, str("event"), args["eventId"].get<std::uint64_t>());
            return respond(resolved(nullptr));
        }
        // Window operations act on the calling window, whatever the arguments name.
        if (key == "plugin:window|start_dragging") return status(host.start_dragging(from.label));
        if (key == "plugin:window|start_resize_dragging")
            return status(host.start_resize_dragging(from.label, str("value")));
        if (key == "plugin:window|outer_position") {
            const auto pos = host.outer_position(from.label);
            if (!pos) return respond(rejection(pos.error()));
            return respond(resolved({{"x", pos->x}, {"y", pos->y}}));
        }
        if (key == "plugin:dialog|open" || key == "plugin:dialog|save") {
            DialogRequest dr{key == "plugin:dialog|save", args.contains("options") ? args["options"] : kEmpty};
            // The host calls back once the dialog is done, by which time `from` may be gone; hence
            // the copy of the label.
            return host.file_dialog(from.label, dr,
                                    [this, respond, dr, label = from.label](lib::Result<nlohmann::json> chosen) {
                                        // Noted before the answer goes out, so the record is in
                                        // place by the time the page can act on the chosen path.
                                        if (chosen && dr.save) remember_save_answer(label, *chosen);
                                        respond(chosen ? resolved(*chosen) : rejection(chosen.error()));
                                    });
        }
        if (key == "plugin:opener|open_url") {
            const std::string url = str("url");
            // A missing url arrives as an empty string and goes through the same check as the
            // rest.
            if (!opener_url_allowed(url)) return respond(rejection("Not allowed to open url " + url));
            return status(host.open_url(url));
        }
        if (key == "plugin:opener|reveal_item_in_dir") return status(host.reveal_item(str("path")));
        // Reached by a key that the capability check lets through but no branch above handles.
        respond(rejection("Command " + key + " not found"));
    }
};

Core::Core(Host& host, Transport transport) : impl_(std::make_unique<Impl>(host, std::move(transport))) {}

// The installed sink points at this object, so it is taken out before the members go. A core that
// installed none leaves the current sink in place.
Core::~Core() {
    std::lock_guard lock(impl_->sink_lock);
    if (impl_->sink_installed) events::set_sink({});
}

const Transport& Core::transport() const { return impl_->transport; }
Host& Core::host() const { return impl_->host; }

// The comparison is exact, so page_origin has to be spelled just as origin_of returns it, with no
// "/" at the end.
bool Core::is_local(std::string_view url) const { return origin_of(url) == impl_->transport.page_origin; }

void Core::handle(const PageRef& from, Request request, Respond respond) {
    // Decided once, from the address shown when the request arrived. The result travels with a
    // queued call, so a later navigation does not change how that call is judged.
    const bool local = is_local(from.url);
    switch (request.scheme) {
        case Scheme::Page:
            return impl_->serve_page(request, respond);
        case Scheme::Asset:
            return impl_->serve_asset(request, respond, local);
        case Scheme::Video:
            return impl_->serve_video(from, request, respond, local);
        case Scheme::Ipc:
            break;
    }
    // A browser's preflight goes to the same address as the call it announces, seq included. It is
    // answered before the sequencer, where it would use up the number of the real call.
    if (request.method == "OPTIONS") {
        Response r;
        r.status = 204;
        impl_->cors(r);
        r.headers.emplace_back("Access-Control-Allow-Methods", "POST");
        r.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
        return respond(std::move(r));
    }
    // The slash goes first, then the decoding: "/plugin%3Aevent%7Clisten" becomes
    // "plugin:event|listen".
    std::string key = percent_decode(std::string_view(request.path).substr(request.path.empty() ? 0 : 1));
    const std::string seq_text = query_value(request.query, "seq");
    // Copied because the next statement moves the request into the task, and "load" is still read
    // from the query afterwards.
    const std::string request_query = request.query;
    auto task = [this, from, key, request = std::move(request), local, respond]() {
        impl_->run_ipc(from, key, request, local, respond);
    };
    std::uint64_t seq = 0;
    bool numbered = !seq_text.empty();
    if (numbered) {
        try {
            std::size_t used = 0;
            seq = std::stoull(seq_text, &used);
            // The whole text must be a number: "12" uses 2 of 2 characters and passes, while "12x"
            // uses 2 of 3 and counts as unnumbered. An overflow throws and ends the same way.
            numbered = used == seq_text.size();
        } catch (...) {
            numbered = false;
        }
    }
    // Without a usable number there is no place in the order, so the call runs at once.
    if (!numbered) return task();
    impl_->order.submit(from.page, query_value(request_query, "load"), seq, std::move(task));
}

std::string Core::bridge_script(const std::string& label) const {
    const nlohmann::json config = {{"pageOrigin", impl_->transport.page_origin},
                                   {"ipc", impl_->transport.ipc_base},
                                   {"asset", impl_->transport.asset_base},
                                   {"video", impl_->transport.vlvideo_base},
                                   {"label", label}};
    // The source becomes the body of a function whose one parameter is the configuration, which
    // keeps its names out of the page. The line break after it matters: a closing line comment
    // would otherwise swallow the bracket. Here the JSON is written in pure ASCII.
    return "(function (config) {\n" + bridge_source() + "\n})(" +
           config.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");\n";
}

// The message goes as JSON text in a string literal: engines parse a long
// transcript that way several times faster than the same object written as
// code, and with its letters unescaped the script is half as long.
std::string Core::receive_script(const nlohmann::json& message) {
    constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
    // Dumped twice: {"a":1} first becomes text, then the second dump quotes it as "{\"a\":1}", a
    // literal JSON.parse can read. Invalid UTF-8, possible in file names, is replaced, where the
    // default setting would throw.
    const nlohmann::json text = message.dump(-1, ' ', false, kReplace);
    // The leading test makes the script do nothing on a page where the bridge is not installed.
    return "window.__VL_IPC__ && window.__VL_IPC__.receive(JSON.parse(" + text.dump(-1, ' ', false, kReplace) + "));";
}

// Both tables are keyed by the page number; a listener left behind would keep events going to a
// load that has ended.
void Core::page_gone(std::uint64_t page) {
    impl_->bus.forget(page);
    impl_->order.forget(page);
}

void Core::drag_drop(const PageRef& to, DragKind kind, const std::vector<std::string>& paths, Position at) {
    // Indexed by the value of DragKind, so the two must keep the same order: Drop is 2 and gives
    // "drop".
    static const char* kNames[] = {"enter", "over", "drop", "leave"};
    nlohmann::json message = {{"kind", "drag"},
                              {"type", kNames[static_cast<int>(kind)]},
                              {"paths", paths},
                              {"position", {{"x", at.x}, {"y", at.y}}}};
    // Dropped paths are the user's files: only the program's own pages learn them.
    if (is_local(to.url)) impl_->push(to.page, message);
}

void Core::emit(std::string_view label, std::string_view name, const nlohmann::json& payload) {
    // route decides which pages receive the event and shapes the message for each; when it returns
    // none, no script is run.
    for (auto& d : impl_->bus.route(label, name, payload)) impl_->push(d.page, d.message);
}

// run_ipc reads the observer without a lock, so it should be set before the first request arrives.
// An empty function switches it off.
void Core::set_call_observer(std::function<void(const PageRef& from, const std::string& key)> observer) {
    impl_->observer = std::move(observer);
}

// The sink captures `this`, which is why the flag is set with it: the destructor reads the flag to
// know that it must remove the sink.
void Core::install_event_sink() {
    std::lock_guard lock(impl_->sink_lock);
    impl_->sink_installed = true;
    events::set_sink([this](const std::string& label, const std::string& name, const nlohmann::json& payload) {
        emit(label, name, payload);
    });
}

}  // namespace shell
