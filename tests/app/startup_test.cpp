/*
 * Checks what start-up produces. The context from build_context carries the identity, the version,
 * one window with its sizes, an icon and assets. The version parser accepts only well-formed
 * strings, and app_plugins lists the plug-ins in a fixed order. build_context_on_thread runs its
 * builder on a separate thread whose stack is at least kContextThreadStack. If the builder throws,
 * the process exits with status 101 and a message.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "config/app_config.h"

#include "app/startup.h"

namespace zantrel {
namespace {

TEST(AppContext, HoldsWhatTheBuildFixed) {
    config::AppContext context = config::build_context();
    EXPECT_EQ(context.identity.product_name, "Zantrel");
    EXPECT_EQ(context.identity.identifier, "dev.corvane.zantrel");
    EXPECT_EQ(context.version.major, 1u);
    EXPECT_EQ(context.version.minor, 3u);
    EXPECT_EQ(context.version.patch, 0u);
    ASSERT_EQ(context.windows.size(), 1u);
    const auto& main = context.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Zantrel");
    EXPECT_EQ(main.width, 900);
    EXPECT_EQ(main.height, 710);
    EXPECT_EQ(main.min_width, 782);
    EXPECT_EQ(main.min_height, 500);
    EXPECT_TRUE(main.center);
    EXPECT_EQ(context.icon.width, 32);
    EXPECT_EQ(context.icon.height, 32);
    // The icon is 32 by 32 pixels at four bytes each, which gives 4096 bytes.
    EXPECT_EQ(context.icon.rgba.size(), 4096u);
    ASSERT_NE(context.assets, nullptr);
    EXPECT_TRUE(context.assets->contains("/index.html"));
}

TEST(AppContext, VersionsParseOnlyWhenWellFormed) {
    EXPECT_TRUE(config::parse_version("1.3.0").ok());
    EXPECT_TRUE(config::parse_version("2.0.1-beta.1").ok());
    // A hyphenated pre-release suffix is accepted. The rejected inputs are an empty string, a
    // missing patch, an empty component, a leading letter, trailing characters after the patch, a
    // negative component, and a component too large to hold.
    for (const char* bad : {"", "1.3", "1..0", "v1.3.0", "1.3.0x", "1.3.-1", "99999999999.0.0"})
        EXPECT_FALSE(config::parse_version(bad).ok()) << bad;
}

TEST(StartUp, RegistersThePlugInServicesInTheirOrder) {
    std::vector<std::string> names;
    for (const auto& plugin : app::app_plugins(config::build_values())) names.push_back(plugin.name);
    EXPECT_EQ(names, (std::vector<std::string>{"opener", "dialog", "fs", "aptabase", "store"}));
}

TEST(StartUp, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
    size_t stack = 0;
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    config::AppContext context = app::build_context_on_thread([&] {
        pthread_attr_t attributes;
        // pthread_getattr_np reads the attributes of the thread that is running. The size reported
        // is therefore the stack the builder actually runs on. The attributes object must be
        // destroyed after use.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        other_thread = !pthread_equal(caller, pthread_self());
        return config::build_context();
    });
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, app::kContextThreadStack);
    EXPECT_EQ(context.windows.size(), 1u);
}

TEST(StartUpDeathTest, APanicWhileBuildingTheContextEndsWithStatus101) {
    // EXPECT_EXIT runs the statement in a child process. The throw must end that process with
    // status 101 and write the message, including the exception text, to standard error.
    EXPECT_EXIT(app::build_context_on_thread([]() -> config::AppContext { throw std::runtime_error("broken table"); }),
                ::testing::ExitedWithCode(101), "generated application context panicked during creation: broken table");
}

}  // namespace
}  // namespace zantrel
