# bash completion for mjf-layout: flags only; the catalogue URL is left to the user.

_mjf_layout()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    case $cur in
        -*)
            COMPREPLY=($(compgen -W '--check --force --help --version -f -h -v' -- "$cur")) ;;
    esac
    return 0
}
complete -F _mjf_layout mjf-layout
