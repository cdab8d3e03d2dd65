# fish completion for ivoreld

set -l __ivoreld_commands show capture edit pin record history import settings quit

# The positional words typed so far, without options and their values.
function __ivoreld_positionals
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    for word in $words
        if test $skip = 1
            set skip 0
        else if contains -- $word -d --delay -a --action --duration --format
            set skip 1
        else if not string match -q -- '-*' $word
            echo $word
        end
    end
end

# Folders, and files whose name ends in one of the extensions given (without the dot).
function __ivoreld_files
    set -l token (commandline -ct)
    set -l pattern '\\.('(string join '|' -- $argv)')$'
    for path in $token*
        if test -d $path
            echo $path/
        else if string match -qri -- $pattern $path
            echo $path
        end
    end
end

function __ivoreld_needs_command
    test (count (__ivoreld_positionals)) -eq 0
end

function __ivoreld_argument_of
    set -l positionals (__ivoreld_positionals)
    test (count $positionals) -eq 1; and test (string lower -- $positionals[1]) = $argv[1]
end

complete -c ivoreld -f
complete -c ivoreld -s h -l help -d 'Display help on command-line options'
complete -c ivoreld -l help-all -d 'Display help including Qt specific options'
complete -c ivoreld -s v -l version -d 'Display version information'
complete -c ivoreld -s d -l delay -x -d 'Wait <seconds> before capturing'
complete -c ivoreld -s a -l action -x -a 'default upload save copy edit text pin' -d 'What confirming the capture does'
complete -c ivoreld -l duration -x -d 'Stop recording after <seconds>'
complete -c ivoreld -l format -x -a 'mp4 webm gif' -d 'What a recording becomes'
complete -c ivoreld -l background -d 'Start in the system tray without opening a window'
complete -c ivoreld -l diagnose -d 'Print information about the display system and exit'

complete -c ivoreld -n __ivoreld_needs_command -a show -d 'Open the Ivoreld window (default)'
complete -c ivoreld -n __ivoreld_needs_command -a capture -d 'Take a screenshot'
complete -c ivoreld -n __ivoreld_needs_command -a edit -d 'Open an image in the editor'
complete -c ivoreld -n __ivoreld_needs_command -a pin -d 'Keep an image in view, above other windows'
complete -c ivoreld -n __ivoreld_needs_command -a record -d 'Record the screen, or stop the recording'
complete -c ivoreld -n __ivoreld_needs_command -a history -d 'Open the upload history'
complete -c ivoreld -n __ivoreld_needs_command -a import -d 'Set up Ivoreld from a .ivoreld file'
complete -c ivoreld -n __ivoreld_needs_command -a settings -d 'Open the settings'
complete -c ivoreld -n __ivoreld_needs_command -a quit -d 'Quit the running instance'
# A setup file on its own is imported.
complete -c ivoreld -n __ivoreld_needs_command -a '(__ivoreld_files ivoreld)'

complete -c ivoreld -n '__ivoreld_argument_of capture' -a 'region screen all-screens window last-region'
complete -c ivoreld -n '__ivoreld_argument_of record' -a 'region window screen all-screens stop'
complete -c ivoreld -n '__ivoreld_argument_of edit' -a '(__ivoreld_files png jpg jpeg webp bmp gif tif tiff)'
complete -c ivoreld -n '__ivoreld_argument_of pin' -a '(__ivoreld_files png jpg jpeg webp bmp gif tif tiff)'
complete -c ivoreld -n '__ivoreld_argument_of import' -a '(__ivoreld_files ivoreld)'
