# bash completion for tolvane-cli                                    -*- shell-script -*-
#
# The tables below follow `tolvane-cli --help`: a new command is one entry in _tolvane_cli_options (its
# options, "" for none) and, when its first argument is not a file, one in _tolvane_cli_first_argument.
# Options that take a value are listed in _tolvane_cli_values with what to offer for it.

_tolvane_cli_conversions="hl7_to_excel hl7_to_csv hl7_to_json hl7_to_xml hl7_to_pdf
excel_to_hl7 csv_to_hl7 json_to_hl7 xml_to_hl7"

declare -gA _tolvane_cli_options=(
    [convert]=""
    [validate]="--version --strict --syntax --each"
    [diff]="--columns --html --aligned --ignore --exact --key"
    [query]=""
    [messages]=""
    [deidentify]="--key-file --output-dir"
)

# What the first argument after the command is, when it is not a file: a word list or "none".
declare -gA _tolvane_cli_first_argument=(
    [convert]="$_tolvane_cli_conversions"
    [query]="none"
)

# The value an option takes: "file", "folder" or a word list.
declare -gA _tolvane_cli_values=(
    [validate --version]="2.3 2.4 2.5 2.5.1 2.6 2.7 2.8 2.9"
    [diff --key]="MSH-10"
    [diff --ignore]="MSH-7 MSH-10 EVN-2"
    [deidentify --key-file]="file"
    [deidentify --output-dir]="folder"
)

_tolvane_cli()
{
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        if [[ $current == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$current")
        else
            mapfile -t COMPREPLY < <(compgen -W "${!_tolvane_cli_options[*]}" -- "$current")
        fi
        return
    fi

    local command=${COMP_WORDS[1]}
    [[ -v "_tolvane_cli_options[$command]" ]] || return

    local value=${_tolvane_cli_values["$command $previous"]-}
    if [[ -n $value ]]; then
        case $value in
            file) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "$current") ;;
            folder) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "$current") ;;
            *) mapfile -t COMPREPLY < <(compgen -W "$value" -- "$current") ;;
        esac
        return
    fi

    if [[ $current == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${_tolvane_cli_options[$command]}" -- "$current")
        return
    fi

    # Count the arguments before this one that are not options or option values.
    local i word position=0
    for ((i = 2; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            continue
        elif [[ -n ${_tolvane_cli_values["$command ${COMP_WORDS[i - 1]}"]-} ]]; then
            continue
        fi
        ((position++))
    done

    local first=${_tolvane_cli_first_argument[$command]-}
    if ((position == 0)) && [[ -n $first ]]; then
        [[ $first == none ]] || mapfile -t COMPREPLY < <(compgen -W "$first" -- "$current")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
}

complete -F _tolvane_cli tolvane-cli
