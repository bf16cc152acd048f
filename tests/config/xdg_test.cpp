/*
 * Checks how the config file and the state folder are derived from the environment, and how a
 * leading ~/ in a path is expanded. Each PlaceCase holds one XdgEnv with both expected answers, so
 * a setting meant for one place is also seen to leave the other alone. The paths are compared as
 * text; none of the folders they name is created here.
 */
#include "config/xdg.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tw {
namespace {

struct PlaceCase {
    std::string name;
    // Filled by position: the config file named outright, the config base folder, the state base
    // folder, then HOME.
    XdgEnv env;
    // Its flag is true only for a file named outright; nullopt means there is no config file to
    // read.
    std::optional<ConfigLocation> config;
    std::optional<std::string> state;
};

class Places : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Places, OfTheConfigAndTheState) {
    const auto& c = GetParam();
    EXPECT_EQ(config_location(c.env), c.config);
    EXPECT_EQ(state_dir(c.env), c.state);
}

// An empty value means different things by position: as the named file it turns the config off,
// even with /x/conf set, while as a base folder or HOME it counts as unset. A slash at the end of
// HOME is not doubled, so / gives /.config/tapewatcher/config.toml.
INSTANTIATE_TEST_SUITE_P(
    Table, Places,
    ::testing::Values(PlaceCase{"home_only",
                                {std::nullopt, std::nullopt, std::nullopt, "/home/u"},
                                ConfigLocation{"/home/u/.config/tapewatcher/config.toml", false},
                                "/home/u/.local/state/tapewatcher"},
                      PlaceCase{"home_with_a_slash",
                                {std::nullopt, std::nullopt, std::nullopt, "/home/u/"},
                                ConfigLocation{"/home/u/.config/tapewatcher/config.toml", false},
                                "/home/u/.local/state/tapewatcher"},
                      PlaceCase{"root_home",
                                {std::nullopt, std::nullopt, std::nullopt, "/"},
                                ConfigLocation{"/.config/tapewatcher/config.toml", false},
                                "/.local/state/tapewatcher"},
                      PlaceCase{"xdg_dirs",
                                {std::nullopt, "/x/conf", "/x/state", "/home/u"},
                                ConfigLocation{"/x/conf/tapewatcher/config.toml", false},
                                "/x/state/tapewatcher"},
                      // A relative or empty base directory is ignored.
                      PlaceCase{"relative_xdg_dirs_ignored",
                                {std::nullopt, "conf", "", "/home/u"},
                                ConfigLocation{"/home/u/.config/tapewatcher/config.toml", false},
                                "/home/u/.local/state/tapewatcher"},
                      PlaceCase{"named_file_first",
                                {"./my.toml", "/x/conf", std::nullopt, "/home/u"},
                                ConfigLocation{"./my.toml", true},
                                "/home/u/.local/state/tapewatcher"},
                      PlaceCase{"named_empty_means_none",
                                {"", "/x/conf", std::nullopt, "/home/u"},
                                std::nullopt,
                                "/home/u/.local/state/tapewatcher"},
                      PlaceCase{"nothing_set", {}, std::nullopt, std::nullopt},
                      PlaceCase{
                          "home_empty", {std::nullopt, std::nullopt, std::nullopt, ""}, std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<PlaceCase>& param_info) { return param_info.param.name; });

TEST(ExpandHome, OnlyALeadingTildeSlash) {
    const std::optional<std::string> home = "/home/u";
    EXPECT_EQ(expand_home("~/a/b", home), "/home/u/a/b");
    EXPECT_EQ(expand_home("~/", home), "/home/u/");
    EXPECT_EQ(expand_home("~/x", std::optional<std::string>("/home/u/")), "/home/u/x");
    EXPECT_EQ(expand_home("~", home), "~");
    EXPECT_EQ(expand_home("~u/x", home), "~u/x");
    EXPECT_EQ(expand_home("/a/~/b", home), "/a/~/b");
    EXPECT_EQ(expand_home("", home), "");
    // Without a usable home there is no answer for a path that needs one, and an empty HOME is no
    // better than none; /abs below needs none and comes back unchanged.
    EXPECT_EQ(expand_home("~/x", std::nullopt), std::nullopt);
    EXPECT_EQ(expand_home("~/x", std::optional<std::string>("")), std::nullopt);
    EXPECT_EQ(expand_home("/abs", std::nullopt), "/abs");
}

}  // namespace
}  // namespace tw
