/*
 * Works out what a run uses: the command line is parsed first, then option, variable and config
 * value go to layered in that order, with the built-in default last where one exists. An empty {}
 * holds the place of a source the setting does not have.
 */
#include "cli/settings.hpp"

#include "base/env.hpp"
#include "base/utf8.hpp"

namespace tw {

SettingsEnv read_settings_env() {
    return {env_value(std::string(API_KEY_ENV).c_str()), env_value("TAPEWATCHER_LOG"), env_value("TAPEWATCHER_RECORD"),
            env_value("TAPEWATCHER_THEME"), env_value("TAPEWATCHER_COLORS")};
}

std::variant<Settings, ParseExit> resolve_settings(int argc, const char* const* argv, const SettingsEnv& env,
                                                   const Config& file) {
    ParseResult parsed = parse_args(argc, argv);
    // Help, version and option errors are passed on before any setting is resolved.
    if (auto* exit = std::get_if<ParseExit>(&parsed)) return std::move(*exit);
    const CommandLine& cli = std::get<CommandLine>(parsed);
    // The parser has checked argv only, so the variable's key is checked here, unless --api-key
    // was given.
    if (!cli.api_key && env.api_key && !utf8::is_valid(*env.api_key)) return invalid_utf8_error(cli.program);
    const Args defaults = default_args();
    Settings s;
    s.args.url = layered(cli.url, {}, file.url).value_or(defaults.url);
    s.args.max_rows = layered(cli.max_rows, {}, file.max_rows).value_or(defaults.max_rows);
    s.args.protocol = layered(cli.protocol, {}, file.protocol).value_or(defaults.protocol);
    s.args.quic_url = layered(cli.quic_url, {}, file.quic_url).value_or(defaults.quic_url);
    // There is no default to fall back on, so the key may stay empty.
    s.args.api_key = layered(cli.api_key, env.api_key, file.api_key);
    s.args.print = cli.print;
    s.args.format = cli.format.value_or(defaults.format);
    s.args.print_tabs = cli.print_tabs;
    s.log = layered({}, env.log, file.log);
    s.record = layered({}, env.record, file.record);
    s.theme = layered({}, env.theme, file.theme);
    s.colors = layered({}, env.colors, file.colors.preset);
    s.up = file.colors.up;
    s.down = file.colors.down;
    return s;
}

}  // namespace tw
