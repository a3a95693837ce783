/*
 * Plays the window side of the shell core and lets a test talk to that core. The host logs what it
 * is asked as text lines and keeps scripts apart with their page number, all under one mutex
 * because calls may come from other threads. local_page() and ipc() build what send() passes to
 * the core; send() then blocks for the response, and header() picks a value out of it.
 */
#pragma once
// A window host for the shell core that records what it was asked, and helpers
// to send a request through the core and wait for its answer.
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core.h"

namespace testsupport {

class FakeHost : public shell::Host {
public:
    struct Script {
        std::uint64_t page;
        std::string script;
    };

    void run_script(std::uint64_t page, std::string script) override {
        std::lock_guard lock(mutex_);
        scripts_.push_back({page, std::move(script)});
    }
    lib::Status minimize(const std::string& label) override { return record(label + " minimize"); }
    lib::Result<bool> is_maximized(const std::string& label) override {
        std::lock_guard lock(mutex_);
        // A label not seen before is inserted as false, so windows start out unmaximized.
        return maximized_[label];
    }
    lib::Status maximize(const std::string& label) override {
        std::lock_guard lock(mutex_);
        maximized_[label] = true;
        // Pushed directly because record() would lock the mutex a second time.
        actions_.push_back(label + " maximize");
        return lib::Ok{};
    }
    lib::Status unmaximize(const std::string& label) override {
        std::lock_guard lock(mutex_);
        maximized_[label] = false;
        actions_.push_back(label + " unmaximize");
        return lib::Ok{};
    }
    lib::Status request_close(const std::string& label) override { return record(label + " close"); }
    lib::Status start_dragging(const std::string& label) override { return record(label + " start_dragging"); }
    lib::Status start_resize_dragging(const std::string& label, const std::string& edge) override {
        return record(label + " start_resize_dragging " + edge);
    }
    lib::Result<shell::Position> outer_position(const std::string& label) override {
        (void)record(label + " outer_position");
        // The same place for each window, with a negative x as for one partly off the left edge.
        return shell::Position{-5, 40};
    }
    void file_dialog(const std::string& label, const shell::DialogRequest& request,
                     std::function<void(lib::Result<nlohmann::json>)> done) override {
        (void)record(label + (request.save ? " save_dialog" : " open_dialog"));
        // The answer comes before file_dialog() returns, on the caller's thread and with the mutex
        // free, so the callback may call the host again. It is the same path for open and save.
        done(nlohmann::json("/home/user/chosen.mp4"));
    }
    lib::Status open_url(const std::string& url) override { return record("open_url " + url); }
    lib::Status reveal_item(const std::string& path) override { return record("reveal " + path); }

    std::vector<Script> scripts() const {
        std::lock_guard lock(mutex_);
        return scripts_;
    }
    std::vector<std::string> actions() const {
        std::lock_guard lock(mutex_);
        return actions_;
    }
    // Empties the logs only; maximized_ keeps its state, so a window maximized before stays so.
    void clear() {
        std::lock_guard lock(mutex_);
        scripts_.clear();
        actions_.clear();
    }

private:
    // Locks for itself, so it must be called without the mutex held.
    lib::Status record(std::string action) {
        std::lock_guard lock(mutex_);
        actions_.push_back(std::move(action));
        return lib::Ok{};
    }
    mutable std::mutex mutex_;
    std::vector<Script> scripts_;
    std::vector<std::string> actions_;
    std::map<std::string, bool> maximized_;
};

// A page of the program in a window with this label.
inline shell::PageRef local_page(std::uint64_t page, std::string label, std::string path = "/index.html") {
    // The path is appended straight to the host name and so needs its leading slash.
    return {page, std::move(label), "http://vl.localhost" + path};
}

// Sends one request and waits (bounded) for the answer.
inline shell::Response send(shell::Core& core, const shell::PageRef& from, shell::Request request) {
    // Shared with the callback, so an answer that comes after the timeout still finds a live
    // promise. The core must answer once only: a second set_value would throw.
    auto promise = std::make_shared<std::promise<shell::Response>>();
    auto future = promise->get_future();
    core.handle(from, std::move(request), [promise](shell::Response r) { promise->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        shell::Response none;
        // Marks a timeout, as no HTTP status is negative.
        none.status = -1;
        return none;
    }
    return future.get();
}

// A command call as the bridge sends it.
inline shell::Request ipc(const std::string& key, const nlohmann::json& args = nlohmann::json::object(),
                          std::string query = {}) {
    shell::Request r;
    r.scheme = shell::Scheme::Ipc;
    r.method = "POST";
    // The key "save" becomes the path "/save"; without arguments the body is an empty JSON object,
    // not an empty string.
    r.path = "/" + key;
    r.query = std::move(query);
    r.body = args.dump();
    return r;
}

// Names are compared exactly, case included, and the first match wins. A missing header gives an
// empty string, just as an empty value does.
inline std::string header(const shell::Response& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return {};
}

}  // namespace testsupport
