/*
 * Builds the completion script of bash, zsh or fish as one string. Each builder walks
 * option_entries and sets what it finds into fixed shell text, so the scripts follow the parser's
 * table. An option's OptionValues decides what is offered for it: a list written into the script,
 * the tabs the program prints when asked, or nothing. The zsh and fish builders also show the help
 * texts and escape them for their shell; bash gets names and values only.
 */
#include "cli/completion.hpp"

#include <vector>

#include "base/print_format.hpp"
#include "base/shell_quote.hpp"
#include "cli/args.hpp"

namespace tw {

namespace {

// The values an option's kind offers; nothing for free text and for the tabs, which the program lists.
std::vector<std::string_view> fixed_values(OptionValues values) {
    // Free and Tabs both give an empty list, so the builders sort those two out before they call
    // this.
    std::vector<std::string_view> out;
    if (values == OptionValues::Protocols) out.assign(PROTOCOLS.begin(), PROTOCOLS.end());
    if (values == OptionValues::Formats)
        for (const PrintFormatName& f : PRINT_FORMATS) out.push_back(f.name);
    return out;
}

std::string joined(const std::vector<std::string_view>& words) {
    std::string out;
    for (const std::string_view w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// `text` inside single quotes of fish, where a backslash escapes a quote and itself.
std::string fishell_quoted(std::string_view text) {
    // These two are the only characters with a meaning inside fish's single quotes: "it's" becomes
    // 'it\'s'.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// `text` as a description in an _arguments spec, where brackets and colons are syntax.
std::string zsh_description(std::string_view text) {
    // Escapes for the spec only: "protocol: x" becomes "protocol\: x", as a bare colon could be
    // read as the end of a field. Quoting for the shell is a second layer, which zsh_script puts
    // around the finished spec.
    std::string out;
    for (const char c : text) {
        if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string bash_script() {
    const std::vector<OptionEntry> options = option_entries();
    // Goes between single quotes in the script, where compgen -W splits it at spaces, so a name
    // must hold neither.
    std::string names;
    std::string valued;  // the case pattern of the options that take a value
    std::string values;  // the case arms of the values offered
    for (const OptionEntry& o : options) {
        // The std::string on the left makes each + join text; '-' + o.short_name on its own would
        // add two character codes.
        if (o.short_name != '\0') names += std::string(names.empty() ? "" : " ") + '-' + o.short_name;
        names += std::string(names.empty() ? "" : " ") + "--" + std::string(o.long_name);
        if (o.value_name.empty()) continue;
        valued += std::string(valued.empty() ? "" : "|") + "--" + std::string(o.long_name);
        // This arm asks the program at completion time. COMP_WORDS holds the words as typed, so a
        // leading ~ must be replaced by $HOME before the command can run. Of each line only the
        // part before the tab is kept, and errors are dropped, so a failed call offers nothing.
        if (o.values == OptionValues::Tabs)
            values += "        --" + std::string(o.long_name) +
                      ")\n"
                      "            local program=${COMP_WORDS[0]/#\\~/$HOME} line\n"
                      "            while IFS= read -r line; do words+=(\"${line%%$'\\t'*}\"); done < <(command "
                      "\"$program\" " +
                      std::string(PRINT_TABS_OPTION) +
                      " 2>/dev/null)\n"
                      "            ;;\n";
        else if (o.values != OptionValues::Free)
            values += "        --" + std::string(o.long_name) + ") words=(" + joined(fixed_values(o.values)) + ") ;;\n";
    }
    // The script first works out `option`, `prefix` and `cur`, then offers option names or values.
    // With "--protocol=q" as one word, the prefix is "--protocol=" and the reply
    // "--protocol=quic". Where bash splits at '=', it replaces only the part after it, so the
    // prefix stays empty. An option with free text ends in the "*)" arm with no reply. printf %q
    // quotes a word that holds spaces.
    std::string out =
        "# bash completion for tapewatcher                          -*- shell-script -*-\n"
        "# Made from the program's options table when it is built.\n"
        "\n"
        "_tapewatcher() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev='' option='' prefix=''\n"
        "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
        "    COMPREPLY=()\n"
        "    # The option whose value is completed: \"--opt=val\" as one word (no '=' in COMP_WORDBREAKS) or\n"
        "    # three (\"--opt\" \"=\" \"val\"), or \"--opt val\".\n"
        "    if [[ $cur == --*=* ]]; then\n"
        "        option=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}\n"
        "    elif [[ $cur == = && $prev == --* ]]; then\n"
        "        option=$prev cur=''\n"
        "    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
        "        option=${COMP_WORDS[COMP_CWORD - 2]}\n"
        "    elif [[ $cur != -?* ]]; then\n"
        "        case $prev in\n"
        "        " +
        valued +
        ") option=$prev ;;\n"
        "        esac\n"
        "    fi\n"
        "    if [[ -z $option ]]; then\n"
        "        mapfile -t COMPREPLY < <(compgen -W '" +
        names +
        "' -- \"$cur\")\n"
        "        return 0\n"
        "    fi\n"
        "    local -a words=()\n"
        "    case $option in\n" +
        values +
        "        *) return 0 ;;\n"
        "    esac\n"
        "    local word\n"
        "    # Any letter case, as the program takes the names.\n"
        "    for word in \"${words[@]}\"; do\n"
        "        [[ ${word,,} == \"${cur,,}\"* ]] && COMPREPLY+=(\"$prefix$(printf '%q' \"$word\")\")\n"
        "    done\n"
        "    return 0\n"
        "}\n"
        "complete -F _tapewatcher tapewatcher\n";
    return out;
}

std::string zsh_script() {
    // The helper turns each line the program prints, a word, a tab and a description, into the
    // "word:description" that _describe expects, with colons in the word escaped. The text ends in
    // an open _arguments command, which the loop below continues. -S stops options from being
    // offered after "--".
    std::string out =
        "#compdef tapewatcher\n"
        "# zsh completion for tapewatcher, made from the program's options table when it is built.\n"
        "\n"
        "(( $+functions[_tapewatcher_tabs] )) ||\n"
        "_tapewatcher_tabs() {\n"
        "  local -a tabs\n"
        "  local line\n"
        "  # The command as typed, so that the program asked is the one completed, with its config file.\n"
        "  for line in ${(f)\"$(_call_program tabs $words[1] " +
        std::string(PRINT_TABS_OPTION) +
        " 2>/dev/null)\"}; do\n"
        "    tabs+=(\"${${line%%$'\\t'*}//:/\\\\:}:${line#*$'\\t'}\")\n"
        "  done\n"
        "  _describe -t tabs tab tabs -M 'm:{[:lower:][:upper:]}={[:upper:][:lower:]}'\n"
        "}\n"
        "\n"
        "_arguments -S";
    for (const OptionEntry& o : option_entries()) {
        // An option without help, such as --max-rows, gets no brackets at all.
        const std::string about = o.help.empty() ? "" : "[" + zsh_description(o.help) + "]";
        out += " \\\n  ";
        if (o.value_name.empty()) {
            // --help and --version end the run: nothing else goes with them.
            out += "'(- *)'{-" + std::string(1, o.short_name) + ",--" + std::string(o.long_name) + "}" +
                   shell_quoted(about);
            continue;
        }
        // A lone space is the action with which zsh shows what is expected and completes nothing.
        std::string action = " ";
        if (o.values == OptionValues::Tabs)
            action = "_tapewatcher_tabs";
        else if (o.values != OptionValues::Free)
            action = "(" + joined(fixed_values(o.values)) + ")";
        // The '=' after the name lets the value follow as its own word or after an equals sign,
        // the two forms read_long takes. For --protocol the end of the spec is ":PROTOCOL:(ws
        // quic)". It is quoted once, as a whole, because the help may hold quotes and spaces.
        std::string spec = "--";
        spec += o.long_name;
        spec += '=';
        spec += about;
        spec += ':';
        spec += o.value_name;
        spec += ':';
        spec += action;
        out += shell_quoted(spec);
    }
    return out + "\n";
}

std::string fish_script() {
    // fish itself splits a candidate from its description at the tab, so the program's lines pass
    // through unchanged. The -f at the end turns file names off for the whole command.
    std::string out =
        "# fish completion for tapewatcher, made from the program's options table when it is built.\n"
        "\n"
        "# The command as typed, so that the program asked is the one completed, with its config file.\n"
        "function __tapewatcher_tabs\n"
        "    set -l program (commandline -opc)[1]\n"
        "    command $program " +
        std::string(PRINT_TABS_OPTION) +
        " 2>/dev/null\n"
        "end\n"
        "\n"
        "complete -c tapewatcher -f\n";
    for (const OptionEntry& o : option_entries()) {
        out += "complete -c tapewatcher";
        if (o.short_name != '\0') out += std::string(" -s ") + o.short_name;
        out += " -l " + std::string(o.long_name);
        // -x says that the option needs a value and that file names are not offered for it.
        if (!o.value_name.empty()) out += " -x";
        // The single quotes put the call off: fish runs it when completion is asked for, not when
        // the script is loaded.
        if (o.values == OptionValues::Tabs)
            out += " -a '(__tapewatcher_tabs)'";
        else if (o.values != OptionValues::Free)
            out += " -a " + fishell_quoted(joined(fixed_values(o.values)));
        if (!o.help.empty()) out += " -d " + fishell_quoted(o.help);
        out += '\n';
    }
    return out;
}

}  // namespace

std::string completion_script(Shell shell) {
    switch (shell) {
        case Shell::Bash: return bash_script();
        case Shell::Zsh: return zsh_script();
        case Shell::Fish: return fish_script();
    }
    // Only a value outside the enum gets here, and its script is empty.
    return {};
}

}  // namespace tw
