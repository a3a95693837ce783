/*
 * Checks that shell::Sequencer runs the calls of a page by their numbers, starting at 0, and holds
 * back those that come early. Tasks run inside submit, so the tests read the results straight
 * after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/sequencer.h"

namespace {

TEST(Sequencer, RunsEachPagesCallsInSendOrder) {
    shell::Sequencer order;
    std::vector<std::string> ran;
    auto task = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
    order.submit(1, "L", 2, task("p1#2"));
    order.submit(2, "L", 1, task("p2#1"));
    order.submit(1, "L", 1, task("p1#1"));
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(order.waiting(1, "L"), 2u);
    order.submit(1, "L", 0, task("p1#0"));
    order.submit(2, "L", 0, task("p2#0"));
    order.submit(1, "L", 3, task("p1#3"));
    // Submitting p1#0 also runs the held 1 and 2 before it returns, hence all three precede p2#0.
    EXPECT_EQ(ran, (std::vector<std::string>{"p1#0", "p1#1", "p1#2", "p2#0", "p2#1", "p1#3"}));
    EXPECT_EQ(order.waiting(1, "L"), 0u);
}

TEST(Sequencer, ANumberAlreadyPassedRunsAtOnceAndAForgottenPageStartsAgain) {
    shell::Sequencer order;
    int runs = 0;
    order.submit(7, "L", 0, [&] { ++runs; });
    order.submit(7, "L", 0, [&] { ++runs; });
    EXPECT_EQ(runs, 2);
    // Number 5 is held because 1 is next; forget then drops it without running it.
    order.submit(7, "L", 5, [&] { ++runs; });
    order.forget(7);
    EXPECT_EQ(order.waiting(7, "L"), 0u);
    order.submit(7, "L", 0, [&] { ++runs; });
    EXPECT_EQ(runs, 3);
    // A reloaded document counts from zero again.
    order.submit(7, "L2", 0, [&] { ++runs; });
    EXPECT_EQ(runs, 4);
}

}  // namespace
