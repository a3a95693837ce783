// The loader bound to the real model folders and file check of the data folder.
#include <gtest/gtest.h>

#include "asr/load.h"
#include "asr/runtime_support.h"
#include "models/catalog.h"
#include "models/manifest.h"
#include "support/asr_models.h"
#include "support/temp_env.h"

namespace {
using namespace testsupport;
namespace fs = std::filesystem;

class InstalledModels : public TempEnvTest {
protected:
    void SetUp() override { asrtest::use_build_runtime(); }
};

TEST_F(InstalledModels, LoadsAModelLaidOutInTheDataFolder) {
    // A model id without manifest rows: its files are taken as they are.
    const std::string id = "someone/gigaam-v3-tiny";
    ModelTree tree(models::models_dir());
    tree.install_ctc(id, vocab_text({{" a", 0}, {" b", 1}, {"<blk>", 2}}));
    ASSERT_EQ(tree.asr_dir(id), models::asr_model_dir(id));
    const auto engine = asr::load_engine(id, "ru", false);
    ASSERT_TRUE(engine) << engine.error();

    const auto missing = asr::load_engine("someone/gigaam-v3-absent", "ru", false);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
}

}  // namespace
