#pragma once
// The application context: the fixed record the window shell needs before it
// starts. Built once, it changes nothing afterwards and reads nothing at run time.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app.h"

namespace shell {

struct ApplicationContext {
    std::string product_name;  // "Velmora": also the declared window's title
    std::string version;       // "3.8.0"
    std::string identifier;    // reverse-domain name of the maker and the product
    std::string package_name;  // "velmora-app"
    std::string description;
    std::vector<std::string> authors;

    // The declared windows: "main" only. Never created by the shell itself
    // (create = false): the program builds it when it decides to show it.
    std::vector<lib::WindowSpec> windows;
    bool create_declared_windows = false;

    // Plug-in configuration: {"updater": {endpoints, pubkey, windows: {installMode}}}.
    nlohmann::json plugins;

    // The default window icon: 32 × 32 RGBA (4096 bytes), and the same as PNG.
    int icon_width = 32;
    int icon_height = 32;
    std::vector<std::uint8_t> icon_rgba;
    std::string icon_png;
};

// The main window, declared in the context and built from this one description
// every time (at start, and again after it was closed).
lib::WindowSpec main_window_description();

ApplicationContext generate_context();

// A PNG file of RGBA pixels (stored, uncompressed deflate).
std::string encode_png(int width, int height, const std::vector<std::uint8_t>& rgba);

}  // namespace shell
