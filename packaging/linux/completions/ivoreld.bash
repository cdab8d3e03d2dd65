# bash completion for ivoreld

_ivoreld()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        -d | --delay)
            return
            ;;
        -a | --action)
            COMPREPLY=($(compgen -W 'default upload save copy edit text pin' -- "$cur"))
            return
            ;;
        --duration)
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W 'mp4 webm gif' -- "$cur"))
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --help-all --version --delay --action --duration --format --background --diagnose' -- "$cur"))
        return
    fi

    # The command is the first word that is neither an option nor an option's value.
    local i command= count=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -d | --delay | -a | --action | --duration | --format) ((i++)) ;;
            -*) ;;
            *)
                [[ -z $command ]] && command=${words[i],,}
                ((count++))
                ;;
        esac
    done

    case $count in
        0)
            # A setup file on its own is imported.
            COMPREPLY=($(compgen -W 'show capture edit pin record history import settings quit' -- "$cur"))
            _filedir ivoreld
            ;;
        1)
            case $command in
                capture) COMPREPLY=($(compgen -W 'region screen all-screens window last-region' -- "$cur")) ;;
                record) COMPREPLY=($(compgen -W 'region window screen all-screens stop' -- "$cur")) ;;
                edit | pin) _filedir '@(png|jpg|jpeg|webp|bmp|gif|tif|tiff)' ;;
                import) _filedir ivoreld ;;
            esac
            ;;
    esac
} &&
    complete -F _ivoreld ivoreld
