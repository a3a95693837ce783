/*
 * Judges which local models this machine can run and builds the JSON that tells it. gpu_memory
 * gathers the hardware figures, memory_budget turns them into the bytes a model may take, and
 * catalog_of weighs the recommended models against that budget and marks those the server reports
 * as installed. hardware_verdict words the machine as a whole from the same figures. Both JSON
 * builders work from their arguments and the constant model list, so they can be run with made-up
 * hardware; catalog is the one that asks the server and the system.
 */
#include "ollama/catalog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "hardware/hardware.h"
#include "ollama/server.h"
#include "platform/process.h"

namespace ollama {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kGiB = 1ull << 30;

// Gives names one spelling, so that "m:latest" and "m" compare equal. The suffix is removed as
// often as it is repeated.
std::string without_latest(std::string name) {
    while (name.size() >= 7 && name.compare(name.size() - 7, 7, ":latest") == 0) name.resize(name.size() - 7);
    return name;
}

std::uint64_t scaled(std::uint64_t bytes, double factor) {
    const double v = static_cast<double>(bytes) * factor;
    // The literal becomes 2^64 as a double. Converting a value that large to uint64_t is
    // undefined, so it is capped at the maximum instead.
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::uint64_t resident_of(const RecommendedModel& m) { return m.per_context_token * 8192 + m.base_memory; }

// The RAM and processor count only when no dedicated memory is known. A 4 GiB card therefore gives
// false even beside 64 GiB of RAM, in line with memory_budget, which then goes by the card.
bool local_ok(const GpuMemory& hw) {
    if (hw.vram >= 6 * kGiB) return true;
    return hw.vram == 0 && hw.ram >= 16 * kGiB && hw.cpus >= 8;
}

std::vector<InstalledModel> read_installed(bool& reachable) {
    const auto answer = read_status(base_url(), "/api/tags");
    // Tells only whether an answer came. One of an unexpected shape still counts as reachable and
    // gives an empty list.
    reachable = answer.has_value();
    std::vector<InstalledModel> out;
    if (!reachable) return out;
    const Json& v = *answer;
    // operator[] on a const json is undefined for a missing key, so contains has to be asked
    // first, here and for each entry below.
    if (!v.is_object() || !v.contains("models") || !v["models"].is_array()) return out;
    for (const auto& m : v["models"]) {
        if (!m.is_object() || !m.contains("name") || !m["name"].is_string()) continue;
        // A missing, negative or non-integer size is listed as 0; the model itself is kept.
        const bool sized = m.contains("size") && m["size"].is_number_unsigned();
        out.push_back({without_latest(m["name"].get<std::string>()), sized ? m["size"].get<std::uint64_t>() : 0});
    }
    return out;
}

}  // namespace

// Download size of a recommended model, with or without ":latest" in the name; 0 means the name is
// not on the list.
std::uint64_t size_hint(const std::string& name) {
    const std::string wanted = without_latest(name);
    for (const auto& m : kRecommended)
        if (without_latest(std::string(m.id)) == wanted) return m.download;
    return 0;
}

GpuMemory gpu_memory(const platform::HardwareRoots& roots) {
    GpuMemory hw;
    hw.gpu = hardware::gpu_name(roots);
    const auto outputs = platform::display_outputs(roots);
    bool known = false;
    for (const auto& o : outputs) {
        // Shared system memory is no dedicated memory: such a card leaves the verdict to the RAM.
        known |= o.vram_bytes.has_value() || o.shared_memory;
        // The largest card counts, not the sum: 8 GiB and 12 GiB give 12 GiB.
        if (o.vram_bytes) hw.vram = std::max(hw.vram, *o.vram_bytes);
    }
    // Set only when there are outputs and none of them tells anything about its memory. With no
    // outputs at all the machine counts as having no card.
    hw.vram_unknown = !outputs.empty() && !known;
    // RAM that cannot be read becomes 0, which leaves a budget of 0 when there is no video memory
    // either.
    hw.ram = platform::total_memory_bytes(roots.proc).value_or(0);
    hw.cpus = std::max(1u, platform::logical_processors());
    return hw;
}

std::uint64_t free_vram(const platform::HardwareRoots& roots) {
    std::uint64_t bar = 0, answer = 0;
    for (const auto& o : platform::display_outputs(roots)) {
        // Picks the largest card that reports both its size and its use; of two equal ones the
        // first stays. With 3 of 8 GiB used on one card and 4 of 24 GiB on another, the answer is
        // 20 GiB. Without such a card it is 0.
        if (!o.vram_bytes || *o.vram_bytes <= bar || !o.vram_used_bytes) continue;
        // Use reported above the total counts as nothing free; the unsigned subtraction would wrap
        // to a huge number.
        const std::uint64_t free = *o.vram_used_bytes > *o.vram_bytes ? 0 : *o.vram_bytes - *o.vram_used_bytes;
        answer = std::min(free, *o.vram_bytes);
        bar = *o.vram_bytes;
    }
    return answer;
}

std::string format_size(std::uint64_t bytes) {
    const double g = static_cast<double>(bytes) / static_cast<double>(kGiB);
    char out[64];
    if (g >= 10) {
        // round takes halves away from zero, while printf usually takes them to the even
        // neighbour: 12.5 is shown as 13, not 12.
        std::snprintf(out, sizeof out, "%.0f ГБ", std::round(g));
        return out;
    }
    std::snprintf(out, sizeof out, "%.1f ГБ", g);
    std::string text = out;
    // snprintf takes the decimal sign from the C locale; where that is a comma already, the loop
    // changes nothing.
    for (auto& c : text)
        if (c == '.') c = ',';
    return text;
}

// A 12 GiB card gives about 10.3 GiB; without video memory, 24 GiB of RAM give 8 GiB.
std::uint64_t memory_budget(const GpuMemory& hw) { return hw.vram > 0 ? scaled(hw.vram, 0.86) : hw.ram / 3; }

Json catalog_of(bool reachable, const std::vector<InstalledModel>& installed, const GpuMemory& hw) {
    const std::uint64_t budget = memory_budget(hw);
    const std::string budget_label = format_size(budget);
    Json items = Json::array();
    bool first_fits = false;
    for (const auto& m : kRecommended) {
        const std::string id = without_latest(std::string(m.id));
        bool present = false;
        // The installed names are compared as they come, so they must already be without
        // ":latest", as read_installed leaves them.
        for (const auto& i : installed) present = present || i.name == id;
        const std::uint64_t resident = resident_of(m);
        // Asks for 5% more than the model's own need. Against a budget of 10.32 GiB, 9.8 GiB fits
        // (10.29) and 9.9 GiB does not (10.40).
        const bool fits = scaled(resident, 1.05) <= budget;
        // Compares addresses, so the loop must go by reference; a copy would never equal the front
        // element.
        if (&m == &kRecommended.front()) first_fits = fits;
        const std::string r = format_size(resident);
        std::string verdict;
        if (fits)
            verdict = hw.vram > 0 ? "Займёт " + r + " — поместится в видеопамять целиком"
                                  : "Займёт " + r + " оперативной памяти, считать будет процессор";
        else
            verdict = hw.vram > 0 ? "Нужно " + r + ", а свободно около " + budget_label +
                                            " — часть уедет на процессор, и это в разы медленнее"
                                  : "Нужно " + r + " — на этой машине не потянет";
        items.push_back({{"id", m.id},
                         {"label", m.label},
                         {"note", m.note},
                         {"download", m.download},
                         {"download_label", format_size(m.download)},
                         {"resident", resident},
                         {"resident_label", r},
                         {"installed", present},
                         {"fits", fits},
                         {"verdict", verdict}});
    }
    Json others = Json::array();
    // Installed models off the recommended list carry just a name and size, as no memory figures
    // are known to judge them by.
    for (const auto& i : installed) {
        bool recommended = false;
        for (const auto& m : kRecommended) recommended = recommended || without_latest(std::string(m.id)) == i.name;
        if (!recommended) others.push_back({{"id", i.name}, {"size", i.size}, {"size_label", format_size(i.size)}});
    }
    // "recommended" is the first model of the list or null; a later one that fits is not put in
    // its place.
    return {{"reachable", reachable},
            {"budget", budget},
            {"budget_label", budget_label},
            {"gpu", hw.gpu},
            {"local_ok", local_ok(hw)},
            {"items", items},
            {"others", others},
            {"recommended", first_fits ? Json(kRecommended.front().id) : Json()}};
}

Json catalog(const platform::HardwareRoots& roots) {
    bool reachable = false;
    // Has to be a statement of its own before the next call: it sets reachable, and the order in
    // which arguments are evaluated is not fixed.
    const auto installed = read_installed(reachable);
    return catalog_of(reachable, installed, gpu_memory(roots));
}

// vram_free is only passed on to the result; the verdict rests on total memory, so it does not
// change with what is running.
Json hardware_verdict(const GpuMemory& hw, std::uint64_t vram_free) {
    const std::string adapter = hw.gpu.empty() ? "Видеокарта" : hw.gpu;
    const std::string vram = format_size(hw.vram), ram = format_size(hw.ram), cores = std::to_string(hw.cpus);
    // The same limits as in local_ok. Change them together, or the text and the flag will
    // disagree.
    const bool strong_cpu = hw.ram >= 16 * kGiB && hw.cpus >= 8;
    std::string verdict, note;
    // The steps run from the largest down and the first that holds wins: 12 GiB fails here and is
    // taken by the 10 GiB step.
    if (hw.vram >= 16 * kGiB) {
        verdict = "Потянет любую локальную модель";
        note = adapter + " с " + vram + " видеопамяти. Хватит и на большие модели, и на длинные созвоны.";
    } else if (hw.vram >= 10 * kGiB) {
        verdict = "Хорошее железо для локальной нейронки";
        note = adapter + " с " + vram + " видеопамяти. Модель на 12 миллиардов параметров влезет целиком.";
    } else if (hw.vram >= 6 * kGiB) {
        verdict = "Локальная нейронка пойдёт";
        note = adapter + " с " + vram + " видеопамяти. Подойдут модели поменьше — они справляются с конспектами.";
    } else if (hw.vram > 0) {
        verdict = "Видеопамяти маловато";
        note = adapter + " с " + vram +
               " видеопамяти. Локально пойдёт только самая маленькая модель, и медленно. Облако будет быстрее и лучше.";
    } else if (hw.vram_unknown) {
        // The adapter is there; only its memory is not told, so the verdict rests on the processor and RAM.
        verdict = strong_cpu ? "Объём видеопамяти неизвестен — считаю по процессору"
                             : "Объём видеопамяти неизвестен, а процессора мало";
        note = adapter + ": система не сообщает объём видеопамяти. " + cores + " ядер и " + ram + " оперативки" +
               (strong_cpu ? " — маленькая модель заработает и на процессоре."
                           : " — на процессоре локальная модель будет считать конспект десятками минут.");
    } else if (strong_cpu) {
        // A card on shared memory also ends up here or in the last branch: its vram is 0, yet
        // vram_unknown is false.
        verdict = "Видеокарты нет — считать будет процессор";
        note = cores + " ядер и " + ram +
               " оперативки. Маленькая модель заработает, но конспект часового созвона займёт минуты, а не секунды.";
    } else {
        verdict = "Для локальной нейронки железа не хватит";
        note = cores + " ядер, " + ram +
               " оперативки, отдельной видеокарты нет. Локальная модель будет считать конспект десятками минут — "
               "лучше подключить облако.";
    }
    const std::uint64_t budget = memory_budget(hw);
    // Zero video memory gets an empty vram_label, while the other size labels write zero as "0,0
    // ГБ".
    return {{"gpu", hw.gpu},
            {"vram", hw.vram},
            {"vram_label", hw.vram > 0 ? vram : std::string()},
            {"ram", hw.ram},
            {"ram_label", ram},
            {"cores", hw.cpus},
            {"budget", budget},
            {"budget_label", format_size(budget)},
            {"vram_free", vram_free},
            {"vram_free_label", format_size(vram_free)},
            {"local_ok", local_ok(hw)},
            {"verdict", verdict},
            {"note", note}};
}

}  // namespace ollama
