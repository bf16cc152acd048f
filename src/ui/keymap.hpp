#pragma once
// The table of bindings in force: BINDINGS with the keys the config's [keys] chooses for its actions.

#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "ui/bindings.hpp"

namespace tw {

// A key name of [keys] as a trigger ("q", "ctrl-q", "pageup", ...), or why it is none, in the words of a
// config error ("\"ctrl_q\" is not a key name; a similar one is \"ctrl-q\"").
struct KeyName {
    std::optional<Trigger> trigger;
    std::string fault;
};
KeyName read_key_name(std::string_view name);

// BINDINGS with each action [keys] names set off by the keys it gives instead of its own: the first
// keys take the places of its rows in the table (and in the footer's and the help's groups), the others
// follow them. A key given for an action leaves the other action of its mode that it set off by default.
// Ctrl-c quits in normal mode whatever the file says. Throws ConfigError "PATH:LINE:COLUMN: ..." at the
// first fault in the file's order: an action or key name that is not one, a key named for two actions
// or twice for one, Ctrl-c for another action than quit.
std::vector<Binding> bindings_in_force(const std::vector<KeyChoice>& choices, std::string_view path);

// doc/config.md's lists of the action names and the key names, as made from the table.
std::string config_keys_doc();

}  // namespace tw
