// The renderer names that mean the views are composited on the processor.
#include "platform/render_facts.h"

#include <gtest/gtest.h>

namespace {

// The names are full renderer strings, so the telling word has to be found inside a longer text.
// Mesa and LLVM appear in software and hardware names alike, and neither word can decide the
// answer.
TEST(RenderFacts, SoftwareRasterisersAreKnownByTheirNames) {
    EXPECT_TRUE(platform::software_renderer("llvmpipe (LLVM 19.1.7, 256 bits)"));
    EXPECT_TRUE(platform::software_renderer("softpipe"));
    EXPECT_TRUE(platform::software_renderer("Mesa X11 swrast"));
    EXPECT_TRUE(platform::software_renderer("Google SwiftShader"));
    EXPECT_TRUE(platform::software_renderer("Microsoft Basic Render Driver"));
    EXPECT_FALSE(platform::software_renderer("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"));
    EXPECT_FALSE(platform::software_renderer("AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)"));
    EXPECT_FALSE(platform::software_renderer("NVIDIA GeForce RTX 3060/PCIe/SSE2"));
}

}  // namespace
