#include "vst_host/host_main.h"

#include <cstdio>

namespace vst_host {

int host_main(const std::vector<std::string>& args) {
    const char* sub = args.empty() ? "" : args.front().c_str();
    std::fprintf(stderr, "хост плагинов: команда «%s» недоступна — хост плагинов в этой сборке не собран\n", sub);
    return 2;
}

}  // namespace vst_host
