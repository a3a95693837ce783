#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/sequencer.h"

namespace {

TEST(Sequencer, RunsEachPagesCallsInSendOrder) {
    shell::Sequencer order;
    std::vector<std::string> ran;
    auto task = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
    order.submit(1, 2, task("p1#2"));
    order.submit(2, 1, task("p2#1"));
    order.submit(1, 1, task("p1#1"));
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(order.waiting(1), 2u);
    order.submit(1, 0, task("p1#0"));
    order.submit(2, 0, task("p2#0"));
    order.submit(1, 3, task("p1#3"));
    EXPECT_EQ(ran, (std::vector<std::string>{"p1#0", "p1#1", "p1#2", "p2#0", "p2#1", "p1#3"}));
    EXPECT_EQ(order.waiting(1), 0u);
}

TEST(Sequencer, ANumberAlreadyPassedRunsAtOnceAndAForgottenPageStartsAgain) {
    shell::Sequencer order;
    int runs = 0;
    order.submit(7, 0, [&] { ++runs; });
    order.submit(7, 0, [&] { ++runs; });
    EXPECT_EQ(runs, 2);
    order.submit(7, 5, [&] { ++runs; });
    order.forget(7);
    EXPECT_EQ(order.waiting(7), 0u);
    order.submit(7, 0, [&] { ++runs; });
    EXPECT_EQ(runs, 3);
}

}  // namespace
