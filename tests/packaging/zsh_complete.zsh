# Prints what zsh's completion system offers for a command line, one candidate a line, with the
# completion functions of the folder given loaded:  zsh -f zsh_complete.zsh FOLDER 'LINE'
# Completion only runs inside the line editor, so an interactive zsh is driven through a pty and
# every candidate that reaches compadd is written to a file. Each step waits for the output of a
# marker written in two quoted halves, so that the echo of the typed command does not match.
zmodload zsh/zpty
local folder=$1 line=$2 out=$(mktemp) seen
zpty z zsh -f -i
zpty -w z "PS1='>'; fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D; print STEP\"\"1"
zpty -r -m z seen '*STEP1*'
zpty -w z "compadd() { local -a hits; builtin compadd -A hits \"\$@\"; print -rl -- \$hits >> ${(q)out}; builtin compadd \"\$@\" }; print STEP\"\"2"
zpty -r -m z seen '*STEP2*'
# One key completes the line and then marks that completion has finished.
zpty -w z "complete-then-mark() { zle complete-word; zle -I; print STEP\"\"3 }; zle -N complete-then-mark; bindkey '^X^T' complete-then-mark; print STEP\"\"4"
zpty -r -m z seen '*STEP4*'
zpty -w -n z "$line"$'\C-x\C-t'
zpty -r -m z seen '*STEP3*'
zpty -d z
cat $out
rm -f $out
