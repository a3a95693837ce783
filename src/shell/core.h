#pragma once
// The transport-independent window shell: serves the embedded pages, checks
// every page call against the capability table, keeps the calls of a page in
// send order, hands them to the dispatcher, delivers events, serves local files
// of the asset scope and routes the video stream scheme. A host turns its
// transport's requests into Request values and writes back the Response.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/host.h"

namespace shell {

// Where the four kinds of address live for one host. Pages only ever see them
// through the injected bridge script.
struct Transport {
    std::string page_origin;   // the program's own pages, without a trailing "/"
    std::string ipc_base;      // commands: ipc_base + percent-encoded command key
    std::string asset_base;    // local files: asset_base + percent-encoded absolute path
    std::string vlvideo_base;  // streamed recordings: vlvideo_base + stream path
};

// vl://localhost, ipc://localhost/, asset://localhost/, vlvideo://localhost/.
Transport native_transport();
// http://vl.localhost, http://ipc.localhost/, … : plain-http pseudo-hosts for a
// browser whose requests a test routes to the stdio host.
Transport http_transport();

enum class Scheme { Page, Ipc, Asset, Video };

// The scheme of a request by its name ("ipc", "asset", "vlvideo"); anything
// else is a page.
Scheme scheme_of(const std::string& name);

struct Request {
    Scheme scheme = Scheme::Page;
    std::string method = "GET";
    std::string path = "/";                                    // as in the address, still percent-encoded
    std::string query;                                         // after "?", without it
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;                                          // raw bytes
};

struct Response {
    int status = 200;
    std::string mime;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // raw bytes
};

using Respond = std::function<void(Response)>;

// The sender of a request, as the host knows it from its own webview records,
// never from anything the page says.
struct PageRef {
    std::uint64_t page = 0;  // one page load of one webview; numbered by the host, never reused
    std::string label;       // the window's label
    std::string url;         // the address the webview shows; its origin tells local from remote
};

enum class DragKind { Enter, Over, Drop, Leave };

class Core {
public:
    Core(Host& host, Transport transport);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    const Transport& transport() const;
    Host& host() const;

    // One request of a page on any of the four schemes. Called on the host's main
    // thread, in the order the requests arrive; `respond` runs exactly once, now
    // or later and possibly on another thread.
    void handle(const PageRef& from, Request request, Respond respond);

    // True when `url` is a page served by the program itself.
    bool is_local(std::string_view url) const;

    // The script a host injects at document start into the pages of the window
    // `label` whose address is_local(); a remote page gets no bridge at all (the
    // script also checks its own origin before it installs anything).
    std::string bridge_script(const std::string& label) const;

    // The script that hands one message to the bridge of a page (what run_script
    // receives for events and drag-and-drop).
    static std::string receive_script(const nlohmann::json& message);

    // A page load ended (navigation, reload, window destroyed): its event
    // listeners and its call ordering are forgotten.
    void page_gone(std::uint64_t page);

    // Files dragged over a page's webview (the paths exist only natively).
    void drag_drop(const PageRef& to, DragKind kind, const std::vector<std::string>& paths, Position at);

    // Events: to every window (empty label) or to the windows with this label;
    // only listeners of the event name receive it. Any thread.
    void emit(std::string_view label, std::string_view name, const nlohmann::json& payload);

    // Called with each command call as it is handed on, after the ordering and
    // before the capability check (diagnostics and tests).
    void set_call_observer(std::function<void(const PageRef& from, const std::string& key)> observer);

    // Makes events::emit / events::emit_to deliver through this core, until the
    // core is destroyed.
    void install_event_sink();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell
