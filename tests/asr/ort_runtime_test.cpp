/*
 * Clears ORT_DYLIB_PATH and its companion flag, lets app::prepare_startup_env set both, then uses
 * the table from asr::ort_api to create an environment and list the providers.
 */
#include "asr/ort_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/startup_env.h"
#include "platform/process.h"
#include "support/temp_env.h"

namespace {

// The program finds ONNX Runtime through the variable it sets for itself,
// pointing at the library copied beside the executable.
TEST(OrtRuntime, LoadsThroughThePathSetBesideTheExecutable) {
    testsupport::TempEnv env;
    // With both unset first, the values checked below can come only from prepare_startup_env, not
    // from the shell that started the test.
    env.set_env("ORT_DYLIB_PATH", std::nullopt);
    env.set_env("VL_ORT_PATH_SET_BY_APP", std::nullopt);
    ASSERT_TRUE(app::prepare_startup_env());
    const auto expected = platform::executable_path()->parent_path() / "libonnxruntime.so";
    ASSERT_STREQ(std::getenv("ORT_DYLIB_PATH"), expected.c_str());
    ASSERT_STREQ(std::getenv("VL_ORT_PATH_SET_BY_APP"), "1");

    const auto api = asr::ort_api();
    ASSERT_TRUE(api) << api.error();
    OrtEnv* ort_env = nullptr;
    ASSERT_EQ((*api)->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "velmora-test", &ort_env), nullptr);
    char** providers = nullptr;
    int count = 0;
    ASSERT_EQ((*api)->GetAvailableProviders(&providers, &count), nullptr);
    // The names are copied into strings here because ReleaseAvailableProviders frees the list they
    // are read from.
    const std::vector<std::string> names(providers, providers + count);
    EXPECT_NE(std::find(names.begin(), names.end(), "CPUExecutionProvider"), names.end());
    EXPECT_EQ((*api)->ReleaseAvailableProviders(providers, count), nullptr);
    (*api)->ReleaseEnv(ort_env);
}

}  // namespace
