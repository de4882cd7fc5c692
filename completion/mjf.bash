# bash completion for mjf: flags only; the catalogue URL is left to the user.

_mjf()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    # After "--" every word is the URL.
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && return 0
    done
    case $prev in
        -j|--jump|-r|--retry|-t|--threads)
            return 0 ;;  # a number comes next
    esac
    case $cur in
        --*=*) ;;
        -*)
            COMPREPLY=($(compgen -W '--dry --help --jump --retry --threads --version -h -j -r -t -v' -- "$cur")) ;;
    esac
    return 0
}
complete -F _mjf mjf
